#pragma once
// The two gzip steps of a map upload: unpacking a sent file (also of several
// members) under a limit, and packing map text into a file.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace tvn {

// The unpacked bytes, at most max (more stops the unpacking with out holding
// max + 1 bytes, so the caller sees the excess). A damaged stream fails.
[[nodiscard]] Result<std::string> gunzipLimited(std::string_view packed, std::size_t max);
// Appends text, gzip-compressed at the default level, to the file.
[[nodiscard]] Result<void> gzipInto(std::string_view text, TempFile& out);

}  // namespace tvn
