// A file descriptor owned by a value: closed when the value goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace plovix {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure (a delayed write error shows here).
  bool close_checked() { return close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

}  // namespace plovix
