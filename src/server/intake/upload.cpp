/*
 * Limits what an upload can take up before and while its body arrives. One slot is taken from each
 * of three counters, the body is capped and its multipart boundary read from the Content-Type, and
 * reads go through a wrapper that measures the sender's average rate. When a read fails, the
 * wrapper's slow flag tells uploadErr whether the sender or the form is to blame.
 */
#include "server/intake/upload.h"

#include <algorithm>
#include <utility>

#include "http/multipart.h"
#include "server/core/respond.h"
#include "server/intake/codes.h"

namespace tvn {

namespace {
const std::string kAll = "all";
}

std::optional<UploadLease> takeUploadSlots(UploadSlots& slots, std::string_view senderIP,
                                           std::string_view projectKey) {
  // A lease taken before a later one is refused goes back when it leaves scope.
  auto total = SlotLease::take(slots.total, std::string(kAll), kUploadsInAll);
  if (!total) return std::nullopt;
  auto sender = SlotLease::take(slots.sender, hashKey({"up", senderIP}), kUploadsPerSender);
  if (!sender) return std::nullopt;
  auto project = SlotLease::take(slots.project, hashKey({"up-p", projectKey}), kUploadsPerProject);
  if (!project) return std::nullopt;
  return UploadLease{std::move(*total), std::move(*sender), std::move(*project)};
}

RateReader::RateReader(http::BodyReader& inner, NowFunc now, bool setDeadlines)
    : inner_(inner),
      now_(std::move(now)),
      start_(now_()),
      deadline_(std::chrono::steady_clock::now() + kOverall),
      setDeadlines_(setDeadlines) {}

std::expected<std::size_t, http::ReadError> RateReader::read(char* buf, std::size_t n) {
  using namespace std::chrono;
  const auto elapsed = now_() - start_;
  if (elapsed > kGrace) {
    // The grace period is taken off the time, but bytes sent during it count: 25 s after the
    // start, 10 s are charged, so at least 81920 bytes must have arrived.
    const double seconds = duration<double>(duration_cast<nanoseconds>(elapsed - kGrace)).count();
    if (seconds * kMinBytesPerSecond > static_cast<double>(n_)) {
      slow_ = true;
      return std::unexpected(http::ReadError::timeout);
    }
  }
  if (setDeadlines_) {
    // Never zero: zero would clear the deadline instead of expiring it.
    auto left = deadline_ - steady_clock::now();
    // With 100 s left the read gets kPerRead, with 4 s left it gets those 4 s, and past the
    // overall deadline, where left is negative, one nanosecond.
    inner_.setReadDeadline(std::clamp<steady_clock::duration>(left, nanoseconds(1), kPerRead));
  }
  auto got = inner_.read(buf, n);
  if (!got) {
    if (got.error() == http::ReadError::timeout) slow_ = true;
    return got;
  }
  n_ += static_cast<std::int64_t>(*got);
  return got;
}

void uploadErr(http::Response& w, const RateReader& reader) {
  if (reader.slow()) return server::writeError(w, 408, errs::tooSlow);
  server::writeError(w, 400, errs::reportInvalid);
}

std::optional<std::string> formBoundary(http::Response& w, const http::Request& r,
                                        std::uint64_t maxBody) {
  r.body->limit(maxBody);
  http::MediaType type = http::parseMediaType(r.header("Content-Type"));
  if (type.type != "multipart/form-data") {
    server::writeError(w, 415, errs::multipartRequired);
    return std::nullopt;
  }
  auto boundary = type.params.find("boundary");
  if (!type.paramsValid || boundary == type.params.end() || boundary->second.empty()) {
    server::writeError(w, 400, errs::reportInvalid);
    return std::nullopt;
  }
  return std::move(boundary->second);
}

}  // namespace tvn
