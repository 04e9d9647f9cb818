#pragma once
// Files under the data directory: private directories (0700) and files (0600)
// written so that a crash never leaves half a file under the name.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace tvn {

// Writes all bytes to fd, retrying after interrupts; false on an error (errno set).
bool writeAll(int fd, std::string_view bytes);

// Creates dir and its missing parents with mode 0700.
[[nodiscard]] Result<void> makePrivateDirs(const std::filesystem::path& dir);

// Writes the file with mode 0600 through a temporary name in the same
// directory and a rename, so a crash never leaves half a file under the name.
[[nodiscard]] Result<void> writePrivateFile(const std::filesystem::path& path,
                                            std::string_view bytes);

}  // namespace tvn
