/*
 * Tests the coroutine task library on two kinds of runtime. On VirtualRuntime the clock moves only
 * when the test calls run_until_idle or advance, so ordering and wake times can be checked to the
 * second. On the shared thread pool, tests instead wait on futures with a 60-second limit. Log
 * stamps each line with the virtual second at which it was added, and Tracked counts live objects.
 * Together they show that task frames and their arguments are freed on completion, when a task is
 * never spawned, and when the runtime is destroyed. Completion, the boot timer's fatal errors and
 * BlockingLane's serial work and thread-refusal errors are covered too.
 */
#include "platform/tasks/tasks.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/tasks/blocking_lane.h"
#include "platform/tasks/boot_timer.h"
#include "tests/tasks/refusing_runtime.h"

namespace plovix::tasks {
namespace {

using namespace std::chrono_literals;

// Each entry: what happened and the virtual second it happened at.
struct Log {
  // The runtime whose now() stamps each line; it must outlive every add call.
  VirtualRuntime* runtime;
  std::vector<std::string> lines;
  void add(const std::string& what) {
    // For example, "a:start" added at virtual second 5 is stored as "a:start@5".
    lines.push_back(what + "@" + std::to_string(runtime->now().count()));
  }
};

// Counts live instances, to see that a task's frame and its arguments are freed.
struct Tracked {
  // The count is shared by every test, so a check for zero also depends on earlier tests having
  // freed their instances.
  static inline int alive = 0;
  Tracked() { ++alive; }
  Tracked(const Tracked&) { ++alive; }
  Tracked(Tracked&&) noexcept { ++alive; }
  ~Tracked() { --alive; }
};

// Tracked is taken by value, so it lives in the coroutine frame and its count drops only when that
// frame is destroyed.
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
  // This moves the clock only to second 4, one second short of the wake time of 5.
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
  // fast wakes first at 3. slow and tie both wake at 10, and slow was spawned first, so it wakes
  // first. Their zero-second sleeps then queue in the same order, so slow:end comes before
  // tie:end.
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
      // 12 * 60 * 60 = 43200 seconds, the value expected in the first stamp.
      co_await sleep_for(12 * 60 * 60);
      log.add("check");
    }
  };
  spawn_detached_task(cycle(log), runtime);
  runtime.run_until_idle();
  // The clock reaches 43199, one second before the first wake.
  runtime.advance(12h - 1s);
  EXPECT_TRUE(log.lines.empty());
  runtime.advance(1s);
  // Reaching 43200 + 86400 = 129600 = 3 * 43200 fires the second and third checks as well.
  runtime.advance(24h);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"check@43200", "check@86400", "check@129600"}));
}

Task child(Log& log, std::string name, std::uint64_t wait, bool fail, Tracked) {
  log.add(name + ":start");
  co_await sleep_for(wait);
  // The throw happens after the wait, so the exception reaches the awaiting parent at the later
  // virtual second.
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
  // first sleeps 2 and ends at 2. second sleeps 3 from there and ends at 5. third sleeps 1 and
  // throws at 6, which the parent catches and then finishes at the same second.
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
    // This task is created but never handed to a runtime, so only the Task destructor at the end
    // of the block can free its frame.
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
    // The outer task's own Tracked argument and the awaited inner child's argument are both still
    // held in waiting frames.
    EXPECT_GT(Tracked::alive, 1) << "an outer and an inner task are still waiting";
  }
  // Destroying the runtime with tasks still suspended must destroy their frames and the arguments
  // inside them.
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(VirtualRuntime, HugeDelaysDoNotWrapIntoThePast) {
  VirtualRuntime runtime;
  bool ran = false;
  runtime.advance(5s);
  // Added to the current 5 seconds, this delay would overflow the seconds count; the test requires
  // that it stays far in the future.
  runtime.post_after(std::chrono::seconds::max(), [&] { ran = true; });
  runtime.advance(1000h);
  EXPECT_FALSE(ran);
  // A negative step must leave the clock where it is.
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
  // Resuming after the sleep happens on a pool worker, never on the thread that spawned the task.
  EXPECT_NE(future.get(), std::this_thread::get_id()) << "tasks run on the pool's threads";
}

