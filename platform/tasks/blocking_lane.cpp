#include "platform/tasks/blocking_lane.h"

#include <pthread.h>

#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

namespace plovix::tasks {

std::thread make_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

Result<void> start_detached_thread(const char* name, std::function<void()> body,
                                   const ThreadMaker& make) {
  try {
    make([name = std::string(name), body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    }).detach();
    return {};
  } catch (const std::system_error& error) {
    return make_error("cannot start a thread: " + error.code().message());
  } catch (const std::exception& error) {
    return make_error(std::string("cannot start a thread: ") + error.what());
  }
}

Result<void> Runtime::start_blocking_thread(std::function<void()> body) {
  return start_detached_thread("plovix-blocking", std::move(body));
}

struct BlockingLane::State {
  explicit State(Runtime& r) : runtime(r) {}

  // The lane's loop: one item at a time until the queue is empty.
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
          running = false;
          return;
        }
        work = std::move(queue.front());
        queue.pop_front();
      }
      work();
    }
  }

  Runtime& runtime;
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool running = false;  // a loop was started and has not yet found the queue empty
};

BlockingLane::BlockingLane(Runtime& runtime) : state_(std::make_shared<State>(runtime)) {}

Result<void> BlockingLane::post(std::function<void()> work) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->running) {
    // Started under the lock: the loop's first look at the queue waits for this item, and no
    // other item is queued behind a loop that never started.
    auto started = state_->runtime.start_blocking_thread([state = state_] { state->run(); });
    if (!started) return started;
    state_->running = true;
  }
  state_->queue.push_back(std::move(work));
  return {};
}

}  // namespace plovix::tasks
