#pragma once
// The deletion log: one entry per project and deleting action, kept after the
// project itself is gone.
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "store/db.h"

namespace tvn::store {

// Writes one entry on conn (the handle or an open transaction); a count of 0
// writes nothing.
[[nodiscard]] Result<void> logDeletion(Conn& conn, std::int64_t projectID,
                                       std::string_view projectName, std::int64_t count,
                                       std::string_view reason, std::string_view deletedBy,
                                       std::int64_t at);

}  // namespace tvn::store
