// The program's start: assembles the application and hands it to the window shell.
#pragma once

namespace plovix {

// Builds the plug-ins, the configuration and runs the window shell; does not return.
void run();

}  // namespace plovix
