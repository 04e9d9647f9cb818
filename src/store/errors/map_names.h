#pragma once
// How an uploaded map is named and which map fits a script address.
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/errors/error_records.h"

namespace tvn {

// The stored form of a map name: trimmed, scheme and host dropped, query and
// fragment cut, ".gz" and ".map" ends dropped. errs::invalidMapName when the
// result is empty, longer than 1000 bytes, or holds "\\", a zero byte, a line
// break or "..".
[[nodiscard]] Result<std::string> CleanMapName(std::string_view name);

// The map whose name fits the script path best: same last path element, then
// the most equal elements from the end, a name or path used up entirely
// counting 1000 more. The earlier map wins a tie; null when none fits.
const SourceMap* MatchSourceMap(std::span<const SourceMap> maps, std::string_view file);

}  // namespace tvn
