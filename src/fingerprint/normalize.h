#pragma once
// Normalising what varies between occurrences of one error: build hashes in
// script names, numbers and ids in messages, ids in request paths.
#include <string>
#include <string_view>

namespace tvn::fingerprint {

// The address's path (query and fragment dropped) with a build hash in the
// file name replaced by "[hash]": "/assets/index-a1B2c3D4.js" gives
// "/assets/index-[hash].js".
std::string NormalizeFile(std::string_view file);

// The message without a leading "Uncaught ", with addresses, UUIDs, hex words
// and numbers replaced by "<url>", "<uuid>", "<hex>" and "<n>", white space
// runs made one blank, at most 200 code points.
std::string NormalizeMessage(std::string_view message);

// The address's path with id-like segments replaced by "<id>".
std::string NormalizePath(std::string_view address);

}  // namespace tvn::fingerprint
