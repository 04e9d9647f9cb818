#include "sourcemap/texts.h"

#include <algorithm>
#include <cstring>

namespace tvn::sourcemap {
namespace {

// Blocks grow from small to this size, so that a small map stays small.
constexpr std::size_t kFirstBlock = 1024;
constexpr std::size_t kBlock = 64 * 1024;
// Larger texts get a block of their own, so a block wastes at most this much.
constexpr std::size_t kOwnBlock = kBlock / 8;

}  // namespace

std::string_view Texts::add(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() >= kOwnBlock) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(s.size()));
    capacity_ += s.size();
    std::memcpy(blocks_.back().get(), s.data(), s.size());
    return {blocks_.back().get(), s.size()};
  }
  if (left_ < s.size()) {
    std::size_t size = std::min(kBlock, std::max(kFirstBlock, capacity_));
    while (size < s.size()) size *= 2;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    capacity_ += size;
    free_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(free_, s.data(), s.size());
  std::string_view v(free_, s.size());
  free_ += s.size();
  left_ -= s.size();
  return v;
}

}  // namespace tvn::sourcemap
