// Appends lines to the updater log: `log_writer TAG COUNT` writes "TAG line N" for N from 0,
// `log_writer --text TEXT` writes TEXT once.
#include <cstdlib>
#include <string>

#include "src/updater/updater_log.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--text") {
    plovix::append_updater_log(argv[2]);
    return 0;
  }
  if (argc != 3) return 2;
  const std::string tag = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < count; ++i) plovix::append_updater_log(tag + " line " + std::to_string(i));
  return 0;
}
