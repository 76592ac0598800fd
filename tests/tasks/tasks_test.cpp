#include "platform/tasks/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plovix::tasks {
namespace {

using namespace std::chrono_literals;

// Each entry: what happened and the virtual second it happened at.
struct Log {
  VirtualRuntime* runtime;
  std::vector<std::string> lines;
  void add(const std::string& what) {
    lines.push_back(what + "@" + std::to_string(runtime->now().count()));
  }
};

// Counts live instances, to see that a task's frame and its arguments are freed.
struct Tracked {
  static inline int alive = 0;
  Tracked() { ++alive; }
  Tracked(const Tracked&) { ++alive; }
  Tracked(Tracked&&) noexcept { ++alive; }
  ~Tracked() { --alive; }
};

Task steps(Log& log, std::string name, std::uint64_t wait, Tracked) {
  log.add(name + ":start");
  co_await sleep_for(wait);
  log.add(name + ":after-wait");
  co_await sleep_for(0);
  log.add(name + ":end");
}

TEST(VirtualRuntime, TaskRunsItsStepsInOrderAndEachWaitOnTime) {
  VirtualRuntime runtime;
  Log log{&runtime, {}};
  spawn_detached_task(steps(log, "a", 5, Tracked{}), runtime);
  EXPECT_TRUE(log.lines.empty()) << "a spawned task runs only when its runtime runs it";

  runtime.run_until_idle();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a:start@0"}));
  runtime.advance(4s);
  EXPECT_EQ(log.lines.size(), 1u) << "woke before its wait was over";
  runtime.advance(1s);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a:start@0", "a:after-wait@5", "a:end@5"}));
  EXPECT_EQ(runtime.pending(), 0u);
  EXPECT_EQ(Tracked::alive, 0) << "a finished detached task must free its frame";
}

TEST(VirtualRuntime, TasksInterleaveByWakeTimeAndKeepPostingOrderOnTies) {
  VirtualRuntime runtime;
  Log log{&runtime, {}};
  spawn_detached_task(steps(log, "slow", 10, Tracked{}), runtime);
  spawn_detached_task(steps(log, "fast", 3, Tracked{}), runtime);
  spawn_detached_task(steps(log, "tie", 10, Tracked{}), runtime);
  runtime.advance(60s);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "slow:start@0", "fast:start@0", "tie:start@0", "fast:after-wait@3",
                           "fast:end@3", "slow:after-wait@10", "tie:after-wait@10", "slow:end@10",
                           "tie:end@10"}));
  EXPECT_EQ(runtime.now(), 60s);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(VirtualRuntime, TwelveHourWaitCostsNothing) {
  VirtualRuntime runtime;
  Log log{&runtime, {}};
  auto cycle = [](Log& log) -> Task {
    for (int i = 0; i < 3; ++i) {
      co_await sleep_for(12 * 60 * 60);
      log.add("check");
    }
  };
  spawn_detached_task(cycle(log), runtime);
  runtime.run_until_idle();
  runtime.advance(12h - 1s);
  EXPECT_TRUE(log.lines.empty());
  runtime.advance(1s);
  runtime.advance(24h);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"check@43200", "check@86400", "check@129600"}));
}

Task child(Log& log, std::string name, std::uint64_t wait, bool fail, Tracked) {
  log.add(name + ":start");
  co_await sleep_for(wait);
  if (fail) throw std::runtime_error(name + " failed");
  log.add(name + ":end");
}

Task parent(Log& log) {
  log.add("parent:start");
  co_await child(log, "first", 2, false, Tracked{});
  log.add("parent:between");
  co_await child(log, "second", 3, false, Tracked{});
  try {
    co_await child(log, "third", 1, true, Tracked{});
  } catch (const std::runtime_error& error) {
    log.add(std::string("caught ") + error.what());
  }
  co_await Task{};  // an empty task completes at once
  log.add("parent:end");
}

TEST(VirtualRuntime, AwaitedTasksRunToTheirEndOnTheParentsRuntime) {
  VirtualRuntime runtime;
  Log log{&runtime, {}};
  spawn_detached_task(parent(log), runtime);
  runtime.run_until_idle();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"parent:start@0", "first:start@0"}));
  runtime.advance(100s);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "parent:start@0", "first:start@0", "first:end@2", "parent:between@2",
                           "second:start@2", "second:end@5", "third:start@5",
                           "caught third failed@6", "parent:end@6"}));
  EXPECT_EQ(runtime.pending(), 0u);
  EXPECT_EQ(Tracked::alive, 0) << "awaited frames must be freed by their awaiter";
}

