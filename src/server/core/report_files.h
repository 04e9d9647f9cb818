#pragma once
// Where a report's files live and how they are written: one directory per
// report under files/reports, mode 0700, files 0600.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace tvn {

// dataDir/files/reports/<id> for a well-formed report id; every other text
// maps to dataDir/files/reports/_invalid, so no id can reach outside that tree.
std::filesystem::path reportDir(const std::filesystem::path& dataDir, std::string_view id);

// "png", "jpg" or "webp" from the image's first bytes, else "".
std::string imageExt(std::string_view bytes);

}  // namespace tvn
