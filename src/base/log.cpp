/*
 * Puts each log line together before taking the mutex, so threads wait for each other only during
 * the write and flush.
 */
#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>

namespace tvn::log {

void line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills a struct of this call, whereas localtime shares one between threads.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out = stamp;
  out.append(text);
  out.push_back('\n');
  static std::mutex mu;  // keeps lines from interleaving
  std::lock_guard lock(mu);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string what(const std::exception_ptr& e) {
  if (!e) return "no exception";
  try {
    // Throwing it again is how the type behind the pointer is found.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tvn::log
