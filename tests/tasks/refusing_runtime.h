// Virtual time on which the system refuses new threads the way std::thread reports it.
#pragma once

#include <chrono>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/tasks/blocking_lane.h"
#include "platform/tasks/tasks.h"

namespace plovix::tasks {

// Events go to `time`. While `refuse` holds, every thread a lane asks for fails to start with
// std::system_error (EAGAIN), through the real start path; otherwise the lane runs on `time`.
class RefusingRuntime final : public Runtime {
 public:
  explicit RefusingRuntime(VirtualRuntime& time) : time_(time) {}

  void post(std::function<void()> fn) override { time_.post(std::move(fn)); }
  void post_after(std::chrono::seconds delay, std::function<void()> fn) override {
    time_.post_after(delay, std::move(fn));
  }
  Result<void> start_blocking_thread(std::function<void()> body) override {
    if (!refuse) return time_.start_blocking_thread(std::move(body));
    ++refused;
    return start_detached_thread("plovix-blocking", std::move(body),
                                 [](std::function<void()>) -> std::thread {
                                   throw std::system_error(std::make_error_code(
                                       std::errc::resource_unavailable_try_again));
                                 });
  }

  bool refuse = true;
  int refused = 0;

 private:
  VirtualRuntime& time_;
};

}  // namespace plovix::tasks
