// Detached asynchronous tasks and timed waits on a shared worker pool.
//
// A task is a coroutine returning Task; it suspends with `co_await sleep_for(n)`.
// Tasks run on a Runtime: the shared pool in the program, virtual time in tests.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/common/result.h"

namespace plovix::tasks {

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual void post_after(std::chrono::seconds delay, std::function<void()> fn) = 0;
  // Starts `body`, which may block for long, on a thread of its own, so that it holds none of
  // the runtime's workers (a BlockingLane's loop). A thread that cannot be started is the
  // error, and `body` is dropped unrun.
  virtual Result<void> start_blocking_thread(std::function<void()> body);
};

// The program's worker pool, created at its first use. The composition root hands it to the
// pieces that run on it.
Runtime& shared_runtime();

// Coroutine type. A Task does nothing until it is spawned (then it runs detached and frees
// itself at its end) or awaited from another Task (then it runs to its end on the awaiting
// task's runtime, and its exception, if any, comes out of the `co_await`). A task whose
// pending wake-up is dropped unrun, because its runtime went away first, is freed whole.
class Task {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle self) noexcept;
    void await_resume() const noexcept {}
  };

  struct promise_type {
    Runtime* runtime = nullptr;
    Handle parent;  // the awaiting task; empty when detached
    std::exception_ptr error;

    Task get_return_object() noexcept { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() noexcept;
  };

  struct Awaiter {
    Handle child;
    bool await_ready() const noexcept { return !child; }
    std::coroutine_handle<> await_suspend(Handle parent) noexcept;
    void await_resume() const;
  };

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  friend void spawn_detached_task(Task task, Runtime& runtime);
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  void reset() noexcept {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  Handle handle_;
};

// Starts `task` on `runtime`; nothing keeps a handle to it.
void spawn_detached_task(Task task, Runtime& runtime = shared_runtime());

// Awaitable that resumes the current task on its runtime after `seconds`.
struct SleepFor {
  std::chrono::seconds delay;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle task) const;
  void await_resume() const noexcept {}
};
SleepFor sleep_for(std::uint64_t seconds);

// Resumes a suspended task on its runtime: posted, never run on the calling thread.
void resume_on_runtime(Task::Handle task);

// Awaitable over an operation that reports its result through a callback: `start` receives
// the function to call with the result, exactly once, from any thread; the awaiting task then
// resumes on its own runtime. The awaiting task's thread is free while the operation runs.
template <class T>
struct Completion {
  std::function<void(std::function<void(T)>)> start;
  std::optional<T> value;

  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle task) {
    // The callback may resume the task, and free this awaiter, before `start` returns.
    auto run = std::move(start);
    run([this, task](T result) {
      value.emplace(std::move(result));
      resume_on_runtime(task);
    });
  }
  T await_resume() { return std::move(*value); }
};

// Virtual time for tests: waits cost nothing, the order of events is kept. Events due at the
// same time run in the order they were posted. Single-threaded: drive it from one thread.
class VirtualRuntime final : public Runtime {
 public:
  void post(std::function<void()> fn) override;
  void post_after(std::chrono::seconds delay, std::function<void()> fn) override;
  // No threads: `body` is posted as an event due now.
  Result<void> start_blocking_thread(std::function<void()> body) override;

  // Runs every event due now, including those that the running events post for now.
  void run_until_idle();
  // Moves the clock forward by `by`, running each event at its own time, in order.
  void advance(std::chrono::seconds by);
  // Virtual time since the runtime was made.
  std::chrono::seconds now() const { return now_; }
  // Events not run yet.
  std::size_t pending() const { return events_.size(); }

 private:
  bool run_next_due(std::chrono::seconds limit);

  std::chrono::seconds now_{0};
  std::uint64_t next_sequence_ = 0;
  std::map<std::pair<std::chrono::seconds, std::uint64_t>, std::function<void()>> events_;
};

}  // namespace plovix::tasks
