#pragma once
// Owner of a map's texts: copies them into large blocks so that thousands of
// names or a 50 MiB sourcesContent cost one allocation per block, not one per
// text, and the views handed out stay valid when the owner moves.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tvn::sourcemap {

class Texts {
 public:
  std::string_view add(std::string_view s);
  // Bytes held in blocks, used or not.
  std::size_t capacity() const { return capacity_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tvn::sourcemap
