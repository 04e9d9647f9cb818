#pragma once
// One plain-text line per event on stderr, prefixed "YYYY/MM/DD HH:MM:SS" local time.
#include <fmt/format.h>

#include <exception>
#include <string>
#include <string_view>

namespace tvn::log {

void line(std::string_view text);

template <typename... Args>
void printf(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// The message of an exception: what() of a std::exception, else "unknown exception".
std::string what(const std::exception_ptr& e);

// Runs f(); an exception it throws is logged as "where: what" and goes no
// further. For loops that must go on after a failed pass. Whether f returned.
template <typename F>
bool guarded(std::string_view where, F&& f) {
  try {
    std::forward<F>(f)();
    return true;
  } catch (...) {
    tvn::log::printf("{}: {}", where, what(std::current_exception()));
    return false;
  }
}

}  // namespace tvn::log
