/*
 * Checks has_render_node against a fresh temporary folder laid out like a device directory. Each
 * case rebuilds the folder with one-byte files of the given names, so only the names decide the
 * result. A name is expected to count only when it is "renderD" followed by more characters. A
 * missing path, or a path that is a plain file, must give false.
 */
#include "platform/shell/render_node.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace plovix::shell {
namespace {

namespace fs = std::filesystem;

class RenderNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer, and the
    // created name is read back from that buffer.
    std::string pattern = (fs::temp_directory_path() / "plovix-dri-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RenderNodeTest, FindsOnlyRenderNodes) {
  struct Case {
    std::vector<std::string> entries;
    bool expected;
    const char* why;
  };
  const Case cases[] = {
      {{}, false, "empty folder"},
      {{"card0", "by-path"}, false, "a display-only card has no render node"},
      {{"renderD"}, false, "the prefix alone is no node"},
      {{"card0", "renderD128"}, true, "usual GPU"},
      {{"by-path", "renderD129"}, true, "second node, no card entry"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so entries left by the previous case cannot change
    // its result.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (const auto& name : c.entries) std::ofstream(dir_ / name).put('\0');
    EXPECT_EQ(has_render_node(dir_), c.expected) << c.why;
  }
}

TEST_F(RenderNodeTest, MissingOrNonFolderPathMeansNone) {
  EXPECT_FALSE(has_render_node(dir_ / "absent"));
  std::ofstream(dir_ / "file").put('\0');
  EXPECT_FALSE(has_render_node(dir_ / "file"));
}

}  // namespace
}  // namespace plovix::shell
