#pragma once
// The grouping key of one captured browser error, with its group's title and
// culprit.
#include <cstdint>
#include <optional>
#include <string>

#include "fingerprint/frame.h"

namespace tvn::fingerprint {

struct ErrorInput {
  std::string kind{};  // "error", "rejection", "request" or "console"
  std::string message{};
  std::string stack{};
  std::string source{};  // the script the browser's error event named
  std::int64_t line = 0;
  std::string method{};       // request kind only
  std::string url{};          // request kind only
  std::int64_t status = 0;    // request kind only; 0 for a network failure
  std::string page_origin{};  // "" when unknown
  std::string own_origin{};   // this server's origin as the widget reached it; "" when unknown
};

struct Grouping {
  std::string fingerprint{};  // 32 lower-case hex digits
  std::string title{};
  std::string culprit{};     // "" when no frame is own
  std::optional<Frame> top;  // the frame the culprit names
};

Grouping Compute(const ErrorInput& in, const FrameResolver& resolve = {});

}  // namespace tvn::fingerprint
