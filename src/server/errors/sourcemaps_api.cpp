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

void answerInternal(http::Response& w, const apierr::Error& e) {
  log::printf("sourcemaps: {}", e.text());
  writeError(w, 500, errs::internalError);
}

// The name a file is stored under: its part's file name, else the map's own
// "file", under the upload's prefix when it has no folder of its own.
std::string mapNameOf(std::string fileName, const sourcemap::Map& map, const std::string& prefix) {
  if (fileName.empty()) fileName = std::string(map.File());
  if (!fileName.empty() && !prefix.empty() && fileName.find('/') == std::string::npos) {
    std::string pre = prefix;
    if (pre.ends_with('/')) pre.pop_back();
    fileName = pre + "/" + fileName;
  }
  return fileName;
}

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
  MapUpload upload;
  upload.release = std::string(utf8::trimSpace(firstQuery(r, "release")));
  upload.prefix = std::string(utf8::trimSpace(firstQuery(r, "prefix")));
  if (!readMapUpload(w, r, *boundary, upload)) return;
  if (upload.release.empty() || upload.release.size() > 200)
    return writeError(w, 400, errs::mapReleaseRequired);
  if (upload.files.empty()) return writeError(w, 400, errs::mapNoFiles);

  UploadAnswer answer;
  answer.release = upload.release;
  const std::string author = actorOf(r).name;
  for (AcceptedMap& a : upload.files) {
    a.row.project_id = p->id;
    a.row.release = upload.release;
    a.row.created_by = author;
    if (!storeMap(w, a)) return;
    answer.maps.push_back(a.row);
  }
  std::vector<std::int64_t> pruned;
  if (auto kept = store_.PruneSourcemaps(p->id, p->sourcemap_keep, &pruned); !kept)
    log::printf("sourcemap retention: {}", kept.error().text());
  core_.removeMapFiles(pruned);
  answer.pruned = static_cast<std::int64_t>(pruned.size());
  writeJSON(w, 201, answer);
}

bool ErrorsApi::readMapUpload(http::Response& w, const http::Request& r,
                              const std::string& boundary, MapUpload& upload) {
  http::MultipartReader parts(*r.body, boundary);
  for (;;) {
    auto part = parts.next();
    if (!part) {
      writeError(w, 413, errs::mapUploadTooLarge);
      return false;
    }
    if (!*part) return true;
    const std::string& name = (*part)->formName;
    if (name == "release" || name == "prefix") {
      std::string text;
      if (!parts.readPart(text, name == "release" ? 300 : 500)) {
        writeError(w, 413, errs::mapUploadTooLarge);
        return false;
      }
      (name == "release" ? upload.release : upload.prefix) = std::string(utf8::trimSpace(text));
      continue;
    }
    if (name != "file") continue;
    if (upload.files.size() >= static_cast<std::size_t>(errs::kMapFilesMax)) {
      writeError(w, 400, errs::mapTooMany);
      return false;
    }
    std::string data;
    if (!parts.readPart(data, errs::kMapFileMaxBytes + 1) ||
        data.size() > static_cast<std::size_t>(errs::kMapFileMaxBytes)) {
      writeError(w, 413, errs::mapTooLarge);
      return false;
    }
    auto accepted = acceptMap(w, std::move(data), (*part)->fileName, upload.prefix);
    if (!accepted) return false;
    upload.files.push_back(std::move(*accepted));
  }
}

std::optional<AcceptedMap> ErrorsApi::acceptMap(http::Response& w, std::string data,
                                                std::string fileName, const std::string& prefix) {
  // Parsing takes several times the map's text: the uploads share one budget
  // for it. A packed map reserves what the largest text would take until its
  // real size is known.
  const bool packed = data.size() > 2 && data[0] == '\x1f' && data[1] == '\x8b';
  const std::int64_t text = packed ? errs::kMapTextMaxBytes : std::int64_t(data.size());
  auto room =
      mapParsing_.take(kMapParseBytesPerByte * text + std::int64_t(data.size()), kMapParseWait);
  if (!room) {
    writeError(w, 503, errs::mapBusy);
    return std::nullopt;
  }
  if (packed) {
    auto unpacked = gunzipLimited(data, errs::kMapTextMaxBytes + 1);
    if (!unpacked) {
      writeError(w, 400, errs::mapInvalid);
      return std::nullopt;
    }
    data = std::move(*unpacked);
    room->shrinkTo(kMapParseBytesPerByte * std::int64_t(data.size()));
  }
  if (data.size() > static_cast<std::size_t>(errs::kMapTextMaxBytes)) {
    writeError(w, 413, errs::mapTooLarge);
    return std::nullopt;
  }

  auto parsed = sourcemap::Parse(data);
  if (!parsed) {
    writeError(w, 400,
               apierr::Is(parsed.error(), sourcemap::IndexMap()) ? errs::mapIndexUnsupported
                                                                 : errs::mapInvalid);
    return std::nullopt;
  }
  SourceMap row;
  row.sources = static_cast<std::int64_t>(parsed->Sources().size());
  for (const auto& content : parsed->SourcesContent())
    if (content) row.has_content = true;
  auto cleaned = CleanMapName(mapNameOf(std::move(fileName), *parsed, prefix));
  if (!cleaned) {
    writeError(w, 400, errs::mapNameInvalid);
    return std::nullopt;
  }
  row.name = std::move(*cleaned);
  row.size = static_cast<std::int64_t>(data.size());

  const std::filesystem::path dir = mapDir(cfg_.dataDir);
  if (auto made = makePrivateDirs(dir); !made) {
    answerInternal(w, made.error());
    return std::nullopt;
  }
  auto file = TempFile::create(dir, kMapUploadPrefix);
  if (!file) {
    answerInternal(w, file.error());
    return std::nullopt;
  }
  if (auto zipped = gzipInto(data, *file); !zipped) {
    answerInternal(w, zipped.error());
    return std::nullopt;
  }
  std::string().swap(data);
  auto index = indexUpload(*parsed, *file);
  { auto freed = std::move(*parsed); }  // the parse goes here; the rest is on disk
  return AcceptedMap{std::move(row), std::move(*file), std::move(index)};
}

bool ErrorsApi::storeMap(http::Response& w, AcceptedMap& a) {
  // The new file is in place before the row change commits and before the
  // old file goes; a failure rolls the change back and loses nothing.
  // The file is flushed to disk under a staging name first, so the store's
  // lock is held only for the rename.
  const std::filesystem::path staged = a.packed.path().string() + ".ready";
  if (auto flushed = a.packed.commit(staged); !flushed) {
    answerInternal(w, flushed.error());
    return false;
  }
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
    answerInternal(w, replaced.error());
    return false;
  }
  if (*replaced > 0) {
    const std::int64_t old[] = {*replaced};
    core_.removeMapFiles(old);
    a.row.replaced = true;
  }
  return true;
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