TEST(VirtualRuntime, TaskNeverSpawnedNeverRunsAndIsFreed) {
  VirtualRuntime runtime;
  Log log{&runtime, {}};
  {
    Task unused = steps(log, "never", 1, Tracked{});
    EXPECT_GT(Tracked::alive, 0);
  }
  runtime.advance(10s);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(VirtualRuntime, DroppingTheRuntimeFreesTasksStillWaiting) {
  auto waiting = [](Log& log, Tracked) -> Task {
    co_await child(log, "inner", 1000, false, Tracked{});
    log.add("never");
  };
  {
    VirtualRuntime runtime;
    Log log{&runtime, {}};
    spawn_detached_task(waiting(log, Tracked{}), runtime);
    spawn_detached_task(steps(log, "not-started", 1, Tracked{}), runtime);
    runtime.run_until_idle();
    runtime.advance(10s);
    EXPECT_GT(Tracked::alive, 1) << "an outer and an inner task are still waiting";
  }
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(VirtualRuntime, HugeDelaysDoNotWrapIntoThePast) {
  VirtualRuntime runtime;
  bool ran = false;
  runtime.advance(5s);
  runtime.post_after(std::chrono::seconds::max(), [&] { ran = true; });
  runtime.advance(1000h);
  EXPECT_FALSE(ran);
  runtime.advance(-10s);
  EXPECT_EQ(runtime.now(), 5s + 1000h) << "time must not run backwards";
}

TEST(SharedRuntime, RunsTaskWithOneSecondSleepToItsEnd) {
  std::promise<std::thread::id> resumed_on;
  auto task = [](std::promise<std::thread::id>& done) -> Task {
    co_await sleep_for(1);
    done.set_value(std::this_thread::get_id());
  };
  spawn_detached_task(task(resumed_on));
  auto future = resumed_on.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id()) << "tasks run on the pool's threads";
}

TEST(SharedRuntime, HugeDelayIsNotRunEarly) {
  auto huge_ran = std::make_shared<std::atomic<bool>>(false);
  shared_runtime().post_after(std::chrono::seconds::max(), [huge_ran] { *huge_ran = true; });
  std::promise<void> later;
  shared_runtime().post_after(1s, [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(*huge_ran) << "an overflowing deadline would have fired at once";
}

// A result handed over from another thread resumes the task on its runtime's workers, and the
// thread that handed it over goes on at once.
TEST(SharedRuntime, CompletionFromAnotherThreadResumesTheTaskOnThePool) {
  std::promise<std::pair<int, std::thread::id>> resumed;
  std::thread::id producer;
  auto task = [](std::promise<std::pair<int, std::thread::id>>& done,
                 std::thread::id& producer_id) -> Task {
    const int value = co_await Completion<int>{[&producer_id](std::function<void(int)> finish) {
                                                 std::thread worker([finish] { finish(42); });
                                                 producer_id = worker.get_id();
                                                 worker.detach();
                                               },
                                               {}};
    done.set_value({value, std::this_thread::get_id()});
  };
  spawn_detached_task(task(resumed, producer));
  auto future = resumed.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  const auto [value, thread] = future.get();
  EXPECT_EQ(value, 42);
  EXPECT_NE(thread, producer) << "the task must resume on the pool, not on the producer";
}

TEST(VirtualRuntime, CompletionResumesWhenItsResultArrives) {
  VirtualRuntime runtime;
  Log log{&runtime, {}};
  auto task = [](Log& log, VirtualRuntime& runtime) -> Task {
    log.add("start");
    const std::string answer = co_await Completion<std::string>{
        [&runtime](std::function<void(std::string)> finish) {
          runtime.post_after(30s, [finish] { finish("answer"); });
        },
        {}};
    log.add(answer);
  };
  spawn_detached_task(task(log, runtime), runtime);
  runtime.advance(29s);
  EXPECT_EQ(log.lines, std::vector<std::string>{"start@0"});
  runtime.advance(1s);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"start@0", "answer@30"}));
  EXPECT_EQ(runtime.pending(), 0u);
}

}  // namespace
}  // namespace plovix::tasks
