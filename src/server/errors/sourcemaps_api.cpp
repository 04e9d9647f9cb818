// The source-map routes: upload per release, listing by release, deletion.
// An upload parses each map once to check it and keeps of it only what the
// row needs, its packed bytes and its index file in temporary files, so memory
// holds one map at a time whatever the number of files.
#include <boost/describe.hpp>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/utf8.h"
#include "http/multipart.h"
#include "server/core/error_files.h"
#include "server/core/errors.h"
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/errors/codes.h"
#include "server/errors/errors_api.h"
#include "server/errors/gzip.h"
#include "server/intake/upload.h"
#include "sourcemap/errors.h"
#include "sourcemap/map.h"
#include "store/errors/map_names.h"

namespace tvn {
using namespace server;

namespace {

struct ListAnswer {
  std::int64_t keep = 0;
  std::vector<SourcemapRelease> releases;
};
BOOST_DESCRIBE_STRUCT(ListAnswer, (), (keep, releases))

struct UploadAnswer {
  std::vector<SourceMap> maps;
  std::int64_t pruned = 0;
  std::string release;
};
BOOST_DESCRIBE_STRUCT(UploadAnswer, (), (maps, pruned, release))

struct DeleteAnswer {
  std::int64_t deleted = 0;
};
BOOST_DESCRIBE_STRUCT(DeleteAnswer, (), (deleted))

// One accepted file: its row fields, its packed bytes on disk and, unless it
// could not be written, its index file.
struct Accepted {
  SourceMap row;
  TempFile packed;
  std::optional<TempFile> index;
};

// The index file of a map whose packed bytes are written: lookups map it
// instead of parsing the map again. None (logged) when it cannot be written;
// the first lookup then writes it.
std::optional<TempFile> indexUpload(const sourcemap::Map& map, const TempFile& packed) {
  const auto key = mapFileKey(packed.path());
  auto index = TempFile::create(packed.path().parent_path(), kMapIndexTempPrefix);
  if (!key || !index) return std::nullopt;
  if (auto saved = sourcemap::saveIndex(map, *key, *index); !saved) {
    log::printf("sourcemaps: index: {}", saved.error().text());
    return std::nullopt;
  }
  return std::move(*index);
}

std::string firstQuery(const http::Request& r, std::string_view name) { return r.query(name); }

}  // namespace

void ErrorsApi::listSourcemaps(http::Response& w, const http::Request& r) {
  auto p = projects_.projectForTasks(w, r);
  if (!p) return;
  auto releases = store_.SourcemapReleases(p->id);
  if (!releases) return storeErr(w, releases.error());
  writeJSON(w, 200, ListAnswer{p->sourcemap_keep, std::move(*releases)});
}

void ErrorsApi::uploadSourcemaps(http::Response& w, const http::Request& r) {
  auto p = projects_.projectForTasks(w, r);
  if (!p) return;
  auto boundary = formBoundary(w, r, errs::kMapUploadMaxBytes);
  if (!boundary) return;

  std::string release(utf8::trimSpace(firstQuery(r, "release")));
  std::string prefix(utf8::trimSpace(firstQuery(r, "prefix")));
  const std::filesystem::path dir = mapDir(cfg_.dataDir);
  auto internal = [&](const apierr::Error& e) {
    log::printf("sourcemaps: {}", e.text());
    writeError(w, 500, errs::internalError);
  };

  std::vector<Accepted> files;
  http::MultipartReader parts(*r.body, *boundary);
  for (;;) {
    auto part = parts.next();
    if (!part) return writeError(w, 413, errs::mapUploadTooLarge);
    if (!*part) break;
    const std::string& name = (*part)->formName;
    if (name == "release" || name == "prefix") {
      std::string text;
      if (!parts.readPart(text, name == "release" ? 300 : 500))
        return writeError(w, 413, errs::mapUploadTooLarge);
      (name == "release" ? release : prefix) = std::string(utf8::trimSpace(text));
      continue;
    }
    if (name != "file") continue;
    if (files.size() >= static_cast<std::size_t>(errs::kMapFilesMax))
      return writeError(w, 400, errs::mapTooMany);
    std::string data;
    if (!parts.readPart(data, errs::kMapFileMaxBytes + 1) ||
        data.size() > static_cast<std::size_t>(errs::kMapFileMaxBytes))
      return writeError(w, 413, errs::mapTooLarge);
    if (data.size() > 2 && data[0] == '\x1f' && data[1] == '\x8b') {
      auto unpacked = gunzipLimited(data, errs::kMapTextMaxBytes + 1);
      if (!unpacked) return writeError(w, 400, errs::mapInvalid);
      data = std::move(*unpacked);
    }
    if (data.size() > static_cast<std::size_t>(errs::kMapTextMaxBytes))
      return writeError(w, 413, errs::mapTooLarge);

    SourceMap row;
    std::string mapName = (*part)->fileName;
    auto parsed = sourcemap::Parse(data);
    if (!parsed)
      return writeError(w, 400,
                        apierr::Is(parsed.error(), sourcemap::IndexMap())
                            ? errs::mapIndexUnsupported
                            : errs::mapInvalid);
    row.sources = static_cast<std::int64_t>(parsed->Sources().size());
    for (const auto& content : parsed->SourcesContent())
      if (content) row.has_content = true;
    if (mapName.empty()) mapName = std::string(parsed->File());
    if (!mapName.empty() && !prefix.empty() && mapName.find('/') == std::string::npos) {
      std::string pre = prefix;
      if (pre.ends_with('/')) pre.pop_back();
      mapName = pre + "/" + mapName;
    }
    auto cleaned = CleanMapName(mapName);
    if (!cleaned) return writeError(w, 400, errs::mapNameInvalid);
    row.name = std::move(*cleaned);
    row.size = static_cast<std::int64_t>(data.size());
    if (auto made = makePrivateDirs(dir); !made) return internal(made.error());
    auto packed = TempFile::create(dir, kMapUploadPrefix);
    if (!packed) return internal(packed.error());
    if (auto zipped = gzipInto(data, *packed); !zipped) return internal(zipped.error());
    std::string().swap(data);
    auto index = indexUpload(*parsed, *packed);
    { auto freed = std::move(*parsed); }  // the parse goes here; the rest is on disk
    files.push_back(Accepted{std::move(row), std::move(*packed), std::move(index)});
  }
  if (release.empty() || release.size() > 200) return writeError(w, 400, errs::mapReleaseRequired);
  if (files.empty()) return writeError(w, 400, errs::mapNoFiles);

  UploadAnswer answer;
  answer.release = release;
  const std::string author = actorOf(r).name;
  for (Accepted& a : files) {
    a.row.project_id = p->id;
    a.row.release = release;
    a.row.created_by = author;
    // The new file is in place before the row change commits and before the
    // old file goes; a failure rolls the change back and loses nothing.
    // The file is flushed to disk under a staging name first, so the store's
    // lock is held only for the rename.
    const std::filesystem::path staged = a.packed.path().string() + ".ready";
    if (auto flushed = a.packed.commit(staged); !flushed) return internal(flushed.error());
    std::optional<std::filesystem::path> stagedIndex;
    if (a.index) {
      stagedIndex = a.index->path().string() + ".ready";
      if (auto flushed = a.index->commit(*stagedIndex); !flushed) {
        log::printf("sourcemaps: index: {}", flushed.error().text());
        stagedIndex.reset();
      }
    }
    std::int64_t placed = 0;
    auto replaced = store_.SaveSourceMap(a.row, [&](std::int64_t id) -> Result<void> {
      std::error_code ec;
      // The index first: a map file is never in place beside a stale index
      // of an earlier map under the same id.
      if (stagedIndex) std::filesystem::rename(*stagedIndex, mapIndexFile(cfg_.dataDir, id), ec);
      if (ec) log::printf("sourcemaps: index: {}", ec.message());
      std::filesystem::rename(staged, mapFile(cfg_.dataDir, id), ec);
      if (ec) return Fail(apierr::Internal("sourcemap file: " + ec.message()));
      placed = id;
      return {};
    });
    if (!replaced) {
      std::error_code ec;
      std::filesystem::remove(placed > 0 ? mapFile(cfg_.dataDir, placed) : staged, ec);
      if (stagedIndex) std::filesystem::remove(*stagedIndex, ec);
      if (placed > 0) std::filesystem::remove(mapIndexFile(cfg_.dataDir, placed), ec);
      return internal(replaced.error());
    }
    if (*replaced > 0) {
      const std::int64_t old[] = {*replaced};
      core_.removeMapFiles(old);
      a.row.replaced = true;
    }
    answer.maps.push_back(a.row);
  }
  std::vector<std::int64_t> pruned;
  if (auto kept = store_.PruneSourcemaps(p->id, p->sourcemap_keep, &pruned); !kept)
    log::printf("sourcemap retention: {}", kept.error().text());
  core_.removeMapFiles(pruned);
  answer.pruned = static_cast<std::int64_t>(pruned.size());
  writeJSON(w, 201, answer);
}

void ErrorsApi::deleteSourcemaps(http::Response& w, const http::Request& r) {
  auto p = projects_.projectForTasks(w, r);
  if (!p) return;
  std::int64_t id = 0;
  const std::string idText = firstQuery(r, "id");
  if (std::from_chars(idText.data(), idText.data() + idText.size(), id).ec != std::errc{} || id < 0)
    id = 0;
  const std::string release = firstQuery(r, "release");
  if (id == 0 && release.empty()) return writeError(w, 400, errs::mapReleaseRequired);
  auto gone = store_.DeleteSourceMaps(p->id, release, id, "sourcemaps", actorOf(r).name);
  if (!gone) return storeErr(w, gone.error());
  core_.removeMapFiles(*gone);
  writeJSON(w, 200, DeleteAnswer{static_cast<std::int64_t>(gone->size())});
}

}  // namespace tvn
