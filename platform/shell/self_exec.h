// The program's own path, arguments and environment, saved at start for a restart.
#pragma once

#include <string>
#include <vector>

#include "platform/common/result.h"

namespace plovix::shell {

struct SelfExec {
  std::string path;  // resolved at start, before an update can replace the file
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// Reads /proc/self/exe, /proc/self/cmdline and the environment.
Result<SelfExec> save_self_exec();

// Replaces the process with the saved program; returns only the failure. No descriptor but
// the standard streams reaches the new program.
Error exec_self(const SelfExec& self);

// Marks every open descriptor above the standard streams close-on-exec, one by one: the
// descriptors listed in `fd_folder`, else every number below the soft RLIMIT_NOFILE. What
// exec_self does where close_range cannot (kernels before 5.11).
Result<void> mark_descriptors_close_on_exec(const char* fd_folder = "/proc/self/fd");

}  // namespace plovix::shell
