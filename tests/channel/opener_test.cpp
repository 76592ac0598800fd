// The URL opener: which addresses a page may have opened, and the launch through GIO.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/shell/channel.h"
#include "platform/shell/opener.h"
#include "tests/channel/main_loop.h"

namespace plovix::shell {
namespace {

namespace fs = std::filesystem;

TEST(OpenableAddress, OnlyWebMailAndPhoneSchemes) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.test/a?b#c", true},
      {"http://example.test/", true},
      {"HTTPS://EXAMPLE.TEST/", true},  // schemes are case-insensitive
      {"mailto:someone@example.test", true},
      {"tel:+15550100", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"ftp://example.test/", false},
      {"plovix://localhost/index.html", false},
      {"x-scheme-handler:anything", false},
      {"httpsx://example.test/", false},
      {"https", false},        // no scheme separator
      {":https://x/", false},  // empty scheme
      {"1http://x/", false},   // a scheme starts with a letter
      {"ht!tp://x/", false},
      {" https://example.test/", false},  // read otherwise by other parsers
      {"https://example.test/\nfile:///etc/passwd", false},
      {"https://exa mple.test/", false},
      {"", false},
  };
  for (const auto& [address, allowed] : cases) {
    EXPECT_EQ(check_openable_address(address).has_value(), allowed) << address;
  }
  EXPECT_EQ(check_openable_address("smb://host/share").error().text,
            "opening smb addresses is not allowed");
}

TEST(OpenerErrorText, IsOneLine) {
  EXPECT_EQ(opener_error_text(Error{"no handler\nfor https\r"}), "no handler for https ");
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A default handler for https and mailto that records its arguments, one a line.
class CapturingHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = g_getenv("PLOVIX_TEST_XDG");
    ASSERT_NE(base, nullptr) << "run through the test binary's own main";
    root_ = base;
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    capture_ = root_ / "captured";
    fs::remove(capture_);
    auto script = root_ / "capture.sh";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                          << capture_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(root_ / "data/applications/plovix-capture.desktop")
        << "[Desktop Entry]\nType=Application\nName=Capture\nNoDisplay=true\nExec="
        << script.string() << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=plovix-capture.desktop\n"
           "x-scheme-handler/mailto=plovix-capture.desktop\n";
  }

  // The recorded lines once `lines` have arrived, or what came within the wait bound.
  std::string captured(std::size_t lines) {
    auto deadline = std::chrono::steady_clock::now() + testing::wait_bound;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = slurp(capture_);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

  fs::path root_, capture_;
};

TEST_F(CapturingHandler, PassesTheAddressAsOneArgumentWithoutAShell) {
  auto opener = make_system_url_opener();
  std::string marker = (root_ / "MARK").string();
  // Shell syntax in an address must reach the handler as plain text.
  std::string address = "https://example.test/p?q=$(touch${IFS}" + marker + ")&r='x'%20\"y\"`id`;z";
  ASSERT_TRUE(opener->open_url_with_system(address));
  // Each launch is a process of its own: the second waits for the first one's line.
  EXPECT_EQ(captured(1), address + "\n");
  ASSERT_TRUE(opener->open_url_with_system("mailto:someone@example.test"));
  EXPECT_EQ(captured(2), address + "\nmailto:someone@example.test\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CapturingHandler, ReportsAMissingHandlerAsOneLine) {
  auto opener = make_system_url_opener();
  auto result = opener->open_url_with_system("x-plovix-nothing:1");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().text.empty());
  EXPECT_EQ(result.error().text.find('\n'), std::string::npos);
  EXPECT_EQ(slurp(capture_), "");
}

}  // namespace
}  // namespace plovix::shell
