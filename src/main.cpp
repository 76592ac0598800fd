#include "src/lib/run.h"

namespace plovix {

// No arguments are read: the program has no command line of its own.
void program_entry() { run(); }

}  // namespace plovix

int main() {
  plovix::program_entry();
  return 0;
}
