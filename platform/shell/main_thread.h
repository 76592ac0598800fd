// Running closures on the thread that owns GTK and WebKit.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace plovix::shell {

class MainThread {
 public:
  // Takes the calling thread as the main thread.
  MainThread() : id_(std::this_thread::get_id()) {}

  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Runs `fn` at once on the main thread, or posts it to the default main context.
  void run_or_post(std::function<void()> fn) const;

  // Runs `fn` on the main thread and gives its answer. A worker posts it and waits; on the main
  // thread it runs at once, since waiting there for the loop that this thread itself runs
  // would never end. `fn` must finish on the main thread without waiting for the loop.
  // A worker that calls it once the main loop has stopped for good waits until the process
  // ends, which follows the loop's end at once.
  template <class T>
  T call_blocking(std::function<T()> fn) const {
    if (is_current()) return fn();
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
