// Multipart bodies and the media types that announce them. The first line is
// the Content-Type; its boundary (or "XyZ") frames the rest, which is handed
// out in pieces whose size the input picks, so delimiters fall across reads.
#include "http/multipart.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/fuzz.h"

namespace {

using namespace tvn::http;

class PiecewiseBody final : public BodyReader {
 public:
  PiecewiseBody(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  std::expected<std::size_t, ReadError> read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, piece_, data_.size() - at_});
    if (k) std::memcpy(buf, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  void setReadDeadline(std::chrono::steady_clock::duration) override {}
  void limit(std::uint64_t) override {}
  std::uint64_t consumed() const override { return at_; }

 private:
  std::string_view data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

void run(std::string_view in) {
  auto nl = in.find('\n');
  std::string_view type = in.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  MediaType mt = parseMediaType(type);
  auto b = mt.params.find("boundary");
  std::string boundary = b != mt.params.end() && !b->second.empty() ? b->second : "XyZ";
  std::size_t piece = 1 + type.size() % 13;
  PiecewiseBody reader(body, piece == 13 ? 1 << 16 : piece);
  MultipartReader r(reader, boundary);
  for (int parts = 0; parts < 1000; ++parts) {
    auto p = r.next();
    if (!p || !*p) return;
    parseMediaType((*p)->headers.get("Content-Type"));
    if (parts % 2) {
      std::string out;
      std::size_t max = 1 + parts % 40;
      if (!r.readPart(out, max)) return;
      FUZZ_CHECK(out.size() <= max);
    } else {
      char buf[5];
      for (;;) {
        auto n = r.read(buf, sizeof buf);
        if (!n || *n == 0) break;
        FUZZ_CHECK(*n <= sizeof buf);
      }
    }
  }
}

}  // namespace

TVN_FUZZ_TARGET(run)
