#pragma once
// The decoded "mappings" of a map: per generated line its segments sorted by
// generated column, all lines in one flat array.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tvn::sourcemap {

constexpr std::size_t kMaxSegments = 10'000'000;
constexpr std::size_t kMaxLines = 2'000'000;  // completed lines before a further ";"

// One mapping, all fields 0-based; src and name are -1 when absent.
struct Segment {
  std::int64_t gen_col = 0;
  std::int64_t src = -1;
  std::int64_t src_line = 0;
  std::int64_t src_col = 0;
  std::int64_t name = -1;
  bool operator==(const Segment&) const = default;
};

// Real maps fit 32 bits in every field; a map whose values do not is held
// wide, so no value is ever cut.
template <class Int>
struct Packed {
  Int gen_col;
  Int src;
  Int src_line;
  Int src_col;
  Int name;
};

// Allocates the large segment arrays on transparent huge pages where the
// system offers them: a map at the limits fills hundreds of megabytes, and
// faulting them in 4 KiB at a time costs more than decoding them.
void* bigAllocate(std::size_t bytes);
void bigFree(void* p, std::size_t bytes);

template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(bigAllocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { bigFree(p, n * sizeof(T)); }
  bool operator==(const BigAllocator&) const = default;
};
class Mappings {
 public:
  Mappings() = default;
  Mappings(Mappings&&) = default;
  Mappings& operator=(Mappings&&) = default;
  // The views below point into the arrays; a copy would point into the original's.
  Mappings(const Mappings&) = delete;
  Mappings& operator=(const Mappings&) = delete;

  std::size_t lines() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  std::size_t segments() const { return narrowView_.size() + wideView_.size(); }
  // Segments of a 0-based line.
  std::vector<Segment> line(std::size_t i) const;
  // The segment with a source that maps the 0-based column of the 0-based line:
  // the last one at or before it, walking back over segments without a source.
  bool find(std::size_t line, std::int64_t col, Segment& out) const;

  // The arrays as held: lines() + 1 offsets into the segments, which are held
  // either narrow or wide (the other is empty).
  std::span<const std::uint32_t> lineStarts() const { return starts_; }
  std::span<const Packed<std::int32_t>> narrow() const { return narrowView_; }
  std::span<const Packed<std::int64_t>> wide() const { return wideView_; }

  // Mappings over arrays that another owner keeps alive and unchanged (an
  // index file mapped into memory). The offsets must rise from 0 to the
  // number of segments.
  static Mappings borrowed(std::span<const std::uint32_t> starts,
                           std::span<const Packed<std::int32_t>> narrow,
                           std::span<const Packed<std::int64_t>> wide);

  friend Result<Mappings> decodeMappings(std::string_view text);

 private:
  template <class Int>
  friend class Decoder;

  std::vector<std::uint32_t> line_start_;  // lines() + 1 offsets into the segments
  std::vector<Packed<std::int32_t>, BigAllocator<Packed<std::int32_t>>> narrow_;
  std::vector<Packed<std::int64_t>, BigAllocator<Packed<std::int64_t>>> wide_;
  // What lookups read: the arrays above, or borrowed ones.
  std::span<const std::uint32_t> starts_;
  std::span<const Packed<std::int32_t>> narrowView_;
  std::span<const Packed<std::int64_t>> wideView_;
};

// InvalidMappings or TooComplex on failure.
[[nodiscard]] Result<Mappings> decodeMappings(std::string_view text);

}  // namespace tvn::sourcemap
