#pragma once
// Results as values: a value or the error text that explains why there is none.
#include <utility>

#include <tl/expected.hpp>

// Unwraps a tl::expected or returns its error from the enclosing function.
#define FERROW_TRY(name, expr)                                                 \
  auto name##_result = (expr);                                                 \
  if (!name##_result) return tl::unexpected(std::move(name##_result).error()); \
  auto name = std::move(*name##_result)
