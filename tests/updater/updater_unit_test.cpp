// The self-updater's pure steps: the feed's manifest, version choice, the signed comment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sodium.h>

#include "platform/updater/updater.h"
#include "tests/updater/base64_text.h"

namespace plovix::updater {
namespace {

using plovix::testing::base64;

// A signature file of the right shape; its bytes are not a real signature.
std::string signature_member() {
  const std::string file = "untrusted comment: signature\n" +
                           base64("ED" + std::string(8, 'k') + std::string(64, 's')) +
                           "\ntrusted comment: version:1.2.0 target:linux-x86_64\n" +
                           base64(std::string(64, 'g')) + "\n";
  return base64(file);
}

Updater running(std::string version) {
  Updater updater;
  updater.current_version = *semver::parse_version(version);
  updater.arch = "x86_64";
  return updater;
}

std::string manifest(std::string version, std::string url, std::string signature, std::string size) {
  std::string out = "{\"notes\": \"ignored\"";
  if (!version.empty()) out += ", \"version\": " + version;
  if (!url.empty()) out += ", \"url\": " + url;
  if (!signature.empty()) out += ", \"signature\": " + signature;
  if (!size.empty()) out += ", \"size\": " + size;
  return out + "}";
}

TEST(Manifest, GoodManifestGivesTheUpdate) {
  auto update = newer_release(manifest("\"1.2.0\"", "\"https://dl.example.test/plovix\"",
                                       "\"" + signature_member() + "\"", "1048576"),
                              running("1.1.5"));
  ASSERT_TRUE(update) << update.error().text;
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version, "1.2.0");
  EXPECT_EQ((*update)->download_url, "https://dl.example.test/plovix");
  EXPECT_EQ((*update)->size, 1048576u);
  EXPECT_EQ((*update)->target, "linux-x86_64");
  EXPECT_TRUE((*update)->signature.prehashed);
  EXPECT_EQ((*update)->signature.trusted_comment, "version:1.2.0 target:linux-x86_64");
}

TEST(Manifest, BadManifestsNameTheirFault) {
  const std::string v = "\"1.2.0\"", u = "\"https://dl.example.test/p\"",
                    s = "\"" + signature_member() + "\"", n = "10";
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"not json", "the feed's answer is not a JSON object"},
      {"[1, 2]", "the feed's answer is not a JSON object"},
      {manifest("", u, s, n), "the feed's manifest member \"version\" is missing"},
      {manifest("120", u, s, n), "the feed's manifest member \"version\" is not a text"},
      {manifest("\"01.2.0\"", u, s, n), "the feed's manifest member \"version\" is not a semantic version"},
      {manifest(v, "", s, n), "the feed's manifest member \"url\" is missing"},
      {manifest(v, "\"http://dl.example.test/p\"", s, n),
       "the feed's manifest member \"url\" is not an https address"},
      {manifest(v, "\"/relative/p\"", s, n), "the feed's manifest member \"url\" is not an address"},
      {manifest(v, u, "", n), "the feed's manifest member \"signature\" is missing"},
      {manifest(v, u, "\"%%%\"", n), "the feed's manifest member \"signature\" is not Base64"},
      {manifest(v, u, "\"" + base64("untrusted comment: x\nAAAA\n") + "\"", n),
       "the feed's manifest member \"signature\" is not a minisign signature"},
      {manifest(v, u, s, ""), "the feed's manifest member \"size\" is missing"},
      {manifest(v, u, s, "\"10\""), "the feed's manifest member \"size\" is not a whole number from 1 to 1073741824"},
      {manifest(v, u, s, "0"), "the feed's manifest member \"size\" is not a whole number from 1 to 1073741824"},
      {manifest(v, u, s, "-5"), "the feed's manifest member \"size\" is not a whole number from 1 to 1073741824"},
      {manifest(v, u, s, "10.5"), "the feed's manifest member \"size\" is not a whole number from 1 to 1073741824"},
      {manifest(v, u, s, "1073741825"), "the feed's manifest member \"size\" is not a whole number from 1 to 1073741824"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto update = parse_manifest(c.body, running("1.1.5"));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().text, c.error);
  }
}

TEST(Manifest, OnlyAStrictlyNewerVersionIsAnUpdate) {
  const struct {
    const char* running;
    const char* offered;
    bool newer;
  } cases[] = {
      {"1.1.5", "1.2.0", true},       {"1.1.5", "1.1.5", false},
      {"1.1.5", "1.1.4", false},      {"1.1.5", "1.1.5-rc.1", false},  // a pre-release is older
      {"1.1.5-rc.1", "1.1.5", true},  {"1.1.5", "1.1.5+build.7", false},
      {"1.1.5", "1.1.10", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " -> " + c.offered);
    auto update = newer_release(manifest(std::string("\"") + c.offered + "\"",
                                         "\"https://dl.example.test/p\"",
                                         "\"" + signature_member() + "\"", "10"),
                                running(c.running));
    ASSERT_TRUE(update) << update.error().text;
    EXPECT_EQ(update->has_value(), c.newer);
  }
}

TEST(TrustedComment, MustNameTheManifestsVersionAndTarget) {
  const struct {
    const char* comment;
    const char* error;  // empty: accepted
  } cases[] = {
      {"version:1.2.0 target:linux-x86_64", ""},
      {"timestamp:1700000000\tfile:plovix  target:linux-x86_64 version:1.2.0", ""},
      {"timestamp:1700000000 file:plovix hashed", "the package's signed comment names no version"},
      {"version:1.2.0", "the package's signed comment names no target"},
      {"version:1.1.0 target:linux-x86_64", "the package is signed for another version"},
      {"version:1.2.0 target:linux-aarch64", "the package is signed for another target"},
      {"version:1.2.0 version:0.9.0 target:linux-x86_64", "the package is signed for another version"},
      {"version:1.2.0.evil target:linux-x86_64", "the package is signed for another version"},
      {"xversion:1.2.0 target:linux-x86_64", "the package's signed comment names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto checked = check_trusted_comment(c.comment, "1.2.0", "linux-x86_64");
    if (*c.error == '\0') {
      EXPECT_TRUE(checked) << checked.error().text;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text, c.error);
    }
  }
}

TEST(FeedAddress, PlaceholdersAreFilledAndOnlyHttpsIsAccepted) {
  EXPECT_EQ(fill_feed_placeholders("https://u.test/{{target}}-{{arch}}/{{arch}}.json", "aarch64"),
            "https://u.test/linux-aarch64/aarch64.json");
  UpdaterBuilder builder;
  builder.endpoints = {"https://configured.test/f.json"};
  auto refused = set_update_endpoints(
      builder, {*url::parse_url("https://ok.test/f"), *url::parse_url("http://plain.test/f")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(builder.endpoints, std::vector<std::string>{"https://configured.test/f.json"})
      << "a refused list changes nothing";
  builder.endpoints = {"http://configured.test/{{arch}}.json"};
  builder.install_path = "/opt/plovix/plovix";
  auto built = build_updater(builder);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text, "the update feed address must be https, not http");
}

}  // namespace
}  // namespace plovix::updater
