#include "src/updater/updater_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <glib.h>

#include "platform/common/diagnostics.h"

namespace plovix {

std::string updater_log_path() {
  const std::string file(updater_log_file_name);
  gchar* path = g_build_filename(g_get_tmp_dir(), file.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

void append_updater_log(std::string_view message) {
  print_diagnostic_line("plovix-updater: " + std::string(message));

  // Opened for appending and closed again for every line, and the line written with one
  // write: another process appending at the same time can neither split nor overwrite it.
  const int fd = open(updater_log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line(message);
  line += '\n';
  while (write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
  }
  close(fd);
}

}  // namespace plovix
