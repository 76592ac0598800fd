// Runs the channel's tests with a private XDG home, so that opener tests can name the default
// handler without touching the user's own settings. Set before GLib reads (and caches) them.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  char pattern[] = "/tmp/plovix-channel-XXXXXX";
  const char* home = g_mkdtemp(pattern);
  if (home == nullptr) return 2;
  std::string base(home);
  g_setenv("PLOVIX_TEST_XDG", base.c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (base + "/data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), TRUE);
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::string rm = "rm -rf -- '" + base + "'";
  if (std::system(rm.c_str()) != 0) status = status != 0 ? status : 3;
  return status;
}
