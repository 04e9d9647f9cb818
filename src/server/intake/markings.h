#pragma once
// The markings (frames, arrows, text labels) drawn over a report's screenshot.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>

#include "base/result.h"

namespace tvn {

// Checks the markings document as sent (null when absent). Gives nothing for
// no markings (null, or a document without shapes), else the stored form:
// members in alphabetical order, whole width and height, coordinates rounded
// to one decimal place. Every rule fails with "report.annotationsInvalid".
[[nodiscard]] Result<std::optional<boost::json::object>> cleanAnnotations(
    const boost::json::value& raw);

}  // namespace tvn
