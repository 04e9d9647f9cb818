#pragma once
// Dates as fields and filters carry them: ticket deadlines, a test task's first and last
// day, the inbox's from and to.
#include <cstddef>
#include <string_view>

namespace tvn {

// Whether s is a calendar date written YYYY-MM-DD (leap years counted).
bool isCalendarDate(std::string_view s);

}  // namespace tvn
