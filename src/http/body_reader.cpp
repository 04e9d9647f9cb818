/*
 * Drains a body by appending to out in chunks until a read returns 0; a short read does not end
 * it.
 */
#include "http/body_reader.h"

namespace tvn::http {

std::expected<void, ReadError> BodyReader::readAll(std::string& out) {
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    std::size_t had = out.size();
    out.resize(had + kChunk);
    auto n = read(out.data() + had, kChunk);
    // Trims the unused space; after an error, the bytes of earlier reads stay in out.
    out.resize(had + (n ? *n : 0));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
  }
}

}  // namespace tvn::http
