// Running closures on the thread that owns GTK and WebKit.
#pragma once

#include <cassert>
#include <functional>
#include <future>
#include <thread>

namespace plovix::shell {

class MainThread {
 public:
  // Takes the calling thread as the main thread.
  MainThread() : id_(std::this_thread::get_id()) {}

  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Runs `fn` at once on the main thread, or posts it to the default main context.
  void run_or_post(std::function<void()> fn) const;

  // Posts `fn` and blocks the calling worker until the main thread has run it.
  // Calling it on the main thread would deadlock.
  template <class T>
  T call_blocking(std::function<T()> fn) const {
    assert(!is_current() && "blocking main-thread call issued on the main thread");
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    auto answer = task->get_future();
    post([task] { (*task)(); });
    return answer.get();
  }

  static void post(std::function<void()> fn);

 private:
  std::thread::id id_;
};

}  // namespace plovix::shell
