// Text helpers shared by the system code: Unicode trims and case, byte-wise tests, environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plovix::text {

// Removes leading and trailing Unicode White_Space from UTF-8 text.
std::string trim_whitespace(std::string_view text);
// Removes every trailing `c`.
std::string_view trim_trailing_char(std::string_view text, char c);
// Full Unicode lower-casing (root locale) of UTF-8 text.
std::string to_lower_unicode(std::string_view text);
bool starts_with_text(std::string_view text, std::string_view prefix);
bool ends_with_text(std::string_view text, std::string_view suffix);
// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> read_env_text(const char* name);

// A double-quoted script string literal that a script engine reads back as exactly `text`.
// Escapes '"' and '\', writes LF, CR, tab and NUL as \n, \r, \t, \0, and every other control
// or non-printable character as \u{hex}; everything else, single quotes included, stays as
// it is. Ill-formed UTF-8 comes out as \u{FFFD}, one for each replaced sequence.
std::string quote_text_literal(std::string_view text);

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace plovix::text
