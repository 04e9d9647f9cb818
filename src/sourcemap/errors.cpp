/*
 * Each function builds its error on the first call, in a local static that is initialised once
 * even when threads race, and then returns a reference to that same object on every call.
 */
#include "sourcemap/errors.h"

namespace tvn::sourcemap {

const apierr::Error& NotSourceMap() {
  static const apierr::Error e = apierr::New(
      "sourcemap.notSourceMap", "not a source map (version 3 with mappings and sources expected)");
  return e;
}

const apierr::Error& IndexMap() {
  static const apierr::Error e =
      apierr::New("sourcemap.indexMap", "index maps with sections are not supported");
  return e;
}

const apierr::Error& InvalidMappings() {
  static const apierr::Error e = apierr::New("sourcemap.invalidMappings", "invalid mappings");
  return e;
}

const apierr::Error& TooComplex() {
  static const apierr::Error e = apierr::New("sourcemap.tooComplex", "source map too complex");
  return e;
}

}  // namespace tvn::sourcemap
