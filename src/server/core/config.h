#pragma once
// What start-up hands the server: fixed for the life of the process.
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/embedded.h"
#include "server/core/client_ip.h"

namespace tvn {

struct Config {
  // The built-in web files (dashboard, embed.js, replay.js); nullopt: none.
  std::optional<std::span<const embedded::File>> adminFS;
  std::string version;                                         // "" means "dev"
  std::string setupToken;                                      // "" means no code is demanded
  std::function<std::chrono::system_clock::time_point()> now;  // unset: the system clock
  std::string dataDir;                                         // "" means "."
  int reportLimit = 0;                                         // 0 or less means 20
  TrustedProxies trustedProxies;
  std::string encryptionKey;
  std::string publicURL;
};

}  // namespace tvn
