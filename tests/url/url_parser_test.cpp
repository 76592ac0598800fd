// Behaviour of ParsedUrl that the shared conformance data does not show: absent versus empty
// components, offsets after relative resolution, ill-formed UTF-8, errors and ownership.
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace {

using plovix::url::ParsedUrl;
using plovix::url::parse_url;

ParsedUrl must_parse(std::string_view input) {
  auto parsed = parse_url(input);
  EXPECT_TRUE(parsed) << input << ": " << (parsed ? "" : parsed.error().text);
  return parsed ? *parsed : ParsedUrl();
}

// The web-platform-tests fields fold "no query" and "empty query" into one "search" value.
TEST(ParsedUrl, TellsAbsentFromEmptyComponents) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: no host
    const char* query;
    const char* fragment;
  } cases[] = {
      {"http://h/", "h", nullptr, nullptr},
      {"http://h/?", "h", "", nullptr},
      {"http://h/#", "h", nullptr, ""},
      {"http://h/?#", "h", "", ""},
      {"http://h/?a#b", "h", "a", "b"},
      {"sc:/p", nullptr, nullptr, nullptr},  // non-special, no authority
      {"sc://", "", nullptr, nullptr},       // empty opaque host
      {"file:///p", "", nullptr, nullptr},   // file addresses always have a host
      {"mailto:a@b?", nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const ParsedUrl url = must_parse(c.input);
    EXPECT_EQ(url.host(), c.host ? std::optional<std::string_view>(c.host) : std::nullopt);
    EXPECT_EQ(url.query(), c.query ? std::optional<std::string_view>(c.query) : std::nullopt);
    EXPECT_EQ(url.fragment(),
              c.fragment ? std::optional<std::string_view>(c.fragment) : std::nullopt);
  }
}

TEST(ParsedUrl, ComponentsOfAFullAddress) {
  const ParsedUrl url = must_parse("HTTPS://us%65r:p@ss@EXAMPLE.com:8443/a/./b/../c?q=1#top");
  EXPECT_EQ(url.href(), "https://us%65r:p%40ss@example.com:8443/a/c?q=1#top");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "us%65r");
  EXPECT_EQ(url.password(), "p%40ss");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a/c");
  EXPECT_EQ(url.query(), "q=1");
  EXPECT_EQ(url.fragment(), "top");
  EXPECT_TRUE(url.is_special());
  EXPECT_FALSE(url.has_opaque_path());

  const ParsedUrl mail = must_parse("mailto:someone@example.com");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.path(), "someone@example.com");
  EXPECT_EQ(mail.username(), "");
  EXPECT_EQ(mail.port(), std::nullopt);
}

// A base whose path starts with an empty segment carries a "/." prefix that is not part of
// its path; the offsets copied from it must still point at the right text.
TEST(ParsedUrl, ResolvesAgainstABaseWithDotPrefix) {
  const ParsedUrl base = must_parse("sc:/.//p/q?x#y");
  ASSERT_EQ(base.path(), "//p/q");
  struct Case {
    const char* input;
    const char* href;
    const char* path;
    const char* query;  // nullptr: none
  } cases[] = {
      {"", "sc:/.//p/q?x", "//p/q", "x"},
      {"#f", "sc:/.//p/q?x#f", "//p/q", "x"},
      {"?z", "sc:/.//p/q?z", "//p/q", "z"},
      {"r", "sc:/.//p/r", "//p/r", nullptr},
      {"../../t", "sc:/t", "/t", nullptr},  // the empty first segment is gone, and the prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input, base);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query ? std::optional<std::string_view>(c.query) : std::nullopt);
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path(), url->path());
  }
}

// Bytes that are not UTF-8 are read as U+FFFD, one for each maximal ill-formed part.
TEST(ParsedUrl, ReadsIllFormedUtf8AsReplacementCharacters) {
  struct Case {
    std::string input;
    const char* href;  // nullptr: failure
  } cases[] = {
      {"http://h/\xff", "http://h/%EF%BF%BD"},
      {"http://h/\xe2\x82", "http://h/%EF%BF%BD"},           // truncated three-byte sequence
      {"http://h/\xe2\x82z", "http://h/%EF%BF%BDz"},
      {"http://h/\xc0\x80", "http://h/%EF%BF%BD%EF%BF%BD"},  // overlong NUL
      {"http://h/\xed\xa0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
      {"http://h/\xf0\x9f\x98\x80", "http://h/%F0%9F%98%80"},             // well formed
      {"http://h\xff/", nullptr},     // U+FFFD is not allowed in a domain
      {"http://h%ff/", nullptr},      // nor is it after percent-decoding
      {"sc://h\xff/", "sc://h%EF%BF%BD/"},  // opaque hosts are only encoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << url->href();
    } else {
      ASSERT_TRUE(url) << url.error().text;
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(ParsedUrl, FailuresAreOneLineAndDoNotEchoTheInput) {
  const char* inputs[] = {"no scheme", "http://a b/", "http://h:99999/", "http://[::1/",
                          "http://\x0bsecret\x0c@/", "http://1.2.3.256/", "#x"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    const auto url = parse_url(input);
    ASSERT_FALSE(url);
    EXPECT_FALSE(url.error().text.empty());
    EXPECT_EQ(url.error().text.find_first_of("\r\n\x0b\x0c"), std::string::npos);
    EXPECT_EQ(url.error().text.find("secret"), std::string::npos);
  }
  EXPECT_FALSE(parse_url("http://h/" + std::string(65u << 20, 'a')));  // beyond the size limit
}

TEST(ParsedUrl, LongAddressesParse) {
  const std::string segment(200, 'a');
  std::string input = "https://h";
  for (int i = 0; i < 5000; ++i) input += "/" + segment + "/..";
  input += "/end?" + std::string(100000, 'q');
  const ParsedUrl url = must_parse(input);
  EXPECT_EQ(url.path(), "/end");
  EXPECT_EQ(url.query()->size(), 100000u);
}

// Views point into the value's own text, so a copy outlives the original.
TEST(ParsedUrl, CopiesOwnTheirText) {
  auto original = std::make_unique<ParsedUrl>(must_parse("https://u:p@h.example:81/p?q#f"));
  const ParsedUrl copy = *original;
  const ParsedUrl moved = std::move(*original);
  original.reset();
  for (const ParsedUrl* url : {&copy, &moved}) {
    const auto href = url->href();
    const auto inside = [&](std::string_view part) {
      return part.data() >= href.data() && part.data() + part.size() <= href.data() + href.size();
    };
    EXPECT_EQ(url->host(), "h.example");
    EXPECT_TRUE(inside(*url->host()));
    EXPECT_TRUE(inside(url->path()));
    EXPECT_TRUE(inside(*url->fragment()));
    EXPECT_EQ(url->password(), "p");
  }
}

TEST(ParsedUrl, DefaultValueIsEmptyAndNoBase) {
  const ParsedUrl empty;
  EXPECT_EQ(empty.href(), "");
  EXPECT_EQ(empty.scheme(), "");
  EXPECT_EQ(empty.host(), std::nullopt);
  EXPECT_EQ(empty.path(), "");
  EXPECT_EQ(empty.query(), std::nullopt);
  EXPECT_EQ(empty.fragment(), std::nullopt);
  EXPECT_FALSE(parse_url("relative/path", empty));
  EXPECT_EQ(parse_url("https://h/x", empty)->href(), "https://h/x");
}

}  // namespace
