// Results of operations that can fail: a value or an Error with a one-line text.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace plovix {

struct Error {
  std::string text;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> make_error(std::string text) {
  return tl::unexpected<Error>(Error{std::move(text)});
}

}  // namespace plovix
