/*
 * Turns the JSON text of a source map into a Map, or into an error that tells an index map from
 * text that is no usable map. The reader fills a RawMap, whose lists then move into the Map with
 * the root joined to each source. The mappings are decoded last, while the buffers they may point
 * into are still alive.
 */
#include "sourcemap/errors.h"
#include "sourcemap/map.h"
#include "sourcemap/raw.h"

namespace tvn::sourcemap {
namespace {

// Some servers put this before JSON so that it cannot run as a script.
constexpr std::string_view kGuard = ")]}'";

std::string_view withRoot(Texts& texts, std::string_view root, std::string_view source) {
  if (root.empty() || source.find("://") != std::string_view::npos || source.starts_with('/'))
    return source;
  // One slash goes, so "src/" and "src" both turn "a.js" into "src/a.js".
  if (root.ends_with('/')) root.remove_suffix(1);
  std::string joined;
  joined.reserve(root.size() + 1 + source.size());
  joined.append(root).append(1, '/').append(source);
  return texts.add(joined);
}

std::size_t estimate(const Map& m) {
  std::size_t size = 48 * m.SegmentCount() + 24 * m.LineCount();
  for (const auto& c : m.SourcesContent())
    if (c) size += c->size();
  for (std::string_view s : m.Sources()) size += s.size();
  for (std::string_view n : m.Names()) size += n.size();
  return size;
}

}  // namespace

Result<Map> Parse(std::string_view data) {
  if (data.size() > 3 && data.starts_with(kGuard)) data.remove_prefix(kGuard.size());

  Map m;
  RawMap raw;
  if (!readRaw(data, m.texts_, raw)) return Fail(NotSourceMap());
  // Tested before the required members, so that a map with sections gets its own error even
  // without mappings.
  if (raw.sections > 0) return Fail(IndexMap());
  if (raw.version != 3 || !raw.mappings || !raw.sources) return Fail(NotSourceMap());

  m.sources_ = std::move(*raw.sources);
  for (std::string_view& s : m.sources_) s = withRoot(m.texts_, raw.source_root, s);
  m.file_ = raw.file;
  m.names_ = std::move(raw.names);
  m.contents_ = std::move(raw.sources_content);
  m.mappings_ = TRY(decodeMappings(*raw.mappings));
  m.size_ = estimate(m);
  return m;
}

}  // namespace tvn::sourcemap
