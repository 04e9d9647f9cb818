/*
 * Turns frames of minified scripts into original places by means of source maps kept as files. A
 * frame goes through lookupFrame, which picks the map matching its URL path and asks loadMap for
 * it; loadMap tries the cache, then joins a running load or leads a new one in parseMapFile, which
 * prefers the index file to a full parse. resolveStack, resolveReport and frameResolver all build
 * on that lookup. A failure to load a map is logged and leaves the frame unresolved, so one bad
 * map does not spoil the rest of a stack. Cache, flights and parse slots are shared by concurrent
 * callers, each with its own lock or semaphore.
 */
#include "server/core/symbolicator.h"

#include <zlib.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "base/files.h"
#include "base/log.h"
#include "base/url_ref.h"
#include "fingerprint/stack.h"
#include "server/core/error_files.h"
#include "store/all/store.h"
#include "store/errors/map_names.h"

namespace tvn {

using fingerprint::Frame;

// ---- cache ----

MapPtr MapCache::get(std::int64_t id) {
  // The caller receives a shared pointer of its own, so a map evicted later stays alive while it
  // is in use.
  std::lock_guard lock(mu_);
  auto it = maps_.find(id);
  return it == maps_.end() ? nullptr : it->second;
}

// The map must not be null, and its Size() must not change while it is held: the same figure is
// added here and taken off at removal.
void MapCache::put(std::int64_t id, MapPtr map) {
  std::lock_guard lock(mu_);
  // A replaced map gives back its bytes and keeps its place in the order. An id that drop left in
  // order_ is not added twice and also keeps its old place.
  if (auto it = maps_.find(id); it != maps_.end()) {
    bytes_ -= it->second->Size();
  } else if (std::find(order_.begin(), order_.end(), id) == order_.end()) {
    order_.push_back(id);
  }
  bytes_ += map->Size();
  maps_[id] = std::move(map);
  // A 17th id pushes out the first. The last remaining id is never popped, so a single map larger
  // than kMaxBytes can still be held. An id whose map was dropped is popped without changing
  // bytes_.
  while (order_.size() > 1 && (order_.size() > kMaxMaps || bytes_ > kMaxBytes)) {
    const std::int64_t old = order_.front();
    order_.pop_front();
    if (auto it = maps_.find(old); it != maps_.end()) {
      bytes_ -= it->second->Size();
      maps_.erase(it);
    }
  }
}

// The ids stay in order_ and count towards kMaxMaps until put pops them; only the maps and their
// bytes go at once.
void MapCache::drop(std::span<const std::int64_t> ids) {
  std::lock_guard lock(mu_);
  for (std::int64_t id : ids) {
    if (auto it = maps_.find(id); it != maps_.end()) {
      bytes_ -= it->second->Size();
      maps_.erase(it);
    }
  }
}

std::size_t MapCache::bytes() {
  std::lock_guard lock(mu_);
  return bytes_;
}

// ---- loading ----

struct Symbolicator::Flight {
  // Guards done and result; result may be read only once done is true.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<MapPtr> result;
};

Symbolicator::Symbolicator(Store& store, std::filesystem::path dataDir)
    : store_(store), dataDir_(std::move(dataDir)) {}

Result<MapPtr> Symbolicator::loadMap(std::int64_t id) {
  if (MapPtr held = cache_.get(id)) return held;
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    // Whoever inserts the entry leads the load, and callers who find one wait on it. With three
    // callers at once for id 7, one parses and two share its result, be it a map or an error.
    std::lock_guard lock(flightMu_);
    auto [it, fresh] = flights_.try_emplace(id);
    if (fresh) it->second = std::make_shared<Flight>();
    flight = it->second;
    leader = fresh;
  }
  if (!leader) {
    std::unique_lock lock(flight->mu);
    flight->cv.wait(lock, [&] { return flight->done; });
    return flight->result;
  }
  Result<MapPtr> result = parseMapFile(id);
  {
    // The entry goes after parseMapFile has filled the cache, so later callers find the map there.
    // After a failure nothing is cached, and the next caller tries again.
    std::lock_guard lock(flightMu_);
    flights_.erase(id);
  }
  {
    std::lock_guard lock(flight->mu);
    flight->result = result;
    flight->done = true;
  }
  flight->cv.notify_all();
  return result;
}

