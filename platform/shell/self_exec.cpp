#include "platform/shell/self_exec.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

extern char** environ;

namespace plovix::shell {

Result<SelfExec> save_self_exec() {
  SelfExec self;
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return make_error("cannot read the program's path: " +
                      std::string(n < 0 ? std::strerror(errno) : "too long"));
  }
  path.resize(static_cast<std::size_t>(n));
  self.path = std::move(path);

  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  for (std::size_t start = 0; start < raw.size();) {
    const auto end = raw.find('\0', start);
    self.argv.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (self.argv.empty()) self.argv.push_back(self.path);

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
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(self.path.c_str(), argv.data(), env.data());
  return Error{"cannot restart " + self.path + ": " + std::strerror(errno)};
}

}  // namespace plovix::shell
