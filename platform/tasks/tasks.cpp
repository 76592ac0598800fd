#include "platform/tasks/tasks.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/tasks/boot_timer.h"

namespace plovix::tasks {

namespace {

// Resumes a suspended task once. Dropped without being run, it frees the task instead, from
// the outermost awaiting task down: each frame's pending `co_await` owns the next.
class Resumption {
 public:
  explicit Resumption(Task::Handle task) : state_(std::make_shared<State>(task)) {}
  void operator()() const {
    if (auto task = std::exchange(state_->task, {})) task.resume();
  }

 private:
  struct State {
    explicit State(Task::Handle t) : task(t) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!task) return;
      auto root = task;
      while (root.promise().parent) root = root.promise().parent;
      root.destroy();
    }
    Task::Handle task;
  };
  std::shared_ptr<State> state_;
};

}  // namespace

std::coroutine_handle<> Task::FinalAwaiter::await_suspend(Handle self) noexcept {
  if (auto next = self.promise().parent) return next;
  // Detached: nothing else refers to the frame any more.
  self.destroy();
  return std::noop_coroutine();
}

void Task::promise_type::unhandled_exception() noexcept {
  if (parent) {
    error = std::current_exception();
    return;
  }
  // Nothing could receive it: end like an exception escaping a thread would, with its text.
  std::terminate();
}

std::coroutine_handle<> Task::Awaiter::await_suspend(Handle parent) noexcept {
  child.promise().runtime = parent.promise().runtime;
  child.promise().parent = parent;
  return child;
}

void Task::Awaiter::await_resume() const {
  if (child && child.promise().error) std::rethrow_exception(child.promise().error);
}

void spawn_detached_task(Task task, Runtime& runtime) {
  auto handle = std::exchange(task.handle_, {});
  if (!handle) return;
  handle.promise().runtime = &runtime;
  runtime.post(Resumption(handle));
}

void SleepFor::await_suspend(Task::Handle task) const {
  // Once posted, the task may resume on another thread: touch nothing of it afterwards.
  task.promise().runtime->post_after(delay, Resumption(task));
}

void resume_on_runtime(Task::Handle task) { task.promise().runtime->post(Resumption(task)); }

SleepFor sleep_for(std::uint64_t seconds) {
  constexpr auto max_seconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return SleepFor{std::chrono::seconds(
      static_cast<std::chrono::seconds::rep>(std::min(seconds, max_seconds)))};
}

namespace {

// now + delay, held at the clock's last instant instead of wrapping round into the past. On
// the boot clock a 12-hour wait across a night's sleep ends in the morning, not 12 hours later.
BootNanos deadline_after(BootNanos now, std::chrono::seconds delay) {
  if (delay <= std::chrono::seconds::zero()) return now;
  constexpr BootNanos max = std::numeric_limits<BootNanos>::max();
  const auto room_seconds = (max - now) / 1'000'000'000;
  if (delay.count() >= room_seconds) return max;
  return now + static_cast<BootNanos>(delay.count()) * 1'000'000'000;
}

// Worker threads share one ready queue, sleeping on a condition variable; one timer thread
// sleeps in a timerfd armed for the earliest deadline and moves due waits onto the queue.
class PoolRuntime final : public Runtime {
 public:
  explicit PoolRuntime(unsigned workers) {
    timer_fd_ = create_boot_timer();
    for (unsigned i = 0; i < workers; ++i) start_thread("plovix-task", &PoolRuntime::work);
    start_thread("plovix-timer", &PoolRuntime::time);
  }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(fn));
    }
    work_cv_.notify_one();
  }

  void post_after(std::chrono::seconds delay, std::function<void()> fn) override {
    const auto at = deadline_after(boot_now(), delay);
    std::lock_guard lock(mutex_);
    timers_.emplace(std::pair{at, next_sequence_++}, std::move(fn));
    if (!armed_ || at < armed_at_) arm(at);
  }

 private:
  void start_thread(const char* name, void (PoolRuntime::*body)()) {
    std::thread thread([this, name, body] {
      pthread_setname_np(pthread_self(), name);
      (this->*body)();
    });
    // The pool lives as long as the process; its threads end with it.
    thread.detach();
  }

  // Called with mutex_ held.
  void arm(BootNanos at) {
    arm_boot_timer(timer_fd_, at);
    armed_ = true;
    armed_at_ = at;
  }

  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [this] { return !ready_.empty(); });
        fn = std::move(ready_.front());
        ready_.pop_front();
      }
      fn();
    }
  }

  void time() {
    for (;;) {
      // Wakes when the armed deadline passes; re-arming races just loop.
      wait_boot_timer(timer_fd_);
      bool moved = false;
      {
        std::lock_guard lock(mutex_);
        armed_ = false;
        const auto now = boot_now();
        while (!timers_.empty() && timers_.begin()->first.first <= now) {
          ready_.push_back(std::move(timers_.begin()->second));
          timers_.erase(timers_.begin());
          moved = true;
        }
        if (!timers_.empty()) arm(timers_.begin()->first.first);
      }
      if (moved) work_cv_.notify_all();
    }
  }

  int timer_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> ready_;
  std::map<std::pair<BootNanos, std::uint64_t>, std::function<void()>> timers_;
  bool armed_ = false;
  BootNanos armed_at_ = 0;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace

Runtime& shared_runtime() {
  // Never destroyed: detached workers may still be running while the process exits.
  static Runtime* const runtime = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return new PoolRuntime(std::clamp(cores, 2u, 4u));
  }();
  return *runtime;
}

void VirtualRuntime::post(std::function<void()> fn) {
  events_.emplace(std::pair{now_, next_sequence_++}, std::move(fn));
}

void VirtualRuntime::post_after(std::chrono::seconds delay, std::function<void()> fn) {
  auto at = now_;
  if (delay > std::chrono::seconds::zero()) {
    at = delay >= std::chrono::seconds::max() - now_ ? std::chrono::seconds::max() : now_ + delay;
  }
  events_.emplace(std::pair{at, next_sequence_++}, std::move(fn));
}

Result<void> VirtualRuntime::start_blocking_thread(std::function<void()> body) {
  post(std::move(body));
  return {};
}

bool VirtualRuntime::run_next_due(std::chrono::seconds limit) {
  if (events_.empty() || events_.begin()->first.first > limit) return false;
  auto node = events_.extract(events_.begin());
  now_ = node.key().first;
  node.mapped()();
  return true;
}

void VirtualRuntime::run_until_idle() {
  while (run_next_due(now_)) {
  }
}

void VirtualRuntime::advance(std::chrono::seconds by) {
  by = std::max(by, std::chrono::seconds::zero());
  const auto target =
      by >= std::chrono::seconds::max() - now_ ? std::chrono::seconds::max() : now_ + by;
  while (run_next_due(target)) {
  }
  now_ = target;
}

}  // namespace plovix::tasks
