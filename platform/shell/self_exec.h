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

// Replaces the process with the saved program; returns only the failure.
Error exec_self(const SelfExec& self);

}  // namespace plovix::shell
