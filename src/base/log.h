#pragma once
// One plain-text line per event on stderr, prefixed "YYYY/MM/DD HH:MM:SS" local time.
#include <fmt/format.h>

#include <string_view>

namespace tvn::log {

void line(std::string_view text);

template <typename... Args>
void printf(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tvn::log
