// download_and_install_update: the package is streamed into a temporary file beside the
// installed program, hashed as it arrives, verified, then renamed over the program.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/common/unique_fd.h"
#include "platform/updater/http_get.h"
#include "platform/updater/updater.h"

namespace plovix::updater {

namespace {

// Every temporary package name begins with this, and remove_stale_temp_files finds leftovers by
// it; mkostemp adds six random characters after it.
constexpr std::string_view temp_prefix = ".plovix-update-";
// Only the flock on this file matters, not its content; nothing here removes the file.
constexpr std::string_view lock_name = ".plovix-update.lock";

std::string errno_text() { return std::strerror(errno); }

// Removed unless kept: no failure leaves a partial package behind.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  // Every return of download_and_install_update after the file is made runs this, so a failed
  // download, a bad signature or a failed rename unlinks the partial package.
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Called after the rename has moved the file onto the program's path; clearing the path then
  // keeps the destructor from unlinking the installed program.
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take fewer bytes than asked; the loop drops what was written and writes the rest,
    // and retries when a signal interrupts it.
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("cannot write the package: " + errno_text());
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Temporary files of an earlier install that was cut off (a kill, a power loss); called with
// the folder's lock held, so no other instance is writing one.
void remove_stale_temp_files(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be listed is no error here: stale files simply stay.
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with(temp_prefix)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

// Everything about the signature that the package's bytes are not needed for.
Result<void> check_signature_before_download(const AvailableUpdate& update) {
  // These checks need only the key and the signature, so a legacy signature, a foreign key or a
  // mismatching trusted comment is refused before any byte is fetched.
  if (auto checked = minisign::check_algorithm_and_key(update.public_key, update.signature);
      !checked) {
    return checked;
  }
  return check_trusted_comment(update.signature.trusted_comment, update.version, update.target);
}

}  // namespace

Result<void> download_and_install_update(const AvailableUpdate& update,
                                         const DownloadProgress& on_progress,
                                         const DownloadFinished& on_finished) {
  if (auto checked = check_signature_before_download(update); !checked) return checked;
  auto address = url::parse_url(update.download_url);
  // http_get limits redirects to https too; this refuses a non-https first address with its own
  // message before anything is sent.
  if (!address || address->scheme() != "https") {
    return make_error("the package address is not https");
  }

  const std::string& target = update.install_path;
  const auto slash = target.rfind('/');
  if (target.empty() || slash == std::string::npos) {
    return make_error("the installed program's path is unknown");
  }
  // Example: "/usr/bin/plovix" gives "/usr/bin", and "/plovix" gives "/" because the slash is at
  // 0; "plovix", with no slash, was refused above.
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  struct stat installed {};
  // The installed program must exist; its permission bits are copied onto the new file before the
  // rename.
  if (stat(target.c_str(), &installed) != 0) {
    return make_error("cannot read the installed program " + target + ": " + errno_text());
  }

  // One install at a time per folder: another instance's clean-up must not meet our file.
  const std::string lock_path = folder + "/" + std::string(lock_name);
  UniqueFd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) {
    return make_error("cannot write to the install folder " + folder + ": " + errno_text());
  }
  // LOCK_NB makes a second instance fail at once instead of waiting; the lock goes when `lock`
  // closes its descriptor on return.
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return make_error("another instance is installing an update");
  }
  // Done only with the lock held, so it cannot unlink a file that another instance is still
  // writing.
  remove_stale_temp_files(folder);

  std::string temp_path = folder + "/" + std::string(temp_prefix) + "XXXXXX";
  // mkostemp rewrites the XXXXXX in temp_path in place, so temp_path holds the real name
  // afterwards.
  UniqueFd file(mkostemp(temp_path.data(), O_CLOEXEC));
  if (file.get() < 0) {
    return make_error("cannot write to the install folder " + folder + ": " + errno_text());
  }
  TempFile temp(temp_path);

  minisign::Prehash hash;
  std::uint64_t received = 0;
  HttpGet request{
      .url = update.download_url,
      .accept = "application/octet-stream",
      .user_agent = update.user_agent,
      .max_declared_length = update.size,
      .on_body = [&](long status, std::string_view piece,
                     std::optional<std::uint64_t> length) -> Result<void> {
        // Bodies of other answers are taken but neither written nor hashed; the status check after
        // http_get turns them into an error.
        if (status != 200) return {};
        // Written as a subtraction so it cannot overflow, since received never exceeds
        // update.size. Example: size 100, received 90, piece 20: 20 > 10, refused.
        if (piece.size() > update.size - received) {
          return make_error("the package is longer than the announced " +
                            std::to_string(update.size) + " bytes");
        }
        if (auto written = write_all(file.get(), piece); !written) return written;
        // The hash covers exactly the bytes written, so the verification below checks what will be
        // installed.
        hash.update(std::as_bytes(std::span(piece.data(), piece.size())));
        received += piece.size();
        if (on_progress) on_progress(piece.size(), length);
        return {};
      },
  };
  auto status = http_get(request);
  if (!status) return make_error("package download failed: " + status.error().text);
  if (*status != 200) return make_error("package server answered HTTP " + std::to_string(*status));
  // Checked before on_finished, so that callback fires only for a complete package; the signature
  // is verified after it.
  if (received != update.size) {
    return make_error("the package is shorter than the announced " + std::to_string(update.size) +
                      " bytes (" + std::to_string(received) + " received)");
  }
  if (on_finished) on_finished();

  // The full check needs the hash of every byte, so it runs only now; on failure TempFile removes
  // the download.
  if (auto verified = minisign::verify_prehashed(update.public_key, update.signature, hash.finish());
      !verified) {
    return verified;
  }

  // Masking with 0777 keeps only the permission bits. fsync before the rename puts the content on
  // disk first; close_checked reports a failing close.
  if (fchmod(file.get(), installed.st_mode & 0777) != 0 || fsync(file.get()) != 0 ||
      !file.close_checked()) {
    return make_error("cannot write the package: " + errno_text());
  }
  // Within one folder, rename replaces the target atomically: the program's path names either the
  // old file or the new one.
  if (rename(temp.path().c_str(), target.c_str()) != 0) {
    return make_error("cannot replace " + target + ": " + errno_text());
  }
  temp.keep();
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The directory's fsync makes the rename itself durable; its failure is ignored, the program is
  // already replaced.
  if (dir.get() >= 0) fsync(dir.get());
  return {};
}

}  // namespace plovix::updater
