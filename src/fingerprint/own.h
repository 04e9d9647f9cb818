#pragma once
// Which frames are the page's own code: neither the widget's nor this server's
// scripts, nor browser extensions or bundler-internal addresses.
#include <optional>
#include <span>
#include <string_view>

#include "fingerprint/frame.h"

namespace tvn::fingerprint {

// Whether the frame's http(s) origin is the page's (any when pageOrigin is
// empty) and not this server's. Origins compare without regard to case.
bool Own(const Frame& frame, std::string_view pageOrigin, std::string_view ownOrigin);

// The first own frame, passed through `resolve` when given and it finds one;
// nullopt when no frame is own.
std::optional<Frame> TopFrame(std::span<const Frame> frames, std::string_view pageOrigin,
                              std::string_view ownOrigin, const FrameResolver& resolve = {});

}  // namespace tvn::fingerprint
