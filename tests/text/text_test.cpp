/*
 * Table-driven tests for the UTF-8 text helpers, where each Case pairs an input with the expected
 * output and a reason that is printed on failure. They pin down trimming by Unicode White_Space,
 * root-locale full lower-casing, byte-wise prefix and suffix checks, strict UTF-8 validation,
 * quoting into a script string literal, and reading environment variables that must hold valid
 * UTF-8. Ill-formed bytes recur across the tables to fix what each helper does with them: keep,
 * pass through, reject or replace with U+FFFD.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace plovix::text {
namespace {

struct Case {
  std::string input;
  std::string expected;
  // Printed with a failing expectation, so the broken row can be identified within its loop.
  const char* why;
};

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const Case cases[] = {
      {"", "", "empty"},
      {"  \t\n\v\f\r", "", "only ASCII white space"},
      {" a b ", "a b", "inner space kept"},
      {"\u00a0x\u00a0", "x", "no-break space"},
      {"\u3000x\u2003\u2029", "x", "ideographic space, em space, paragraph separator"},
      {"\u0085x\u1680", "x", "next line and ogham space mark"},
      {"\u200bx\u200b", "\u200bx\u200b", "zero-width space is not White_Space"},
      {"\ufeffx", "\ufeffx", "byte-order mark is not White_Space"},
      {"\u00e9 ", "\u00e9", "multi-byte character before trailing space"},
      {" \u2003", "", "white space only, mixed widths"},
      {" \xff ", "\xff", "ill-formed bytes are kept and stop the trim"},
      {"\xe2\x80 ", "\xe2\x80", "truncated sequence before trailing space"},
  };
  // Trimming stops at the first byte that does not begin a White_Space character, so ill-formed or
  // truncated bytes stay in place and end the trim.
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.input), c.expected) << c.why;
}

TEST(TrimTrailingChar, RemovesEveryTrailingCopy) {
  EXPECT_EQ(trim_trailing_char("plovix.com...", '.'), "plovix.com");
  EXPECT_EQ(trim_trailing_char(".a.b.", '.'), ".a.b");
  // Text made only of the trimmed character becomes empty.
  EXPECT_EQ(trim_trailing_char("....", '.'), "");
  EXPECT_EQ(trim_trailing_char("", '.'), "");
}

TEST(ToLowerUnicode, FullRootLocaleLowerCasing) {
  const Case cases[] = {
      {"PLOVIX.COM", "plovix.com", "ASCII"},
      {"already lower 123", "already lower 123", "unchanged"},
      {"\u00c9COLE", "\u00e9cole", "Latin-1"},
      {"\u0130", "i\u0307", "dotted capital I grows to two code points (full mapping)"},
      {"I", "i", "root locale, not Turkish: dotless i is not produced"},
      {"\u212a", "k", "Kelvin sign"},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "final sigma"},
      {"\uff30\uff2c", "\uff50\uff4c", "full-width letters"},
      {"\U00010400", "\U00010428", "supplementary plane (Deseret)"},
      {"\xff" "ABC", "\xff" "abc", "ill-formed bytes pass through unchanged"},
      {"", "", "empty"},
  };
  // The rows include mappings that change byte length or depend on context, such as final sigma,
  // so the output size cannot simply equal the input size.
  for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.input), c.expected) << c.why;
}

TEST(ToLowerUnicode, LongTextThatGrowsIsNotCutShort) {
  std::string input, expected;
  // 1000 copies grow from 2000 bytes to 3000, so output sized from the input length alone would
  // come out too short.
  for (int i = 0; i < 1000; ++i) {
    input += "\u0130";  // 2 bytes in, 3 bytes out
    expected += "i\u0307";
  }
  EXPECT_EQ(to_lower_unicode(input), expected);
}

TEST(PrefixSuffix, AreByteWise) {
  EXPECT_TRUE(ends_with_text("app.plovix.com", ".plovix.com"));
  EXPECT_TRUE(ends_with_text("x", ""));
  EXPECT_FALSE(ends_with_text("plovix.com", ".plovix.com")) << "suffix longer than the text";
  // Matching is byte for byte, so a difference only in letter case is a mismatch.
  EXPECT_FALSE(ends_with_text("app.PLOVIX.com", ".plovix.com")) << "no case folding";
  EXPECT_TRUE(starts_with_text("https://a", "https:"));
  EXPECT_FALSE(starts_with_text("http", "https"));
  // The text é is the two bytes C3 A9, so it does not start with the byte for 'e'.
  EXPECT_FALSE(starts_with_text("\u00e9", "e")) << "no normalisation";
}

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEveryIllFormedKind) {
  struct Utf8Case {
    std::string bytes;
    bool valid;
    const char* why;
  };
  const Utf8Case cases[] = {
      {"", true, "empty"},
      {"plain ascii", true, "ASCII"},
      {"\xc2\x80", true, "U+0080, smallest two-byte"},
      {"\xdf\xbf", true, "U+07FF"},
      {"\xe0\xa0\x80", true, "U+0800, smallest three-byte"},
      {"\xed\x9f\xbf", true, "U+D7FF, last before the surrogates"},
      {"\xee\x80\x80", true, "U+E000, first after the surrogates"},
      {"\xef\xbf\xbf", true, "U+FFFF"},
      {"\xf0\x90\x80\x80", true, "U+10000, smallest four-byte"},
      {"\xf4\x8f\xbf\xbf", true, "U+10FFFF, the last code point"},
      {"\x80", false, "lone continuation byte"},
      {"\xc0\xaf", false, "overlong '/' in two bytes"},
      {"\xc1\xbf", false, "overlong in two bytes"},
      {"\xe0\x80\xaf", false, "overlong '/' in three bytes"},
      {"\xe0\x9f\xbf", false, "overlong U+07FF in three bytes"},
      {"\xf0\x80\x80\xaf", false, "overlong in four bytes"},
      {"\xf0\x8f\xbf\xbf", false, "overlong U+FFFF in four bytes"},
      {"\xed\xa0\x80", false, "high surrogate U+D800"},
      {"\xed\xbf\xbf", false, "low surrogate U+DFFF"},
      {"\xed\xa0\xbd\xed\xb2\xa9", false, "surrogate pair in CESU-8 form"},
      {"\xf4\x90\x80\x80", false, "U+110000, above the last code point"},
      {"\xf5\x80\x80\x80", false, "F5 lead byte"},
      {"\xff", false, "FF byte"},
      {"\xc3", false, "truncated two-byte"},
      {"a\xe2\x82", false, "truncated three-byte at the end"},
      {"\xe2\x28\xa1", false, "bad second byte"},
      {"\xe2\x82\x28", false, "bad third byte"},
      {"\xf0\x9f\x92", false, "truncated four-byte"},
      {"\xf0\x9f\x92\x28", false, "bad fourth byte"},
  };
  // Valid rows mark the edges of each encoding length and of the surrogate gap, and the invalid
  // rows test just past those edges.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.why;
}

TEST(QuoteTextLiteral, EscapesOnlyWhatAScriptLiteralNeeds) {
  const Case cases[] = {
      {"", R"("")", "empty"},
      {"it's <b>&amp;</b> `x` ${y}", R"("it's <b>&amp;</b> `x` ${y}")",
       "single quotes and markup stay"},
      {"say \"hi\"", R"("say \"hi\"")", "double quote"},
      {"C:\\dir\\", R"("C:\\dir\\")", "backslashes, one at the end"},
      {"a\nb\rc\td", R"("a\nb\rc\td")", "line feed, carriage return, tab"},
      {std::string("a\0b", 3), R"("a\0b")", "NUL"},
      {std::string("\0" "7", 2), R"("\u{0}7")", "NUL before a digit would read as an octal escape"},
      {std::string("x\0", 2), R"("x\0")", "NUL at the end"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1F}\u{7F}")", "other C0 controls and DEL"},
      {"\u0085\u009f", R"("\u{85}\u{9F}")", "C1 controls"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")", "line and paragraph separators"},
      {"\u200b\u200e\ufeff\u00ad", R"("\u{200B}\u{200E}\u{FEFF}\u{AD}")", "format characters"},
      {"\ue000\U0010fffd", R"("\u{E000}\u{10FFFD}")", "private use"},
      {"\u0378\U000e0080\U0010ffff", R"("\u{378}\u{E0080}\u{10FFFF}")", "unassigned"},
      {"caf\u00e9 \u65e5\u672c \U0001f600 \u00a0", "\"caf\u00e9 \u65e5\u672c \U0001f600 \u00a0\"",
       "letters, emoji and no-break space are printable"},
      {"\xff" "a\xe2\x82", R"("\u{FFFD}a\u{FFFD}")", "ill-formed bytes become U+FFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text_literal(c.input), c.expected) << c.why;
}

TEST(ReadEnvText, GivesSetValidValuesOnly) {
  const char* name = "PLOVIX_TEXT_TEST_VARIABLE";
  unsetenv(name);
  EXPECT_EQ(read_env_text(name), std::nullopt) << "unset";

  ASSERT_EQ(setenv(name, "", 1), 0);
  // An empty value still counts as set, so it is distinguished from nullopt.
  EXPECT_EQ(read_env_text(name), std::string()) << "set but empty is still set";

  ASSERT_EQ(setenv(name, " https://caf\u00e9.example/ ", 1), 0);
  EXPECT_EQ(read_env_text(name), std::string(" https://caf\u00e9.example/ ")) << "not trimmed";

  ASSERT_EQ(setenv(name, "https://a.example/\xed\xa0\x80", 1), 0);
  // An encoded surrogate is not valid UTF-8, so the whole value is treated as unset.
  EXPECT_EQ(read_env_text(name), std::nullopt) << "a surrogate counts as unset";

  ASSERT_EQ(setenv(name, "\xc0\xaf", 1), 0);
  EXPECT_EQ(read_env_text(name), std::nullopt) << "an overlong form counts as unset";
  // Removes the variable so later tests in the same process do not see it.
  unsetenv(name);
}

}  // namespace
}  // namespace plovix::text
