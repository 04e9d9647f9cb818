#pragma once
// Error tracking: the public error endpoint of the widget, the source-map
// routes (upload, listing, deletion), the error groups' views, status and
// ticket changes, and the release routes of a project. Stacks resolve
// through the Core's Symbolicator, which the report view shares.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/admission.h"
#include "base/files.h"
#include "server/core/core.h"
#include "server/core/limiter.h"
#include "server/errors/release_maps.h"
#include "server/intake/intake_api.h"
#include "server/projects/projects_api.h"
#include "store/projects/project_settings.h"

namespace tvn {

// True when the occurrence is to be dropped by the options' ignore patterns
// (or is a bare "Script error." with nothing else to go on).
bool Ignored(const ErrorOptions& options, std::string_view message,
             const std::vector<std::string_view>& more);
// Scheme, "://" and host (with port) of an address; "" when it has no host.
std::string originOf(std::string_view address);

// Names of an upload's packed maps until they are stored.
inline constexpr std::string_view kMapUploadPrefix = ".upload-";

// One accepted map file: its row fields, its packed bytes on disk and, unless
// it could not be written, its index file.
struct AcceptedMap {
  SourceMap row;
  TempFile packed;
  std::optional<TempFile> index;
};

// A source-map upload as its parts gave it.
struct MapUpload {
  std::string release;
  std::string prefix;
  std::vector<AcceptedMap> files;
};

class ErrorsApi {
 public:
  ErrorsApi(Core& core, ProjectsApi& projects, IntakeApi& intake);
  ErrorsApi(const ErrorsApi&) = delete;
  ErrorsApi& operator=(const ErrorsApi&) = delete;

 private:
  void routes();
  void submitError(http::Response& w, const http::Request& r);
  void listSourcemaps(http::Response& w, const http::Request& r);
  void uploadSourcemaps(http::Response& w, const http::Request& r);
  // The phases of an upload; each answers a refusal itself and returns
  // false or nullopt. Reads every part, accepting each map file.
  bool readMapUpload(http::Response& w, const http::Request& r, const std::string& boundary,
                     MapUpload& upload);
  // Unpacks, checks and names one map, and writes its packed bytes and index.
  std::optional<AcceptedMap> acceptMap(http::Response& w, std::string data, std::string fileName,
                                       const std::string& prefix);
  // Puts one accepted map in place with its row.
  bool storeMap(http::Response& w, AcceptedMap& a);
  void deleteSourcemaps(http::Response& w, const http::Request& r);

  // Error groups: list, counts, release names, one group, its examples.
  void listErrors(http::Response& w, const http::Request& r);
  void errorCounts(http::Response& w, const http::Request& r);
  void errorReleases(http::Response& w, const http::Request& r);
  void getError(http::Response& w, const http::Request& r);
  void getErrorEvent(http::Response& w, const http::Request& r);
  void errorEventReplay(http::Response& w, const http::Request& r);
  void patchError(http::Response& w, const http::Request& r);
  void bulkErrors(http::Response& w, const http::Request& r);
  // The group named by {gid}; on nullopt the answer has been written.
  std::optional<ErrorGroup> groupFromPath(http::Response& w, const http::Request& r);
  // That group's example named by {eid}; on nullopt the answer has been written.
  std::optional<ErrorEvent> eventFromPath(http::Response& w, const http::Request& r);

  // Releases of a project: summaries, one release, a comparison, notes.
  void listReleases(http::Response& w, const http::Request& r);
  void releaseDetail(http::Response& w, const http::Request& r);
  void compareReleases(http::Response& w, const http::Request& r);
  void setReleaseNote(http::Response& w, const http::Request& r);

  friend struct ServerTestHook;  // tests fill the parsing budget
  Core& core_;
  ProjectsApi& projects_;
  IntakeApi& intake_;
  Store& store_;
  const Config& cfg_;
  ReportLimiter errSender_;
  ReportLimiter errProject_;
  ReportLimiter errGroup_;
  ReleaseMaps releaseMaps_{store_};
  // Memory for the maps that uploads parse at the same time, counted as a
  // multiple of each map's text (what parsing, packing and indexing take
  // together); a few uploads wait for room, the rest are answered busy.
  static constexpr std::int64_t kMapParseBytesPerByte = 5;
  static constexpr std::int64_t kMapParseBudget = std::int64_t(640) << 20;
  static constexpr auto kMapParseWait = std::chrono::seconds(10);
  Admission mapParsing_{kMapParseBudget, 64, 4};
};

}  // namespace tvn
