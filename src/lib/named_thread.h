// An operating-system thread with a name and a stack size of the caller's choice.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/common/result.h"

namespace plovix {

// Linux keeps 15 bytes of a thread name; the rest of a longer name is dropped.
inline constexpr std::size_t os_thread_name_limit = 15;

std::string os_thread_name(std::string_view name);

class NamedThread {
 public:
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&&) = delete;
  NamedThread(const NamedThread&) = delete;
  // A thread still joinable here is joined: a body never outlives what it was given.
  ~NamedThread();

  const std::string& name() const { return name_; }
  // Blocks until the body has returned.
  void join();

 private:
  friend Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size,
                                                std::function<void()> body);
  NamedThread(std::string name, pthread_t thread) : name_(std::move(name)), thread_(thread) {}

  std::string name_;
  pthread_t thread_{};
  bool joinable_ = true;
};

// Starts `body` on a new thread with exactly `stack_size` bytes of stack; the error carries the
// operating system's text.
Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size,
                                       std::function<void()> body);

}  // namespace plovix
