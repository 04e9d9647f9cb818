/*
 * Turns environment variables into Config fields, with a helper for each value that needs
 * checking. configFromEnvironment runs them in a fixed order and stops at the first failure,
 * leaving the fields set before it filled. An unset key or URL passes as an empty string. Because
 * unsetenv changes process-wide state, this has to run before other threads read the environment.
 */
#include "app/environment.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/ascii.h"
#include "base/ip.h"

namespace tvn::app {
namespace {

// Reads a variable and removes it from the process environment.
std::string takeEnv(const char* name) {
  const char* v = std::getenv(name);
  // Copied before unsetenv, which may invalidate the pointer from getenv.
  std::string out = v ? v : "";
  unsetenv(name);
  return out;
}

std::expected<std::string, std::string> encryptionKey() {
  std::string key = takeEnv("TVN_ENCRYPTION_KEY");
  // The file is consulted only when the variable is unset or empty.
  if (key.empty()) {
    std::string keyFile = envOr("TVN_ENCRYPTION_KEY_FILE", "");
    if (!keyFile.empty()) {
      std::ifstream in(keyFile, std::ios::binary);
      std::stringstream text;
      if (in) text << in.rdbuf();
      if (!in || in.bad())
        return std::unexpected(
            fmt::format("TVN_ENCRYPTION_KEY_FILE: open {}: {}", keyFile, std::strerror(errno)));
      key = std::string(ascii::trimSpace(text.str()));
    }
  }
  // Counted in bytes: 31 fail, 32 pass, and an empty key means none was given.
  if (!key.empty() && key.size() < 32)
    return std::unexpected("TVN_ENCRYPTION_KEY must have at least 32 characters");
  return key;
}

std::expected<std::string, std::string> publicURL() {
  // Slashes go before the scheme check, so a bare scheme is cut down to its colon and refused.
  std::string url(ascii::trimSpace(envOr("TVN_PUBLIC_URL", "")));
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!url.empty() && !url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected("TVN_PUBLIC_URL must start with https:// or http://");
  return url;
}

}  // namespace

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::expected<void, std::string> configFromEnvironment(Config& cfg) {
  cfg.setupToken = takeEnv("TVN_SETUP_TOKEN");
  auto key = encryptionKey();
  if (!key) return std::unexpected(key.error());
  cfg.encryptionKey = std::move(*key);
  auto url = publicURL();
  if (!url) return std::unexpected(url.error());
  cfg.publicURL = std::move(*url);
  auto proxies = ip::parseCIDRs(envOr("TVN_TRUSTED_PROXIES", ""));
  if (!proxies) return std::unexpected("TVN_TRUSTED_PROXIES: " + proxies.error());
  cfg.trustedProxies.ranges = std::move(*proxies);
  return {};
}

}  // namespace tvn::app
