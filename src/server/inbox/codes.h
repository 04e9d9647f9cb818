#pragma once
// Codes of the inbox routes; limits named in messages travel in params as "max".
#include <cstdint>
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

inline constexpr std::int64_t kBulkMax = 500;
inline constexpr std::int64_t kReplyMaxChars = 5000;
inline constexpr std::int64_t kQueryMaxChars = 200;

apierr::Error filterInvalid(std::string_view param);  // 400, names the parameter
extern const apierr::Error bulkCount;                 // 400 report.bulkInvalid
extern const apierr::Error bulkBadID;                 // 400 report.bulkInvalid
extern const apierr::Error bulkAction;                // 400 report.bulkInvalid
extern const apierr::Error replyTooLong;              // 400

}  // namespace tvn::errs
