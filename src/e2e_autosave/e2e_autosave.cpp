#include "src/e2e_autosave/e2e_autosave.h"

namespace plovix {

// Empty until the autosave test hook lands.
void start_e2e_autosave(shell::MainWindowHandle& /*window*/) {}

}  // namespace plovix
