// One-line diagnostics on the standard error stream, and the fatal start-up exit.
#pragma once

#include <source_location>
#include <string_view>

namespace plovix {

// Writes `line` and a line feed to the standard error stream in one write; failures are ignored.
void print_diagnostic_line(std::string_view line);

// Prints `message` with the location of the failed check, then ends the process at once,
// without running any clean-up.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace plovix
