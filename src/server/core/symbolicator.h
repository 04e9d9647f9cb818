#pragma once
// Stack resolution through uploaded source maps: a bounded cache of parsed
// maps that loads each map at most once at a time, and the resolution of
// stacks for display and for grouping. Nothing resolved is stored, so a map
// uploaded later also resolves older stacks.
#include <atomic>
#include <boost/describe.hpp>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "fingerprint/frame.h"
#include "json/record.h"
#include "sourcemap/map.h"
#include "store/errors/error_records.h"
#include "store/reports/report.h"

namespace tvn {

class Store;

using MapPtr = std::shared_ptr<const sourcemap::Map>;

// The original place of a resolved frame.
struct OriginalFrame {
  std::string function;
  std::string source;
  std::int64_t line = 0;
  std::int64_t col = 0;
  std::optional<sourcemap::Context> context;  // absent when the map has no content for it
};
BOOST_DESCRIBE_STRUCT(OriginalFrame, (), (function, source, line, col, context))
TVN_JSON_OMIT_EMPTY(OriginalFrame, function, context)

// A frame as parsed, with its original place when it resolved.
struct DisplayFrame {
  fingerprint::Frame raw;
  std::optional<OriginalFrame> original;
};
BOOST_DESCRIBE_STRUCT(DisplayFrame, (), (raw, original))
TVN_JSON_OMIT_EMPTY(DisplayFrame, original)

// A report's resolved stacks by the position of their entry in the context's
// errors list (decimal).
using ReportResolution = std::map<std::string, std::vector<DisplayFrame>>;

// Parsed maps by id, oldest put first out once more than kMaxMaps are held or
// their estimated size passes kMaxBytes. The lock covers bookkeeping only.
class MapCache {
 public:
  static constexpr std::size_t kMaxMaps = 16;
  static constexpr std::size_t kMaxBytes = 268435456;

  MapPtr get(std::int64_t id);
  void put(std::int64_t id, MapPtr map);
  void drop(std::span<const std::int64_t> ids);
  std::size_t bytes();

 private:
  std::mutex mu_;
  std::unordered_map<std::int64_t, MapPtr> maps_;
  std::deque<std::int64_t> order_;  // first put first
  std::size_t bytes_ = 0;
};

class Symbolicator {
 public:
  // At most this many maps are read and parsed at the same time.
  static constexpr std::ptrdiff_t kColdParses = 2;
  // Map text read from a file; one byte more than the parser takes.
  static constexpr std::size_t kMaxMapText = 62914561;

  Symbolicator(Store& store, std::filesystem::path dataDir);
  Symbolicator(const Symbolicator&) = delete;
  Symbolicator& operator=(const Symbolicator&) = delete;

  MapCache& cache() { return cache_; }

  // The cached map, else its file parsed once however many callers ask at once.
  [[nodiscard]] Result<MapPtr> loadMap(std::int64_t id);
  // The maps of a project release; empty for the empty release or on a store error.
  std::vector<SourceMap> releaseMaps(std::int64_t projectID, std::string_view release);
  // The display frames of a stack; nullopt when no frame resolved.
  std::optional<std::vector<DisplayFrame>> resolveStack(std::span<const SourceMap> maps,
                                                        std::string_view stack);
  // The resolved stacks of a report's context errors; nullopt when none resolved.
  std::optional<ReportResolution> resolveReport(const Report& report);
  // A resolver of frames of one stack for grouping.
  fingerprint::FrameResolver frameResolver(std::vector<SourceMap> maps,
                                           std::vector<fingerprint::Frame> frames);
  // Drops the maps from the cache and removes their files and index files; a
  // missing file is no failure, others are logged.
  void removeMapFiles(std::span<const std::int64_t> ids);

  // Times a map file was read and parsed, not counting loads of its index
  // file (for tests of the single loading).
  std::int64_t parses() const { return parses_.load(); }

 private:
  struct Found {
    MapPtr map;
    sourcemap::Position pos;
  };
  std::optional<Found> lookupFrame(std::span<const SourceMap> maps, const fingerprint::Frame& f);
  // The map's index file when it is current, else the map file parsed and
  // its index file written for the next load.
  Result<MapPtr> parseMapFile(std::int64_t id);
  Result<void> saveMapIndex(const sourcemap::Map& map, const sourcemap::IndexKey& key,
                            const std::filesystem::path& dest);

  struct Flight;
  Store& store_;
  std::filesystem::path dataDir_;
  MapCache cache_;
  std::counting_semaphore<> cold_{kColdParses};
  std::mutex flightMu_;
  std::unordered_map<std::int64_t, std::shared_ptr<Flight>> flights_;
  std::atomic<std::int64_t> parses_{0};
};

}  // namespace tvn
