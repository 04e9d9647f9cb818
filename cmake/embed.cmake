# tvn_embed(name dir glob output symbol): compiles every file under dir that
# matches glob into a generated source holding {path, bytes} entries, so the
# program carries its web files and migrations without reading the disk.
function(tvn_embed name dir glob output symbol)
  # Globbed even when dir is missing, so that a dir that appears later (web/dist
  # after `npm run build`) is picked up by the next build without reconfiguring.
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/${glob}")
  list(SORT files)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${output} -DSYMBOL=${symbol} "-DFILES=${files}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
    DEPENDS ${files} "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
    COMMENT "embedding ${name}"
    VERBATIM)
endfunction()