TEST(SharedRuntime, HugeDelayIsNotRunEarly) {
  // The callback stays queued on the shared runtime after this test ends, so the flag is held
  // through shared ownership rather than by reference.
  auto huge_ran = std::make_shared<std::atomic<bool>>(false);
  shared_runtime().post_after(std::chrono::seconds::max(), [huge_ran] { *huge_ran = true; });
  std::promise<void> later;
  shared_runtime().post_after(1s, [&] { later.set_value(); });
  // Waiting for the 1-second event proves the timer has fired past the huge delay's slot at least
  // once.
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
                                                 // The finish callback is invoked on a separate
                                                 // thread, which is then detached; the task's
                                                 // resumption must not run on that thread.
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

// A timer the kernel refuses to arm or to wait on ends the program with one line that names
// the place, instead of leaving every wait pending.
TEST(PoolTimer, RefusedTimerIsFatalWithItsReason) {
  // The threadsafe style re-runs the test binary for each death check instead of forking a process
  // that may hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the shared pool's threads may be running
  const int timer = create_boot_timer();
  // Each fatal line must end by naming the source place as file:line:column.
  const std::string at = " at platform/tasks/boot_timer\\.cpp:[0-9]+:[0-9]+";
  EXPECT_EXIT(arm_boot_timer(timer, -1), testing::ExitedWithCode(EXIT_FAILURE),
              "^plovix: fatal: cannot arm the task timer: Invalid argument" + at + "\n$")
      << "an instant before the clock's start has a negative nanosecond part";
  EXPECT_EXIT(arm_boot_timer(-1, 1), testing::ExitedWithCode(EXIT_FAILURE),
              "^plovix: fatal: cannot arm the task timer: Bad file descriptor" + at + "\n$");
  EXPECT_EXIT(wait_boot_timer(-1), testing::ExitedWithCode(EXIT_FAILURE),
              "^plovix: fatal: cannot wait on the task timer: Bad file descriptor" + at + "\n$");

  // An instant long past fires at once: the wait returns.
  arm_boot_timer(timer, 1);
  wait_boot_timer(timer);
  // Releases the timer descriptor created above; the -1 calls never opened one.
  close(timer);
}

TEST(VirtualRuntime, CompletionResumesWhenItsResultArrives) {
  VirtualRuntime runtime;
  Log log{&runtime, {}};
  auto task = [](Log& log, VirtualRuntime& runtime) -> Task {
    log.add("start");
    const std::string answer = co_await Completion<std::string>{
        [&runtime](std::function<void(std::string)> finish) {
          // finish runs from a runtime event 30 virtual seconds later, so the task stays suspended
          // until then.
          runtime.post_after(30s, [finish] { finish("answer"); });
        },
        {}};
    log.add(answer);
  };
  spawn_detached_task(task(log, runtime), runtime);
  // At 29 seconds the result has not been delivered, so only "start" is logged.
  runtime.advance(29s);
  EXPECT_EQ(log.lines, std::vector<std::string>{"start@0"});
  runtime.advance(1s);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"start@0", "answer@30"}));
  EXPECT_EQ(runtime.pending(), 0u);
}

// Each item runs alone while the runtime's other events go on around it, as a blocking call
// on a thread of its own would: a second item started meanwhile would overlap it.
TEST(BlockingLane, RunsItsWorkOneAtATimeInTheOrderPosted) {
  VirtualRuntime runtime;
  Log log{&runtime, {}};
  BlockingLane lane(runtime);
  const BlockingLane copy = lane;  // copies share the queue
  int running = 0, most_running = 0;
  auto work = [&](std::string name) {
    return [&, name] {
      most_running = std::max(most_running, ++running);
      log.add(name + ":start");
      // Advancing the clock inside an item runs other due events, such as "other event", while the
      // item counts as still running.
      runtime.advance(10s);
      log.add(name + ":end");
      --running;
    };
  };
  ASSERT_TRUE(lane.post(work("a")));
  ASSERT_TRUE(copy.post(work("b")));
  runtime.post([&] { log.add("other event"); });
  ASSERT_TRUE(lane.post(work("c")));
  EXPECT_TRUE(log.lines.empty()) << "work must not run on the poster's thread";

  runtime.run_until_idle();
  // a starts first, and its inner advance runs the event posted at 0 before a ends at 10. b then
  // starts at 10 and c at 20, each only after the previous item has ended.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a:start@0", "other event@0", "a:end@10",
                                                 "b:start@10", "b:end@20", "c:start@20",
                                                 "c:end@30"}));
  EXPECT_EQ(most_running, 1);

  // Idle again: the next item starts the lane anew.
  ASSERT_TRUE(copy.post(work("d")));
  runtime.run_until_idle();
  EXPECT_EQ(log.lines.back(), "d:end@40");
  EXPECT_EQ(most_running, 1);
  EXPECT_EQ(runtime.pending(), 0u);
}

