#include "src/e2e_session/e2e_session.h"

namespace plovix {

// Empty until the sign-in test hook lands.
void start_e2e_session(shell::MainWindowHandle& /*window*/) {}

}  // namespace plovix
