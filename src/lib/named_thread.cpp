/*
 * Starts POSIX threads with a chosen stack size and a name the operating system can show, each
 * wrapped in a move-only handle that joins on destruction. spawn_named_thread packs the shortened
 * name and the body into a heap ThreadStart and hands it to thread_main once pthread_create
 * succeeds. thread_main names the thread, runs the body and frees the bundle. A failure at any
 * step returns text built from the pthread return code.
 */
#include "src/lib/named_thread.h"

#include <cstring>
#include <memory>
#include <utility>

namespace plovix {

namespace {

struct ThreadStart {
  std::string os_name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  // Ownership is taken first, so the bundle is freed when the body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  pthread_setname_np(pthread_self(), start->os_name.c_str());
  start->body();
  return nullptr;
}

struct AttrCloser {
  void operator()(pthread_attr_t* attr) const { pthread_attr_destroy(attr); }
};

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: the message may or may not be in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string os_thread_name(std::string_view name) {
  return std::string(name.substr(0, os_thread_name_limit));
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : name_(std::move(other.name_)),
      thread_(other.thread_),
      joinable_(std::exchange(other.joinable_, false)) {}

NamedThread::~NamedThread() { join(); }

void NamedThread::join() {
  if (!joinable_) return;
  // The flag is cleared before the call, so a second join, including the destructor's, does
  // nothing.
  joinable_ = false;
  pthread_join(thread_, nullptr);
}

Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size,
                                       std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return make_error(os_error_text(rc));
  std::unique_ptr<pthread_attr_t, AttrCloser> attr_owner(&attr);
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    return make_error(os_error_text(rc));
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{os_thread_name(name), std::move(body)});
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, thread_main, start.get()); rc != 0) {
    return make_error(os_error_text(rc));
  }
  // Released only after a successful create; on failure the unique_ptr still frees the bundle.
  start.release();  // the thread owns it now
  return NamedThread(std::move(name), thread);
}

}  // namespace plovix
