// A serial lane for blocking work (a feed request, a download, a page waiting for a dialog's
// answer), and the awaitable that runs one blocking call on it.
//
//   auto answer = co_await run_blocking(lane, [updater] { return query_update(updater); });
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/common/result.h"
#include "platform/tasks/tasks.h"

namespace plovix::tasks {

// Makes a running thread, or throws as std::thread's constructor does: std::system_error when
// the system refuses one.
using ThreadMaker = std::function<std::thread(std::function<void()> body)>;
std::thread make_std_thread(std::function<void()> body);

// Starts `body` on a detached thread called `name` (15 characters at most). A thread that
// cannot be started is the error, never an exception; `body` is then dropped unrun.
Result<void> start_detached_thread(const char* name, std::function<void()> body,
                                   const ThreadMaker& make = make_std_thread);

// Runs work one item at a time, in the order posted, off the poster's thread. When work comes
// to an idle lane, the runtime starts the lane's loop (Runtime::start_blocking_thread: a
// thread of its own on the pool, an event on virtual time), which ends once nothing is left.
// Copies share one queue. Work must not throw.
class BlockingLane {
 public:
  explicit BlockingLane(Runtime& runtime);

  // Queues `work` behind everything posted before it. When the lane is idle and its loop
  // cannot be started, the error; `work` is dropped unrun and the lane stays usable.
  Result<void> post(std::function<void()> work) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Awaits `fn()`, a Result, run on `lane`; the awaiting task resumes on its own runtime. A lane
// that cannot start its loop gives its error as the result, and `fn` never runs.
template <class Fn, class T = std::invoke_result_t<Fn&>>
Completion<T> run_blocking(BlockingLane lane, Fn fn) {
  return Completion<T>{
      [lane = std::move(lane), fn = std::move(fn)](std::function<void(T)> done) mutable {
        auto posted = lane.post([fn = std::move(fn), done]() mutable { done(fn()); });
        if (!posted) done(tl::unexpected(std::move(posted.error())));
      },
      {}};
}

}  // namespace plovix::tasks
