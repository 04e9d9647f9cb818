#include "server/errors/release_maps.h"

namespace tvn {

std::shared_ptr<const std::vector<SourceMap>> ReleaseMaps::get(const Project& project,
                                                               std::string_view release) {
  static const Maps kNone = std::make_shared<const std::vector<SourceMap>>();
  if (release.empty()) return kNone;
  // Neither part holds a NUL: keys are tokens and releases lose their control characters.
  std::string key = std::to_string(project.id);
  key += '\0';
  key += project.key;
  key += '\0';
  key += release;
  // Taken before the read: a change ending meanwhile leaves the entry stale
  // only under a generation that is no longer current.
  const std::uint64_t generation = store_.sourcemapsGeneration();
  {
    std::lock_guard lock(mu_);
    if (generation > generation_) {
      entries_.clear();
      generation_ = generation;
    }
    // A caller that took an older generation reads for itself.
    if (generation == generation_)
      if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  }
  auto read = store_.ReleaseSourceMaps(project.id, release);
  if (!read) return kNone;
  Maps maps = std::make_shared<const std::vector<SourceMap>>(std::move(*read));
  std::lock_guard lock(mu_);
  if (generation_ == generation) {
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(std::move(key), maps);
  }
  return maps;
}

}  // namespace tvn
