#pragma once
// Shared pieces of the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define TVN_FUZZ_TARGET(name)                                                         \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    name(std::string_view(reinterpret_cast<const char*>(data), size));                \
    return 0;                                                                         \
  }

// A broken promise of the code under test counts as a finding like a crash.
#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace tvn::fuzz {

// Splits the input at the first NUL: several texts from one input.
inline std::string_view take(std::string_view& in) {
  auto cut = in.find('\0');
  std::string_view head = in.substr(0, cut);
  in = cut == std::string_view::npos ? std::string_view{} : in.substr(cut + 1);
  return head;
}

}  // namespace tvn::fuzz
