// Semantic versions (semver.org 2.0.0): parse, precedence, text form.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/result.h"

namespace plovix::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // ignored by precedence
};

Result<Version> parse_version(std::string_view text);
// Precedence as semver.org defines it; build metadata is not looked at.
std::strong_ordering compare(const Version& a, const Version& b);
std::string to_text(const Version& v);

}  // namespace plovix::semver
