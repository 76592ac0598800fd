// Every case of the web-platform-tests URL data: urltestdata.json and toascii.json.
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "tests/url/probe_fields.h"

namespace {

using plovix::url::parse_url;
using nlohmann::json;

json load(const std::string& name) {
  std::ifstream file(std::string(PLOVIX_WPT_URL_DATA) + "/" + name);
  if (!file) return nullptr;
  return json::parse(file, nullptr, false);
}

// Compares one case; returns an empty text when it passes.
std::string check_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  plovix::Result<plovix::url::ParsedUrl> parsed;
  if (c.contains("base") && !c["base"].is_null()) {
    const auto base = parse_url(c["base"].get<std::string>());
    if (!base) return "base does not parse: " + base.error().text;
    parsed = parse_url(input, *base);
  } else {
    parsed = parse_url(input);
  }
  if (c.value("failure", false)) {
    return parsed ? "expected failure, got " + std::string(parsed->href()) : "";
  }
  if (!parsed) return "unexpected failure: " + parsed.error().text;
  std::string diff;
  for (const auto& [field, actual] : plovix::url::test::wpt_fields(*parsed)) {
    if (c.contains(field) && c[field].get<std::string>() != actual) {
      diff += field + ": expected " + json(c[field]).dump() + ", got " + json(actual).dump() + "; ";
    }
  }
  if (diff.empty()) {
    // A serialised address parses again to itself.
    const auto again = parse_url(parsed->href());
    if (!again || again->href() != parsed->href()) diff = "href does not survive a re-parse";
  }
  return diff;
}

TEST(UrlConformance, UrlTestData) {
  const json data = load("urltestdata.json");
  ASSERT_TRUE(data.is_array()) << "cannot read urltestdata.json from " << PLOVIX_WPT_URL_DATA;
  int passed = 0, failed = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string diff = check_case(c);
    if (diff.empty()) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << json(c["input"]).dump() << " base " << c.value("base", json()).dump()
                    << ": " << diff;
    }
  }
  std::cout << "urltestdata.json: " << passed << " passed, " << failed << " failed\n";
  EXPECT_GT(passed, 800);
}

// ICU 72 carries the Unicode 15.0 IDNA mapping table; these hosts map differently in the
// later tables the data was made with. They are reported, and must keep failing the same way
// until ICU is upgraded, so that the list cannot go stale unnoticed.
const std::set<std::string> unicode_table_differences = {
    "look\u180Eout.net",  // U+180E: ignored in newer tables, disallowed in 15.0
    "look\u206Bout.net",  // U+206B: likewise
    "\u04C0.com",         // U+04C0: maps to U+04CF in newer tables
    "\U0002F868.com",     // U+2F868: maps to U+36FC in newer tables
    "\u2183.com",         // U+2183: maps to U+2184 in newer tables
    "\u1E9E.com",         // U+1E9E: maps to U+00DF, no longer to "ss"
    "\u1E9E.foo.com",
};

// Each host is put into "https://{input}/x", as the web-platform-tests do.
TEST(UrlConformance, ToAscii) {
  const json data = load("toascii.json");
  ASSERT_TRUE(data.is_array()) << "cannot read toascii.json from " << PLOVIX_WPT_URL_DATA;
  int passed = 0, failed = 0, known_failed = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c.at("input").get<std::string>();
    const auto parsed = parse_url("https://" + input + "/x");
    std::string diff;
    if (c["output"].is_null()) {
      if (parsed) diff = "expected failure, got " + std::string(parsed->href());
    } else {
      const std::string output = c["output"].get<std::string>();
      if (!parsed) {
        diff = "unexpected failure: " + parsed.error().text;
      } else if (parsed->host() != output || parsed->path() != "/x" ||
                 parsed->href() != "https://" + output + "/x") {
        diff = "expected " + output + ", got " + std::string(parsed->href());
      }
    }
    const bool known = unicode_table_differences.count(input) != 0;
    if (diff.empty()) {
      ++passed;
      if (known) ADD_FAILURE() << json(input).dump() << " passes now: drop it from the list";
    } else {
      ++failed;
      if (known) {
        ++known_failed;
      } else {
        ADD_FAILURE() << json(input).dump() << ": " << diff;
      }
    }
  }
  std::cout << "toascii.json: " << passed << " passed, " << failed << " failed (" << known_failed
            << " of them from ICU 72's older Unicode IDNA table)\n";
  EXPECT_GT(passed, 50);
}

}  // namespace
