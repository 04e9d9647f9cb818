#pragma once
// Where error tracking keeps its files below the data directory: one
// directory per error occurrence under files/errors, one gzip file per
// source map under files/sourcemaps with its index file beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "sourcemap/map.h"

namespace tvn {

// dataDir/files/errors/<id>, the directory of an occurrence's recording.
std::filesystem::path errorDir(const std::filesystem::path& dataDir, std::int64_t id);
// dataDir/files/sourcemaps, the directory of all map files.
std::filesystem::path mapDir(const std::filesystem::path& dataDir);
// dataDir/files/sourcemaps/<id>.map.gz
std::filesystem::path mapFile(const std::filesystem::path& dataDir, std::int64_t id);
// dataDir/files/sourcemaps/<id>.map.idx, the map's index file built from the
// map file (rebuilt whenever it is missing, stale or damaged).
std::filesystem::path mapIndexFile(const std::filesystem::path& dataDir, std::int64_t id);
// What an index file records of the map file it was built from (size and
// modification time); nullopt when the file cannot be looked at.
std::optional<sourcemap::IndexKey> mapFileKey(const std::filesystem::path& path);
// Temporary index files begin like uploads, so that the start-up sweep of
// leftover uploads removes them too.
inline constexpr std::string_view kMapIndexTempPrefix = ".upload-index-";

}  // namespace tvn
