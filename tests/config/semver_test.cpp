/*
 * Checks semver parsing, printing and precedence. Accepted strings must parse to the listed fields
 * and print back unchanged through to_text. Refused strings must give a non-empty error on one
 * line. The comparison tests take every ordered pair within each chain and expect compare to agree
 * with the order of their indices.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plovix::semver {
namespace {

// Expected fields of one accepted string; pre_release and build hold the dot-separated
// identifiers.
struct ValidCase {
  const char* text;
  std::uint64_t major, minor, patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

TEST(SemverParse, AcceptsWellFormedVersions) {
  // The last case uses the uint64 maximum in two parts and must parse without overflow; one more
  // is refused below.
  const ValidCase cases[] = {
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.1.5", 1, 1, 5, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},          // hyphens inside identifiers
      {"1.0.0-alpha-a.b-c", 1, 0, 0, {"alpha-a", "b-c"}, {}},    // only the first '-' separates
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},  // alphanumeric may lead with 0
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},                        // build allows leading zeros
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+build-1-2", 1, 0, 0, {}, {"build-1-2"}},            // '-' after '+' is build
      {"18446744073709551615.0.18446744073709551615", UINT64_MAX, 0, UINT64_MAX, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_version(c.text);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre_release);
    EXPECT_EQ(v->build, c.build);
    // The output must match the input exactly, so identifiers are kept as written, e.g. build
    // "001".
    EXPECT_EQ(to_text(*v), c.text);
  }
}

TEST(SemverParse, RefusesMalformedVersions) {
  // Each string only has to be refused; the test checks that an error exists and has the right
  // shape, not which error it is.
  const char* cases[] = {
      "",                          // nothing
      "1", "1.2", "1.2.3.4",       // wrong number of parts
      "1..3", ".1.2", "1.2.",      // empty parts
      "01.2.3", "1.02.3", "1.2.03", "00.0.0",  // leading zeros
      "v1.2.3", "V1.2.3",          // no prefix
      " 1.2.3", "1.2.3 ", "1.2.3\n",  // no surrounding space
      "-1.2.3", "1.-2.3", "+1.2.3",
      "1.2.3-", "1.2.3-alpha.", "1.2.3-.alpha", "1.2.3-alpha..1",  // empty pre-release ids
      "1.2.3-01", "1.2.3-alpha.007",  // leading zeros in numeric pre-release ids
      "1.2.3+", "1.2.3+a..b", "1.2.3-beta+",  // empty build ids
      "1.2.3-al$pha", "1.2.3+b_1", "1.2.3-\xc3\xa9",  // characters outside [0-9A-Za-z-]
      "1.2.3+a+b",                 // a second '+'
      "18446744073709551616.0.0", "0.0.99999999999999999999",  // past uint64
      "1.2.3.beta", "1,2,3", "a.b.c",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto v = parse_version(text);
    ASSERT_FALSE(v);
    EXPECT_FALSE(v.error().text.empty());
    EXPECT_EQ(v.error().text.find('\n'), std::string::npos);
  }
}

// Records a failure but still returns a default Version, so one bad entry does not stop the
// comparison loops.
Version must_parse(const char* text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Version{});
}

TEST(SemverCompare, FollowsPrecedenceChains) {
  // Each chain is strictly increasing; every earlier element ranks below every later one.
  const std::vector<std::vector<const char*>> chains = {
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1", "10.0.0"},
      {"0.9.99", "0.10.0", "1.0.0-0", "1.0.0-2", "1.0.0-10", "1.0.0-A", "1.0.0-a"},
      {"1.0.0-18446744073709551615", "1.0.0-99999999999999999999", "1.0.0-alpha"},
      {"1.0.0-a10", "1.0.0-a2"},  // alphanumeric identifiers compare as text
  };
  // Pre-release numbers above uint64 still parse and rank above its maximum, and numeric
  // identifiers rank below alphanumeric ones.
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      for (std::size_t j = 0; j < chain.size(); ++j) {
        SCOPED_TRACE(std::string(chain[i]) + " vs " + chain[j]);
        // i <=> j gives the expected result, so every pair, including i == j, is checked both
        // ways; e.g. beta.11 (index 5) ranks above beta.2 (index 4) because numeric ids compare as
        // numbers.
        EXPECT_EQ(compare(must_parse(chain[i]), must_parse(chain[j])), i <=> j);
      }
    }
  }
}

TEST(SemverCompare, IgnoresBuildMetadata) {
  EXPECT_EQ(compare(must_parse("1.0.0+a"), must_parse("1.0.0+b.2")), std::strong_ordering::equal);
  EXPECT_EQ(compare(must_parse("1.0.0-rc.1+x"), must_parse("1.0.0-rc.1")), std::strong_ordering::equal);
  // Build metadata is ignored, but the pre-release still ranks below the release.
  EXPECT_EQ(compare(must_parse("1.0.0-rc.1+zzz"), must_parse("1.0.0")), std::strong_ordering::less);
}

}  // namespace
}  // namespace plovix::semver
