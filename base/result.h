// Failure is a value: every fallible operation returns a Result, and TRY passes a failure up so
// that the successful path reads straight down.
#pragma once

#include <expected>
#include <utility>

#include "uefi/base_types.h"

template <typename T = void>
using Result = std::expected<T, EFI_STATUS>;

// The failure half of a Result: `return Failure(EFI_NOT_FOUND);`.
inline std::unexpected<EFI_STATUS> Failure(EFI_STATUS status) {
  return std::unexpected<EFI_STATUS>(status);
}

// A Result<void> as the status that a C interface returns.
inline EFI_STATUS StatusOf(const Result<>& result) {
  return result.has_value() ? EFI_SUCCESS : result.error();
}

// A status from a C interface as a Result<void>.
inline Result<> FromStatus(EFI_STATUS status) {
  if (EFI_ERROR(status)) return Failure(status);
  return {};
}

// Evaluates a Result; on failure returns its status from the enclosing function, otherwise
// yields the value, taken with `*` since it is known to be there (value() would check again and
// bring in a throw). Works for Result<void> too.
#define TRY(expression)                             \
  ({                                                \
    auto&& zera_try_result_ = (expression);         \
    if (!zera_try_result_.has_value()) [[unlikely]] \
      return ::Failure(zera_try_result_.error());   \
    *std::move(zera_try_result_);                   \
  })

// The same for a raw status from a C interface.
#define TRY_STATUS(expression)                        \
  ({                                                  \
    const EFI_STATUS zera_try_status_ = (expression); \
    if (EFI_ERROR(zera_try_status_)) [[unlikely]]     \
      return ::Failure(zera_try_status_);             \
  })
