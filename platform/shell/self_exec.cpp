/*
 * Captures the running program's path, arguments and environment so that it can later replace
 * itself with a fresh copy through execve. Before the exec, every descriptor above standard error
 * is marked close-on-exec. close_range is tried first; when it fails, the code walks an fd folder,
 * or else every descriptor number below the open-file limit.
 */
#include "platform/shell/self_exec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

extern char** environ;

namespace plovix::shell {

namespace {

// False only when `fd` is open and stays open across an exec.
bool mark_close_on_exec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  // A descriptor that is not open (EBADF) counts as done; any other F_GETFD error is a failure.
  if (flags < 0) return errno == EBADF;
  return (flags & FD_CLOEXEC) != 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace

Result<void> mark_descriptors_close_on_exec(const char* fd_folder) {
  if (DIR* dir = opendir(fd_folder)) {
    const int own = dirfd(dir);
    int failed = -1;
    while (const dirent* entry = readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      // Skips names that are not whole numbers (such as . and ..), the standard streams, and the
      // directory's own descriptor, which closedir closes.
      if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
      // Keeps going after a failure so that every other descriptor is still marked; only the last
      // failing number is reported.
      if (!mark_close_on_exec(static_cast<int>(fd))) failed = static_cast<int>(fd);
    }
    closedir(dir);
    if (failed >= 0) {
      return make_error("cannot mark descriptor " + std::to_string(failed) + " close-on-exec");
    }
    return {};
  }
  // No /proc: every number a descriptor can have.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return make_error("cannot list the open descriptors: " + std::string(std::strerror(errno)));
  }
  // Capped at INT_MAX because descriptors are ints. Numbers in this range that are not open pass
  // through the EBADF case.
  const rlim_t end = std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(INT_MAX));
  for (rlim_t fd = STDERR_FILENO + 1; fd < end; ++fd) {
    if (!mark_close_on_exec(static_cast<int>(fd))) {
      return make_error("cannot mark descriptor " + std::to_string(fd) + " close-on-exec");
    }
  }
  return {};
}

Result<SelfExec> save_self_exec() {
  SelfExec self;
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // A result that fills the whole buffer may have been cut short, so it is refused as too long.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return make_error("cannot read the program's path: " +
                      std::string(n < 0 ? std::strerror(errno) : "too long"));
  }
  path.resize(static_cast<std::size_t>(n));
  self.path = std::move(path);

  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // Each argument ends in a NUL, so a trailing NUL yields no empty last argument, and a final
  // piece without one is still taken. An empty or unreadable file leaves argv empty, and the
  // program's path is used instead.
  for (std::size_t start = 0; start < raw.size();) {
    const auto end = raw.find('\0', start);
    self.argv.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (self.argv.empty()) self.argv.push_back(self.path);

  // The environment is copied now, so later changes to it do not reach exec_self.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    self.env.emplace_back(*entry);
  }
  return self;
}

Error exec_self(const SelfExec& self) {
  std::vector<char*> argv;
  for (const auto& arg : self.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& entry : self.env) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // Nothing of this process may reach the new one but the standard streams.
  if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    if (auto marked = mark_descriptors_close_on_exec(); !marked) {
      return Error{"cannot restart " + self.path + ": " + marked.error().text};
    }
  }
  // execve returns only on failure, so the error below carries its errno.
  execve(self.path.c_str(), argv.data(), env.data());
  return Error{"cannot restart " + self.path + ": " + std::strerror(errno)};
}

}  // namespace plovix::shell
