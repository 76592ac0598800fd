// Detached asynchronous tasks and timed waits on a shared worker pool.
//
// A task is a coroutine returning Task; it suspends with `co_await sleep_for(n)`.
// Tasks run on a Runtime: the shared pool in the program, virtual time in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace plovix::tasks {

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual void post_after(std::chrono::seconds delay, std::function<void()> fn) = 0;
};

// The program's worker pool, created at its first use.
Runtime& shared_runtime();

class Task;  // coroutine type; may also be awaited from another Task

// Starts `task` on `runtime`; nothing keeps a handle to it.
void spawn_detached_task(Task task, Runtime& runtime = shared_runtime());

// Awaitable that resumes the current task on its runtime after `seconds`.
struct SleepFor;
SleepFor sleep_for(std::uint64_t seconds);

// Virtual time for tests: waits cost nothing, the order of events is kept.
class VirtualRuntime;

}  // namespace plovix::tasks
