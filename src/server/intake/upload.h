#pragma once
// What every upload goes through before and while its body is read: the
// multipart form's boundary, and for the widget's uploads (reports, error
// reports) the upload slots shared by all of them and the slow-sender reader
// that cuts off senders who trickle their bodies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/body_reader.h"
#include "http/multipart.h"
#include "http/request.h"
#include "http/response.h"
#include "server/core/limiter.h"

namespace tvn {

// The capacity of the three slot counters.
inline constexpr int kUploadsInAll = 32;
inline constexpr int kUploadsPerSender = 4;
inline constexpr int kUploadsPerProject = 8;

// The three counters every upload takes a slot of.
struct UploadSlots {
  Inflight total;    // key "all"
  Inflight sender;   // hashKey("up", limitIP)
  Inflight project;  // hashKey("up-p", project key)
};

// One slot of each counter, all three given back when it ends.
struct UploadLease {
  SlotLease total;
  SlotLease sender;
  SlotLease project;
};

// Takes the three slots for a sender (its limitIP) and a project key; nullopt,
// with every counter as it was, when one is full.
std::optional<UploadLease> takeUploadSlots(UploadSlots& slots, std::string_view senderIP,
                                           std::string_view projectKey);

// The body reader of an upload: after a grace period the sender must have
// kept up a minimum average rate, each read has its own short deadline and
// the whole upload an overall one. It replaces the request body for the rest
// of the request.
class RateReader final : public http::BodyReader {
 public:
  static constexpr std::chrono::seconds kGrace{15};
  static constexpr double kMinBytesPerSecond = 8192;
  static constexpr std::chrono::seconds kPerRead{10};
  static constexpr std::chrono::seconds kOverall{180};

  // setDeadlines false leaves the wrapped reader's deadlines alone.
  RateReader(http::BodyReader& inner, NowFunc now, bool setDeadlines = true);

  std::expected<std::size_t, http::ReadError> read(char* buf, std::size_t n) override;
  void setReadDeadline(std::chrono::steady_clock::duration perRead) override {
    inner_.setReadDeadline(perRead);
  }
  void limit(std::uint64_t max) override { inner_.limit(max); }
  std::uint64_t consumed() const override { return static_cast<std::uint64_t>(n_); }

  // Set once the sender has been cut off as too slow; never cleared.
  bool slow() const { return slow_; }

 private:
  http::BodyReader& inner_;
  NowFunc now_;
  TimePoint start_;
  std::chrono::steady_clock::time_point deadline_;
  std::int64_t n_ = 0;
  bool setDeadlines_;
  bool slow_ = false;
};

// Answers a failed read of an upload's body: 408 report.tooSlow when the
// sender was cut off, else 400 report.invalid.
void uploadErr(http::Response& w, const RateReader& reader);

// Caps the request body at maxBody bytes and returns the boundary of its
// multipart/form-data form; nullopt, answered, for another media type (415
// report.multipartRequired) or a missing or empty boundary (400 report.invalid).
std::optional<std::string> formBoundary(http::Response& w, const http::Request& r,
                                        std::uint64_t maxBody);

// A widget upload that has its slots and may read its form.
struct OpenUpload {
  UploadLease lease;  // given back when the upload ends
  RateReader body;    // the request body, capped and read at the sender's pace
  std::string boundary;
};

// Walks the parts of an upload's form, handing each part's form name to
// onPart, which reads what it wants of the part and returns false once it has
// refused the upload (answered). False when the upload was refused: by
// onPart, or for a body that could not be read (answered through uploadErr).
template <class OnPart>
bool eachPart(http::Response& w, const RateReader& body, http::MultipartReader& parts,
              OnPart&& onPart) {
  for (;;) {
    auto part = parts.next();
    if (!part) {
      uploadErr(w, body);
      return false;
    }
    if (!*part) return true;
    if (!onPart((*part)->formName)) return false;
  }
}

}  // namespace tvn
