#pragma once
// The records of error tracking: an occurrence as recorded, the input and
// outcome of recording it, and the stored source maps.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"
#include "store/reports/report.h"

namespace tvn {

// One kept example occurrence of an error group.
struct ErrorEvent {
  std::int64_t id = 0;
  std::int64_t group_id = 0;
  std::int64_t created_at = 0;
  std::string release;
  std::string message;
  std::string stack;
  std::string page_url;
  std::string page_title;
  std::string user_agent;
  std::int64_t viewport_width = 0;
  std::int64_t viewport_height = 0;
  std::string language;
  Identity identify;
  RawJSON request;  // empty for every kind but "request"
  RawJSON context;
  std::string replay;
  std::int64_t replay_start = 0;
  std::int64_t replay_end = 0;
  std::int64_t replay_size = 0;
};
BOOST_DESCRIBE_STRUCT(ErrorEvent, (),
                      (id, group_id, created_at, release, message, stack, page_url, page_title,
                       user_agent, viewport_width, viewport_height, language, identify, request,
                       context, replay, replay_start, replay_end, replay_size))
TVN_JSON_OMIT_EMPTY(ErrorEvent, request, context)

// What intake hands to RecordError.
struct ErrorRecord {
  std::int64_t project_id = 0;
  // One fingerprint, or the source-mapped one followed by the raw one.
  std::vector<std::string> fingerprints;
  bool resolved = false;  // the fingerprints were source-mapped
  std::string kind;
  std::string title;
  std::string culprit;
  std::string user_key;  // "" when no user is known
  ErrorEvent event;
};

struct RecordResult {
  std::int64_t group_id = 0;
  std::int64_t event_id = 0;
  bool created = false;              // the group is new
  bool regressed = false;            // a resolved group was reopened
  std::vector<std::int64_t> pruned;  // example occurrences deleted, newest first
};

// One uploaded source map.
struct SourceMap {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string release;
  std::string name;       // the cleaned path of the minified script
  std::int64_t size = 0;  // unpacked bytes
  std::int64_t sources = 0;
  bool has_content = false;
  std::string created_by;
  std::int64_t created_at = 0;
  bool replaced = false;  // set only in the upload's answer
};
BOOST_DESCRIBE_STRUCT(SourceMap, (),
                      (id, project_id, release, name, size, sources, has_content, created_by,
                       created_at, replaced))
TVN_JSON_OMIT_EMPTY(SourceMap, replaced)

// The maps of one release of a project.
struct SourcemapRelease {
  std::string release;
  std::int64_t size = 0;        // of all its maps
  std::int64_t updated_at = 0;  // upload time of its newest map
  std::vector<SourceMap> maps;  // newest first
};
BOOST_DESCRIBE_STRUCT(SourcemapRelease, (), (release, size, updated_at, maps))

}  // namespace tvn
