/*
 * Reads the boot clock and sets and waits on a timerfd through direct system calls, turning each
 * failed call into a fatal line with errno's text.
 */
#include "platform/tasks/boot_timer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/common/diagnostics.h"

namespace plovix::tasks {

namespace {

[[noreturn]] void fatal_errno(std::string_view what,
                              std::source_location where = std::source_location::current()) {
  // Saved first: building the message string could change errno.
  const int code = errno;
  fatal(std::string(what) + ": " + std::strerror(code), where);
}

}  // namespace

BootNanos boot_now() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) fatal_errno("cannot read the boot clock");
  // Example: 3 s and 250 ns give 3'000'000'250 nanoseconds.
  return static_cast<BootNanos>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int create_boot_timer() {
  const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
  if (fd < 0) fatal_errno("cannot create the task timer");
  return fd;
}

void arm_boot_timer(int fd, BootNanos at) {
  itimerspec spec{};
  // Splits the absolute instant: 3'000'000'250 becomes 3 s and 250 ns. TFD_TIMER_ABSTIME below
  // reads it as a boot-clock instant, not a delay.
  spec.it_value.tv_sec = static_cast<time_t>(at / 1'000'000'000);
  spec.it_value.tv_nsec = static_cast<long>(at % 1'000'000'000);
  // All zero would disarm the timer instead.
  if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
  if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
    fatal_errno("cannot arm the task timer");
  }
}

void wait_boot_timer(int fd) {
  std::uint64_t expirations = 0;
  // A signal is not an error: the call returns as if the timer had fired, and the caller rereads
  // the clock.
  if (read(fd, &expirations, sizeof expirations) < 0 && errno != EINTR) {
    fatal_errno("cannot wait on the task timer");
  }
}

}  // namespace plovix::tasks
