#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace tvn::log {

void line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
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

}  // namespace tvn::log
