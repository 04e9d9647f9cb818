#pragma once
// The WebP part of the codec: its header size, for headerSize.
#include <optional>
#include <string_view>

#include "image/codec.h"

namespace tvn::image {

std::optional<Size> webpSize(std::string_view data);

}  // namespace tvn::image
