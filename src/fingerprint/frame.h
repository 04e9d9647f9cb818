#pragma once
// One frame of a browser stack: what the stack line says, nothing resolved.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "json/record.h"

namespace tvn::fingerprint {

struct Frame {
  std::string func{};     // as written, trimmed; "" when the line names none
  std::string file{};     // the script address as written
  std::int64_t line = 0;  // 1-based; 0 when absent or too large
  std::int64_t col = 0;   // 1-based; 0 when absent or too large
  bool operator==(const Frame&) const = default;
};
BOOST_DESCRIBE_STRUCT(Frame, (), (func, file, line, col))
TVN_JSON_OMIT_EMPTY(Frame, func, line, col)

// Maps a minified frame to its original place; nullopt when it cannot.
using FrameResolver = std::function<std::optional<Frame>(const Frame&)>;

}  // namespace tvn::fingerprint
