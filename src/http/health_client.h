#pragma once
// The client side of the health check: one GET to a running instance.
#include <chrono>
#include <expected>
#include <string>

namespace tvn::http {

// GET http://address/path with a time limit up to the answer's headers; the status or an error.
std::expected<int, std::string> getStatus(const std::string& host, const std::string& port,
                                          const std::string& path,
                                          std::chrono::steady_clock::duration timeout);

}  // namespace tvn::http
