/*
 * Unpacks and packs gzip data with zlib through a 64 KiB stack buffer, so the size of a step does
 * not depend on the input. In both functions a local guard frees the zlib state on every return
 * after a successful init.
 */
#include "server/errors/gzip.h"

#include <zlib.h>

namespace tvn {

Result<std::string> gunzipLimited(std::string_view packed, std::size_t max) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Fail(apierr::Internal("inflate init"));
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buf[65536];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return Fail(apierr::Internal("gzip: damaged data"));
    out.append(buf, sizeof buf - z.avail_out);
    // Checked after every buffer, so a small file that unpacks hugely overshoots by one buffer at
    // most. With max 10, a first full buffer is cut to 11 bytes.
    if (out.size() > max) {
      out.resize(max + 1);
      return out;
    }
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) return out;
      // Another member follows.
      if (inflateReset(&z) != Z_OK) return Fail(apierr::Internal("gzip: damaged data"));
      continue;
    }
    // Input used up with room left in the buffer means the stream was cut short; empty input ends
    // here too. A full buffer only means more output may be waiting.
    if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0))
      return Fail(apierr::Internal("gzip: unexpected end of data"));
  }
}

Result<void> gzipInto(std::string_view text, TempFile& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return Fail(apierr::Internal("deflate init"));
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    // The whole text is already in next_in, so every call can ask to finish; Z_OK means the buffer
    // filled and another round is needed.
    rc = deflate(&z, Z_FINISH);
    if (rc == Z_STREAM_ERROR) return Fail(apierr::Internal("deflate"));
    TRY(out.append(std::string_view(buf, sizeof buf - z.avail_out)));
  }
  return {};
}

}  // namespace tvn
