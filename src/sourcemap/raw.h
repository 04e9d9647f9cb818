#pragma once
// The JSON members of a source map, read in one pass without a document tree:
// texts go straight into the map's Texts, unknown members are skipped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sourcemap/texts.h"

namespace tvn::sourcemap {

struct RawMap {
  std::int64_t version = 0;
  std::string_view file;
  std::string source_root;
  std::optional<std::vector<std::string_view>> sources;  // nullopt when missing or null
  std::vector<std::optional<std::string_view>> sources_content;
  std::vector<std::string_view> names;
  std::optional<std::string_view> mappings;  // nullopt when missing or null
  std::string mappings_buf;                  // backs `mappings` when it had escapes
  std::size_t sections = 0;
};

// Fills raw from the JSON text (which must be one object and nothing else, apart
// from white space). False when the text is not JSON or a known member has the
// wrong type. Member names match without regard to case; of repeated members the
// last counts. Invalid UTF-8 and lone surrogate escapes in strings become U+FFFD.
// raw must not move while `mappings` is in use.
bool readRaw(std::string_view json, Texts& texts, RawMap& raw);

}  // namespace tvn::sourcemap