Result<MapPtr> Symbolicator::parseMapFile(std::int64_t id) {
  // Catches a caller that missed the cache in loadMap just before the previous leader filled it,
  // and spares it the wait for a slot.
  if (MapPtr held = cache_.get(id)) return held;
  // A deploy's first errors can ask for many maps at once; each parse may need
  // hundreds of MiB, so only a few run together.
  cold_.acquire();
  // Gives the slot back on every return below, errors included.
  struct Release {
    std::counting_semaphore<>& s;
    ~Release() { s.release(); }
  } release{cold_};
  if (MapPtr held = cache_.get(id)) return held;

  const std::filesystem::path mapPath = mapFile(dataDir_, id);
  const std::filesystem::path indexPath = mapIndexFile(dataDir_, id);
  // Taken before the file is read; the same key checks an existing index and marks a new one.
  // Without a key the index is neither opened nor written.
  const auto key = mapFileKey(mapPath);
  if (key) {
    if (auto indexed = sourcemap::openIndex(indexPath, *key)) {
      MapPtr map = std::make_shared<const sourcemap::Map>(std::move(*indexed));
      cache_.put(id, map);
      return map;
    }
  }

  const std::string path = mapPath.string();
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return Fail(apierr::Internal("open " + path + ": " + std::strerror(errno)));
  struct Closer {
    gzFile f;
    ~Closer() { gzclose(f); }
  } closer{gz};
  std::string text;
  char buf[65536];
  // Reads at most kMaxMapText bytes after decompression. With full chunks of 65536 that is 960
  // rounds for 62914560 bytes and a last one with want = 1. The extra byte lets an oversized map
  // reach the parser as too long instead of being cut to a length it would accept.
  while (text.size() < kMaxMapText) {
    const unsigned want =
        static_cast<unsigned>(std::min<std::size_t>(sizeof buf, kMaxMapText - text.size()));
    const int got = gzread(gz, buf, want);
    if (got < 0) {
      int code = 0;
      const char* msg = gzerror(gz, &code);
      return Fail(apierr::Internal(std::string("read: ") + (msg ? msg : "gzip error")));
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  // Counted before the outcome is known, so a text that fails to parse counts too, while a failed
  // read does not.
  ++parses_;
  auto parsed = sourcemap::Parse(text);
  if (!parsed) return Fail(parsed.error());
  // Swapping with an empty string frees the buffer before the index is written; clear() would
  // usually keep the capacity.
  std::string().swap(text);
  // Later loads map the index instead of parsing again; without one (a full
  // disk, say) the parsed map serves as before.
  std::optional<sourcemap::Map> indexed;
  if (key) {
    if (auto saved = saveMapIndex(*parsed, *key, indexPath); !saved)
      log::printf("sourcemap {}: {}", id, saved.error().text());
    else if (auto opened = sourcemap::openIndex(indexPath, *key))
      indexed = std::move(*opened);
  }
  // Exactly one of the two is moved from; parsed has to stay intact until here because it is the
  // fallback when no index could be opened.
  MapPtr map = std::make_shared<const sourcemap::Map>(std::move(indexed ? *indexed : *parsed));
  cache_.put(id, map);
  return map;
}

Result<void> Symbolicator::saveMapIndex(const sourcemap::Map& map, const sourcemap::IndexKey& key,
                                        const std::filesystem::path& dest) {
  // The temporary file is created in the directory of dest, and dest is touched only by commit,
  // after the whole index was saved. TRY returns early on an error.
  auto temp = TempFile::create(dest.parent_path(), kMapIndexTempPrefix);
  if (!temp) return Fail(temp.error());
  TRY(sourcemap::saveIndex(map, key, *temp));
  return temp->commit(dest);
}

void Symbolicator::removeMapFiles(std::span<const std::int64_t> ids) {
  cache_.drop(ids);
  for (std::int64_t id : ids) {
    for (const auto& path : {mapFile(dataDir_, id), mapIndexFile(dataDir_, id)}) {
      // With an error code remove does not throw, so a failure on one file does not keep the
      // others from being removed.
      std::error_code ec;
      std::filesystem::remove(path, ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        log::printf("sourcemap {}: {}", id, ec.message());
    }
  }
}

// ---- resolution ----

std::vector<SourceMap> Symbolicator::releaseMaps(std::int64_t projectID, std::string_view release) {
  auto maps = store_.ReleaseSourceMaps(projectID, release);
  // The store error is swallowed, so callers cannot tell it from a release without maps.
  if (!maps) return {};
  return std::move(*maps);
}

std::optional<Symbolicator::Found> Symbolicator::lookupFrame(std::span<const SourceMap> maps,
                                                             const Frame& f) {
  auto url = store::parseURLRef(f.file);
  // Lines count from 1, so 0 or less means the position is unknown. An unknown column is less
  // serious: 0 is looked up as column 1 below.
  if (!url || f.line <= 0) return std::nullopt;
  const SourceMap* m = MatchSourceMap(maps, url->path);
  if (!m) return std::nullopt;
  auto map = loadMap(m->id);
  if (!map) {
    log::printf("sourcemap {}: {}", m->id, map.error().text());
    return std::nullopt;
  }
  auto pos = (*map)->Lookup(f.line, f.col > 0 ? f.col : 1);
  if (!pos) return std::nullopt;
  return Found{*map, std::move(*pos)};
}

std::optional<std::vector<DisplayFrame>> Symbolicator::resolveStack(std::span<const SourceMap> maps,
                                                                    std::string_view stack) {
  if (maps.empty() || stack.empty()) return std::nullopt;
  std::vector<Frame> frames = fingerprint::ParseStack(stack);
  std::vector<DisplayFrame> out(frames.size());
  std::vector<std::optional<Found>> found(frames.size());
  // All frames are looked up first because the naming below needs the result of the following
  // frame.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    out[i].raw = frames[i];
    found[i] = lookupFrame(maps, frames[i]);
  }
  bool any = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!found[i]) continue;
    any = true;
    const Found& hit = *found[i];
    OriginalFrame o;
    // Stands unless the next frame resolved with a name. For frames t (0) and n (1), frame 0 takes
    // the name mapped at the position of n, where t was called; the last frame has no caller and
    // keeps its own.
    o.function = frames[i].func;
    o.source = hit.pos.source;
    o.line = hit.pos.line;
    o.col = hit.pos.col;
    o.context = hit.map->Snippet(hit.pos.source, hit.pos.line, 5);
    // The caller's mapped name at the call site names the called function.
    if (i + 1 < frames.size() && found[i + 1] && !found[i + 1]->pos.name.empty())
      o.function = found[i + 1]->pos.name;
    out[i].original = std::move(o);
  }
  if (!any) return std::nullopt;
  return out;
}

