#pragma once
// Files compiled into the program by cmake/embed.cmake.
#include <span>
#include <string_view>

namespace tvn::embedded {

struct File {
  std::string_view path;  // relative to the embedded tree, "/"-separated
  std::string_view data;
};

extern const std::span<const File> tvn_web_fs;           // web/dist
extern const std::span<const File> tvn_migration_files;  // src/store/migrations/*.sql
extern const std::span<const File> tvn_manual_fs;        // docs/manual-*/*.md

}  // namespace tvn::embedded
