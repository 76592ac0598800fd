// Start-up checks whose failure ends the process.
#pragma once

#include <source_location>
#include <string>
#include <utility>

#include "platform/common/diagnostics.h"
#include "platform/common/result.h"

namespace plovix::config {

// The value of `result`, or a fatal "unexpected error: <text>" reported at `where`.
template <class T>
T expect_or_die(Result<T> result, std::source_location where = std::source_location::current()) {
  if (!result) fatal("unexpected error: " + result.error().text, where);
  return std::move(*result);
}

}  // namespace plovix::config
