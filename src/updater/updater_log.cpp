#include "src/updater/updater_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <glib.h>

#include "platform/common/diagnostics.h"
#include "platform/common/unique_fd.h"

namespace plovix {

namespace {

// The temporary directory is often shared by every user, so whoever made the name first decides
// what is there. Only a regular file of our own with no other name is the log: not another
// user's file, nor one of ours (a shell profile, say) linked under this name. Decided on the
// opened descriptor, so nothing can be swapped in between the check and the write.
bool is_own_log_file(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

}  // namespace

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
  // A link is never followed, and a FIFO without a reader fails the open instead of blocking
  // it (O_NONBLOCK means nothing to the regular file that is kept).
  constexpr int flags =
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const UniqueFd fd(open(updater_log_path().c_str(), flags, 0644));
  if (fd.get() < 0 || !is_own_log_file(fd.get())) return;
  std::string line(message);
  line += '\n';
  while (write(fd.get(), line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace plovix