TEST(BlockingLane, CompletionResumesTheTaskOnItsOwnRuntime) {
  VirtualRuntime task_time, lane_time;
  Log log{&task_time, {}};
  auto task = [](Log& log, BlockingLane lane) -> Task {
    log.add("asks");
    const Result<int> answer = co_await run_blocking(lane, [&log] {
      log.add("works");
      return Result<int>(42);
    });
    log.add("resumed with " + std::to_string(answer.value()));
  };
  spawn_detached_task(task(log, BlockingLane(lane_time)), task_time);
  task_time.run_until_idle();
  EXPECT_EQ(log.lines, std::vector<std::string>{"asks@0"});
  // The work runs on lane_time, but the task's resumption is posted to task_time, which leaves
  // exactly one event pending there.
  lane_time.run_until_idle();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"asks@0", "works@0"}))
      << "the task must not resume on the lane";
  EXPECT_EQ(task_time.pending(), 1u);
  task_time.run_until_idle();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"asks@0", "works@0", "resumed with 42@0"}));
}

std::string thread_name() {
  // Linux thread names fit in 16 bytes including the terminating NUL.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(BlockingLane, OnThePoolRunsInOrderOnAThreadOfItsOwn) {
  BlockingLane lane(shared_runtime());
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::string> names;
  std::atomic<int> running{0};
  int most_running = 0;
  bool on_poster = false;
  const auto poster = std::this_thread::get_id();
  std::promise<void> last_ran;
  constexpr int items = 200;
  for (int i = 0; i < items; ++i) {
    ASSERT_TRUE(lane.post([&, i] {
      const int now = ++running;
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
        names.insert(thread_name());
        most_running = std::max(most_running, now);
        on_poster = on_poster || std::this_thread::get_id() == poster;
      }
      --running;
      // Items run in posting order, so the last one setting the promise means every earlier item
      // has already run.
      if (i == items - 1) last_ran.set_value();
    }));
  }
  ASSERT_EQ(last_ran.get_future().wait_for(60s), std::future_status::ready);
  // The lock orders these reads after the lane thread's writes to the shared vectors.
  std::lock_guard lock(mutex);
  std::vector<int> expected(items);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_running, 1);
  // Every one of the 200 items must have run on a thread named for the blocking lane.
  EXPECT_EQ(names, std::set<std::string>{"plovix-blocking"});
  EXPECT_FALSE(on_poster);
}

TEST(BlockingLane, OnThePoolTheTaskResumesOnAWorkerNotOnTheLane) {
  std::promise<std::pair<std::string, std::string>> seen;
  auto task = [](BlockingLane lane, std::promise<std::pair<std::string, std::string>>& seen)
      -> Task {
    const auto worked_on =
        co_await run_blocking(lane, [] { return Result<std::string>(thread_name()); });
    seen.set_value({worked_on.value(), thread_name()});
  };
  spawn_detached_task(task(BlockingLane(shared_runtime()), seen), shared_runtime());
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  const auto [worked_on, resumed_on] = future.get();
  EXPECT_EQ(worked_on, "plovix-blocking");
  // The pool's task workers carry this name, which differs from the blocking lane's thread.
  EXPECT_EQ(resumed_on, "plovix-task");
}

// std::thread's refusal (std::system_error) comes back as an error value: from the lane, and
// as the awaited result, with the task resumed on its runtime and the work dropped unrun.
TEST(BlockingLane, ThreadThatCannotStartIsAnErrorValue) {
  VirtualRuntime time;
  RefusingRuntime runtime(time);
  BlockingLane lane(runtime);
  const std::string refused = "cannot start a thread: Resource temporarily unavailable";
  bool ran = false;

  // The Tracked copy inside the closure shows whether the refused work was destroyed rather than
  // kept.
  auto posted = lane.post([&ran, tracked = Tracked{}] { ran = true; });
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().text, refused);
  EXPECT_EQ(Tracked::alive, 0) << "refused work must be freed";

  Log log{&time, {}};
  auto task = [](Log& log, BlockingLane lane, bool& ran) -> Task {
    const auto answer = co_await run_blocking(lane, [&ran] {
      ran = true;
      return Result<int>(1);
    });
    log.add(answer ? "value" : "error " + answer.error().text);
  };
  spawn_detached_task(task(log, lane, ran), time);
  time.run_until_idle();
  EXPECT_EQ(log.lines, std::vector<std::string>{"error " + refused + "@0"});
  EXPECT_FALSE(ran);
  // One refusal comes from the direct post above and one from run_blocking's post inside the task.
  EXPECT_EQ(runtime.refused, 2);

  // The refusal left the lane idle, not stuck: once threads start again, work runs.
  runtime.refuse = false;
  // After the refusals, the lane must accept work again rather than treat itself as still busy.
  ASSERT_TRUE(lane.post([&ran] { ran = true; }));
  time.run_until_idle();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace plovix::tasks
