/*
 * Parses, orders and prints semantic versions. parse_version removes the build metadata at the
 * first plus, then the pre-release at the first dash in what remains, and then reads exactly three
 * dot-separated numbers. Every failure is one error line quoting the whole input. compare orders
 * by the three numbers and then by the pre-release identifiers, and to_text rebuilds the text from
 * the parsed parts.
 */
#include "platform/semver/semver.h"

#include <algorithm>
#include <limits>

namespace plovix::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// The input as it appears in an error: quoted, with control bytes escaped to keep one line.
std::string quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Control bytes become \x and two hex digits, so a line feed shows as \x0a; bytes from 0x80 up
    // pass through unchanged.
    if (u < 0x20 || u == 0x7F) {
      out.append("\\x");
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what,
                                   std::string_view whole) {
  if (part.empty()) return make_error("invalid version " + quoted(whole) + ": empty " + std::string(what));
  if (!all_digits(part))
    return make_error("invalid version " + quoted(whole) + ": " + std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0')
    return make_error("invalid version " + quoted(whole) + ": leading zero in " + std::string(what));
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : part) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: value * 10 + digit fits only when value is at most (max - digit)
    // / 10. With max 18446744073709551615, "18446744073709551616" fails at its last digit.
    if (value > (max - digit) / 10)
      return make_error("invalid version " + quoted(whole) + ": " + std::string(what) + " is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Splits dot-separated identifiers; `numeric_rule` forbids leading zeros in all-digit ones.
Result<std::vector<std::string>> parse_identifiers(std::string_view part, std::string_view what,
                                                   bool numeric_rule, std::string_view whole) {
  std::vector<std::string> out;
  // An empty part, or a leading, trailing or doubled dot, yields an empty identifier and an error;
  // build identifiers get no leading-zero rule.
  while (true) {
    auto dot = part.find('.');
    auto id = part.substr(0, dot);
    if (id.empty())
      return make_error("invalid version " + quoted(whole) + ": empty " + std::string(what) + " identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return make_error("invalid version " + quoted(whole) + ": invalid character in " + std::string(what));
    if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id))
      return make_error("invalid version " + quoted(whole) + ": leading zero in " + std::string(what) +
                        " identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    part.remove_prefix(dot + 1);
  }
  return out;
}

// Numeric identifiers carry no leading zeros, so length then text gives numeric order
// without any limit on their size.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  // Numeric identifiers rank below alphanumeric ones, and two non-numeric ones compare by bytes,
  // so "Beta" comes before "alpha".
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;

  // The plus is found first because build metadata may contain dashes: in "1.0.0+x-1" the dash
  // belongs to the build.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), "build", false, text);
    if (!build) return tl::unexpected(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release", true, text);
    if (!pre) return tl::unexpected(pre.error());
    v.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }

  std::string_view names[] = {"major version", "minor version", "patch version"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos))
      return make_error("invalid version " + quoted(text) + ": expected major.minor.patch");
    auto n = parse_number(rest.substr(0, dot), names[i], text);
    if (!n) return tl::unexpected(n.error());
    *fields[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same numbers.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  // When one list is a prefix of the other, the longer one ranks higher: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  return a.pre_release.size() <=> b.pre_release.size();
}

// Any text that parse_version accepts comes back unchanged, since accepted numbers carry no
// leading zeros and identifiers are kept as written.
std::string to_text(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  // Writes the lead before the first identifier and a dot before each later one; an empty list
  // adds nothing.
  auto append = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out.push_back(i == 0 ? lead : '.');
      out.append(ids[i]);
    }
  };
  append('-', v.pre_release);
  append('+', v.build);
  return out;
}

}  // namespace plovix::semver
