#include "platform/text/text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/common/utf8.h"

namespace plovix::text {

namespace {

// The code point starting at `i`, or -1 for an ill-formed sequence; advances `i`.
UChar32 next_code_point(std::string_view text, std::int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i,
          static_cast<std::int32_t>(text.size()), c);
  return c;
}

// The code point ending at `end`, or -1 for an ill-formed sequence; moves `end` back.
UChar32 previous_code_point(std::string_view text, std::int32_t& end) {
  UChar32 c;
  U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, end, c);
  return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string trim_whitespace(std::string_view text) {
  std::int32_t begin = 0;
  while (begin < static_cast<std::int32_t>(text.size())) {
    std::int32_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (end > begin) {
    std::int32_t previous = end;
    if (!is_white_space(previous_code_point(text, previous))) break;
    end = previous;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string_view trim_trailing_char(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string to_lower_unicode(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is the root locale: no language-specific rules.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return std::string(text);
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out(text.size(), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const std::int32_t needed = ucasemap_utf8ToLower(
        map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(needed), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(needed));
    return out;
  }
  return std::string(text);
}

bool starts_with_text(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool ends_with_text(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

namespace {

// "Non-printable" is ICU's general category C (Cc control, Cf format, Cs surrogate, Co private
// use, Cn unassigned) together with Zl and Zp, the line and paragraph separators, which some
// script engines take as line ends inside a literal. Spaces (Zs) print and stay as they are.
bool is_non_printable(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_C_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

void append_code_point_escape(std::string& out, UChar32 c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char hex[8];
  int n = 0;
  do {
    hex[n++] = digits[c & 0xf];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (n > 0) out.push_back(hex[--n]);
  out.push_back('}');
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string quote_text_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const int step = utf8::step(text, i);
    if (step < 0) {
      append_code_point_escape(out, 0xFFFD);
      i += static_cast<std::size_t>(-step);
      continue;
    }
    const char c = text[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0':
        // "\0" before a digit would be read as a legacy octal escape (or refused in strict code).
        if (i + 1 < text.size() && is_ascii_digit(text[i + 1])) {
          out += "\\u{0}";
        } else {
          out += "\\0";
        }
        break;
      default: {
        std::int32_t at = static_cast<std::int32_t>(i);
        const UChar32 code_point = next_code_point(text, at);
        if (is_non_printable(code_point)) {
          append_code_point_escape(out, code_point);
        } else {
          out.append(text.substr(i, static_cast<std::size_t>(step)));
        }
      }
    }
    i += static_cast<std::size_t>(step);
  }
  out.push_back('"');
  return out;
}

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }

std::optional<std::string> read_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace plovix::text
