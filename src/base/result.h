#pragma once
// Errors are values: Result<T> carries a T or an apierr::Error. TRY propagates.
#include <expected>

#include "apierr/error.h"

namespace tvn {

template <typename T>
using Result = std::expected<T, apierr::Error>;

inline std::unexpected<apierr::Error> Fail(apierr::Error e) {
  return std::unexpected(std::move(e));
}

}  // namespace tvn

// Yields the value of a Result or returns its error from the enclosing function.
// __extension__ keeps -Wpedantic quiet about the statement expression.
#define TRY(expr)                                                   \
  __extension__({                                                   \
    auto&& tvn_r_ = (expr);                                         \
    if (!tvn_r_) return std::unexpected(std::move(tvn_r_).error()); \
    std::move(tvn_r_).value();                                      \
  })