std::optional<ReportResolution> Symbolicator::resolveReport(const Report& report) {
  if (report.context.empty()) return std::nullopt;
  std::vector<SourceMap> maps = releaseMaps(report.project_id, report.release);
  if (maps.empty()) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value ctx = boost::json::parse(report.context.text, ec);
  if (ec || !ctx.is_object()) return std::nullopt;
  const boost::json::value* errors = ctx.as_object().if_contains("errors");
  if (!errors || !errors->is_array()) return std::nullopt;
  ReportResolution out;
  const boost::json::array& list = errors->as_array();
  // Keys are positions in the full list, so skipped entries leave gaps: if entry 0 has no stack
  // and entry 1 resolves, the only key is "1".
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) continue;
    const boost::json::value* stack = list[i].as_object().if_contains("stack");
    if (!stack || !stack->is_string()) continue;
    if (auto frames = resolveStack(maps, std::string_view(stack->as_string())))
      out.emplace(std::to_string(i), std::move(*frames));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The resolver owns copies of maps and frames but holds a plain pointer to this object, which must
// outlive it.
fingerprint::FrameResolver Symbolicator::frameResolver(std::vector<SourceMap> maps,
                                                       std::vector<Frame> frames) {
  return [this, maps = std::move(maps),
          frames = std::move(frames)](const Frame& f) -> std::optional<Frame> {
    auto hit = lookupFrame(maps, f);
    if (!hit) return std::nullopt;
    std::string func = f.func;
    // Finds the first frame equal to f and takes the name from the one after it, as resolveStack
    // does. If f is the last frame or not in the list, its own function name stays.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      if (!(frames[i] == f)) continue;
      if (auto caller = lookupFrame(maps, frames[i + 1]); caller && !caller->pos.name.empty())
        func = caller->pos.name;
      break;
    }
    return Frame{func, hit->pos.source, hit->pos.line, hit->pos.col};
  };
}

}  // namespace tvn
