#pragma once
// What the mail worker and the known-issue unsubscribe page read and write of
// an "Affects me too" entry. Free functions on the store's connection, so they
// need no place in the composed Store.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "store/core.h"

namespace tvn {

struct AffectedMail {
  std::int64_t id = 0;
  std::int64_t ticket_id = 0;
  std::int64_t project_id = 0;
  std::string project_name;
  std::string title;  // the ticket's public title
  std::string email;
  std::string lang;
  // The entry's own flag, or its address (ASCII-folded) among the project's opt-outs.
  bool opted_out = false;
};

// errs::notFound when the entry is gone.
[[nodiscard]] Result<AffectedMail> getAffectedMail(StoreCore& store, std::int64_t id);
// Sets the entry's opt-out flag; with all, also opts its address out of every
// mail of the project. errs::notFound when the entry is gone.
[[nodiscard]] Result<void> optOutAffected(StoreCore& store, std::int64_t id, bool all);

}  // namespace tvn
