#pragma once
// The readable parts of a report or error occurrence: the UTC time line of its
// technical context, the request IDs with their log links, stack frames as
// lines, and the browser facts.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/symbolicator.h"
#include "store/reports/report.h"

namespace tvn::assistant {

// Where a frame lies in the original sources, with the lines around it.
struct OriginalPlace {
  std::string source;
  std::string name;
  std::int64_t line = 0;
  std::int64_t column = 0;
  std::int64_t snippetStart = 0;  // line number of snippet[0]
  std::vector<std::string> snippet;
};

// One stack frame for display: as parsed, and where it resolved to if it did.
struct FrameView {
  std::string function;
  std::string file;
  std::int64_t line = 0;
  std::int64_t column = 0;
  std::optional<OriginalPlace> original;
};

// The symbolicator's display frames as the tools show them.
std::vector<FrameView> frameViews(const std::vector<DisplayFrame>& frames);

// One text per frame, or an object with the frame and its code when code is
// true and the place has a snippet; empty for no frames.
boost::json::array formatFrames(const std::vector<FrameView>& frames, bool code);

// One captured error of a context: its time, kind, message, place and stack
// (resolved frames when there are any, else the stored stack).
boost::json::object errorEntry(const std::vector<FrameView>& frames, bool code,
                               const boost::json::object& entry);

struct Timeline {
  boost::json::array lines;       // the latest `max` lines, oldest first
  boost::json::array requestIDs;  // every request ID, steps before requests
};

// The context's steps, requests, errors and (when console) console lines as
// UTC lines; context is the stored context object.
Timeline timeline(bool console, std::string_view logLink, std::size_t max,
                  const boost::json::object& context);

// The log link with each "{id}" replaced by the query-escaped request ID.
std::string logURL(std::string_view logLink, std::string_view rid);

boost::json::object ridEntry(std::string_view id, std::string_view header, std::string_view request,
                             std::int64_t status, std::string_view logURL, std::int64_t atMs);

// User agent, viewport, screen, language and time zone, each when known.
boost::json::object environment(const Report& report);

// The stored context as an object; empty when there is none or it is not an
// object of valid JSON.
boost::json::object parseContext(std::string_view text);

}  // namespace tvn::assistant
