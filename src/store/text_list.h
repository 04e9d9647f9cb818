#pragma once
// Lists of texts that a column keeps as a JSON array (task steps and
// audience, a known issue's address patterns).
#include <string>
#include <string_view>
#include <vector>

namespace tvn::store {

// The texts of a stored JSON array; null, damage or any other shape reads as
// no texts, so one bad row never fails a whole list.
std::vector<std::string> readTextList(std::string_view stored);

}  // namespace tvn::store
