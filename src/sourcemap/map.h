#pragma once
// Source maps of format version 3 (plain maps; index maps are refused): parsing
// under hard limits, lookups of original places and code snippets. A parsed Map
// is never changed and may be read from any number of threads.
#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "json/record.h"
#include "sourcemap/mappings.h"
#include "sourcemap/texts.h"

namespace tvn::sourcemap {

struct Position {
  std::string source{};
  std::int64_t line = 0;  // 1-based
  std::int64_t col = 0;   // 1-based
  std::string name{};
  bool operator==(const Position&) const = default;
};
BOOST_DESCRIBE_STRUCT(Position, (), (source, line, col, name))
TVN_JSON_OMIT_EMPTY(Position, name)

struct Context {
  std::int64_t start = 0;  // 1-based number of the first line
  std::vector<std::string> lines{};
};
BOOST_DESCRIBE_STRUCT(Context, (), (start, lines))

// What identifies the map file an index file was built from: an index whose
// key differs is stale.
struct IndexKey {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds
  bool operator==(const IndexKey&) const = default;
};

class Map {
 public:
  std::string_view File() const { return file_; }
  // The sources with the source root applied.
  std::span<const std::string_view> Sources() const { return sources_; }
  // Entry i belongs to source i; an entry may be absent, and the list may be
  // shorter or longer than Sources().
  std::span<const std::optional<std::string_view>> SourcesContent() const { return contents_; }
  std::span<const std::string_view> Names() const { return names_; }
  std::size_t LineCount() const { return mappings_.lines(); }
  std::size_t SegmentCount() const { return mappings_.segments(); }
  // The segments of a 0-based generated line (below LineCount()).
  std::vector<Segment> LineSegments(std::size_t line) const { return mappings_.line(line); }

  // The original place of a 1-based generated line and column; nullopt when
  // nothing with a source maps at or before the column.
  std::optional<Position> Lookup(std::int64_t line, std::int64_t col) const;
  // Up to radius lines either side of a 1-based line of the first source of
  // that name that has content; lines longer than 300 code points are cut.
  std::optional<Context> Snippet(std::string_view source, std::int64_t line,
                                 std::int64_t radius) const;
  // Estimated memory: 48 bytes per segment, 24 per line, plus the texts; for
  // a map read from an index file only what it holds outside the file.
  std::size_t Size() const { return size_; }
  // Whether the map reads its arrays and texts from a mapped index file.
  bool Mapped() const { return backing_ != nullptr; }

  friend Result<Map> Parse(std::string_view data);
  friend Result<void> saveIndex(const Map& map, const IndexKey& key, TempFile& out);
  friend Result<Map> openIndex(const std::filesystem::path& path, const IndexKey& key);

 private:
  std::shared_ptr<const void> backing_;  // the mapped index file, when read from one
  Texts texts_;
  std::string_view file_;
  std::vector<std::string_view> sources_;
  std::vector<std::optional<std::string_view>> contents_;
  std::vector<std::string_view> names_;
  Mappings mappings_;
  std::size_t size_ = 0;
};

// NotSourceMap, IndexMap, InvalidMappings or TooComplex on failure.
[[nodiscard]] Result<Map> Parse(std::string_view data);

// The map written as an index file: a fixed header, the texts' places, the
// mappings' arrays as they lie in memory and the texts, so that openIndex
// maps the file into memory and reads no JSON. Written through the
// caller's temporary file, which the caller then moves into place.
[[nodiscard]] Result<void> saveIndex(const Map& map, const IndexKey& key, TempFile& out);

// The map of an index file, reading from the mapped file; fails when the file
// is missing, was built from another map file (key), by another version of
// this format, or does not hold together.
[[nodiscard]] Result<Map> openIndex(const std::filesystem::path& path, const IndexKey& key);

}  // namespace tvn::sourcemap
