/*
 * Writes diagnostics straight to file descriptor 2 with the write system call, bypassing the C and
 * C++ stream buffers. write_all retries interrupted writes, continues after short ones and gives
 * up silently on any other error. fatal formats the message with its source location and ends the
 * process with _Exit.
 */
#include "platform/common/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace plovix {

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A short write leaves the rest in `text` for the next pass.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void print_diagnostic_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  write_all(STDERR_FILENO, out);
}

void fatal(std::string_view message, std::source_location where) {
  std::string out = "plovix: fatal: ";
  out.append(message);
  out.append(" at ");
  out.append(where.file_name());
  out.push_back(':');
  out.append(std::to_string(where.line()));
  out.push_back(':');
  out.append(std::to_string(where.column()));
  out.push_back('\n');
  write_all(STDERR_FILENO, out);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace plovix
