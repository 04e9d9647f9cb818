#pragma once
// Where error tracking keeps its files below the data directory: one
// directory per error occurrence under files/errors, one gzip file per
// source map under files/sourcemaps.
#include <cstdint>
#include <filesystem>

namespace tvn {

// dataDir/files/errors/<id>, the directory of an occurrence's recording.
std::filesystem::path errorDir(const std::filesystem::path& dataDir, std::int64_t id);
// dataDir/files/sourcemaps, the directory of all map files.
std::filesystem::path mapDir(const std::filesystem::path& dataDir);
// dataDir/files/sourcemaps/<id>.map.gz
std::filesystem::path mapFile(const std::filesystem::path& dataDir, std::int64_t id);

}  // namespace tvn
