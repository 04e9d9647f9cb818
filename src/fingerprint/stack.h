#pragma once
// Browser stack texts (both common notations) read into frames.
#include <cstddef>
#include <string_view>
#include <vector>

#include "fingerprint/frame.h"

namespace tvn::fingerprint {

constexpr std::size_t kMaxFrames = 50;

// The frames of the text in its order, at most kMaxFrames; lines that are no
// frame (the error's own first line, "<anonymous>" frames) are skipped.
std::vector<Frame> ParseStack(std::string_view stack);

}  // namespace tvn::fingerprint
