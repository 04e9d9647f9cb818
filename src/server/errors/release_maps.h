#pragma once
// The maps of a project release as the error intake looks them up for every
// occurrence that names a release: kept in memory, so an occurrence does not
// wait for the store's lock (held by the batch being written) only to learn
// that its release has no maps. Everything kept is dropped once a map is saved
// or deleted; entries are keyed by the project's key as well as its id, since
// the id of a deleted project (whose maps go with it) can be handed out again.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/all/store.h"

namespace tvn {

class ReleaseMaps {
 public:
  // Entries kept at most; all are dropped when one more is needed.
  static constexpr std::size_t kMaxEntries = 4096;

  explicit ReleaseMaps(Store& store) : store_(store) {}

  // The maps of the release ordered by name, as the store has them now; none
  // for the empty release or on a store error (which is not kept).
  std::shared_ptr<const std::vector<SourceMap>> get(const Project& project,
                                                    std::string_view release);

 private:
  using Maps = std::shared_ptr<const std::vector<SourceMap>>;
  Store& store_;
  std::mutex mu_;
  std::uint64_t generation_ = 0;  // the store's map generation the entries were read at
  std::unordered_map<std::string, Maps> entries_;
};

}  // namespace tvn
