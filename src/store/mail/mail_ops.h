#pragma once
// The mail queue and its delivery log.
#include <cstdint>

#include "store/core.h"

namespace tvn {

class MailOps : public virtual StoreCore {
 public:
  // Removes mail-log entries no longer pending and older than maxAgeSeconds.
  [[nodiscard]] Result<void> PurgeMailLog(std::int64_t maxAgeSeconds);

 protected:
  MailOps() = default;
};

}  // namespace tvn
