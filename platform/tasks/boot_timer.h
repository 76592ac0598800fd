// The worker pool's clock and timer: CLOCK_BOOTTIME, which keeps counting while the machine is
// suspended, and a timerfd on it. Every failure ends the program with one line: a timer that is
// not armed or not waited on would leave every wait of the program pending for ever.
#pragma once

#include <cstdint>

namespace plovix::tasks {

// Nanoseconds on CLOCK_BOOTTIME.
using BootNanos = std::int64_t;

BootNanos boot_now();

// A timerfd on CLOCK_BOOTTIME, closed on exec.
int create_boot_timer();

// Arms `fd` to fire once at the instant `at`.
void arm_boot_timer(int fd, BootNanos at);

// Blocks until the armed instant of `fd` has passed or a signal interrupts the wait.
void wait_boot_timer(int fd);

}  // namespace plovix::tasks
