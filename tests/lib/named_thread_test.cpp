/*
 * Tests spawn_named_thread on a pthread system. The thread body reads back its own stack size and
 * OS thread name through GNU pthread extensions. Other tests expect a failed start to return the
 * system's error without running the body, and dropping the handle to still wait for the body to
 * finish.
 */
#include "src/lib/named_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <string>

#include "src/lib/run.h"

namespace plovix {
namespace {

struct Seen {
  std::size_t stack_size = 0;
  std::string os_name;
  bool ran = false;
};

TEST(NamedThread, ConfigurationThreadGetsItsExactStackAndTruncatedName) {
  Seen seen;
  auto thread = spawn_named_thread(std::string(configuration_thread_name),
                                   configuration_thread_stack_size, [&seen] {
                                     pthread_attr_t attr;
                                     pthread_getattr_np(pthread_self(), &attr);
                                     // Reports the stack size the thread was actually created
                                     // with, read from the running thread's attributes.
                                     pthread_attr_getstacksize(&attr, &seen.stack_size);
                                     pthread_attr_destroy(&attr);
                                     char name[64] = {};
                                     pthread_getname_np(pthread_self(), name, sizeof name);
                                     seen.os_name = name;
                                     seen.ran = true;
                                   });
  ASSERT_TRUE(thread) << thread.error().text;
  EXPECT_EQ(thread->name(), configuration_thread_name) << "our name keeps all 32 characters";
  thread->join();
  EXPECT_TRUE(seen.ran);
  // 8'388'608 bytes is 8 × 1024 × 1024, and the test expects exactly that amount.
  EXPECT_EQ(seen.stack_size, 8'388'608u);
  // The kernel keeps at most 15 characters of a thread name plus the terminator, so only the first
  // 15 are expected here.
  EXPECT_EQ(seen.os_name, std::string(configuration_thread_name.substr(0, 15)));
}

TEST(NamedThread, RefusedStartGivesTheSystemsError) {
  bool ran = false;
  // A stack of SIZE_MAX / 2 bytes cannot be allocated, so the start fails and the body never runs.
  auto thread = spawn_named_thread("too-big", SIZE_MAX / 2, [&ran] { ran = true; });
  ASSERT_FALSE(thread);
  EXPECT_NE(thread.error().text.find("os error"), std::string::npos) << thread.error().text;
  EXPECT_FALSE(ran);
}

TEST(NamedThread, DroppedHandleStillWaitsForTheBody) {
  bool ran = false;
  {
    // 1 << 20 gives a 1,048,576-byte stack.
    auto thread = spawn_named_thread("short", 1 << 20, [&ran] { ran = true; });
    ASSERT_TRUE(thread);
  }
  // `ran` is read without an explicit join, so the handle's destruction at the end of the scope
  // must have waited for the body.
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace plovix
