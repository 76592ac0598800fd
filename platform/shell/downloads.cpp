/*
 * Places each download of a shell window's view. connect_downloads listens to "download-started"
 * on the view's network session and hooks "decide-destination" for downloads of this view. That
 * handler judges the download by its address, its fetch metadata headers and the window gate. For
 * an allowed download, it cleans the suggested name and reserves a new empty file in
 * download_folder, which the engine then writes into.
 */
#include "platform/shell/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gio/gio.h>

#include "platform/common/diagnostics.h"
#include "platform/common/utf8.h"
#include "platform/shell/gobject_ptr.h"

namespace plovix::shell {

namespace {

bool is_space_or_dot(char c) {
  return c == '.' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Keeps what follows the last slash or backslash, drops leading dots and whitespace, trims
// trailing spaces and tabs, and replaces control bytes with '_'; for example "a/\t..x\x01.txt "
// becomes "x_.txt", and an empty result becomes "download".
std::string plain_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  while (!suggested.empty() && is_space_or_dot(suggested.front())) suggested.remove_prefix(1);
  while (!suggested.empty() && (suggested.back() == ' ' || suggested.back() == '\t'))
    suggested.remove_suffix(1);
  std::string name;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    name.push_back(u < 0x20 || u == 0x7F ? '_' : c);
  }
  return name.empty() ? "download" : name;
}

namespace {

// Longer than this, what follows the last dot is taken for part of the name.
constexpr std::size_t max_extension_bytes = 32;

// The longest start of `text` of at most `room` bytes that splits no UTF-8 character; an
// ill-formed sequence counts as one character.
std::string_view utf8_prefix(std::string_view text, std::size_t room) {
  std::size_t end = 0;
  while (end < text.size()) {
    // The step's magnitude is the length, whatever its sign, so every step moves forward and the
    // loop ends.
    const int step = utf8::step(text, end);
    const auto length = static_cast<std::size_t>(step < 0 ? -step : step);
    if (end + length > room) break;
    end += length;
  }
  return text.substr(0, end);
}

std::size_t name_max_of(const std::string& folder) {
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 on failure or when there is no limit; NAME_MAX is used then.
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

}  // namespace

// n of 0 adds nothing; otherwise " (n)" goes before the extension: "report.pdf" with n 2 gives
// "report (2).pdf". A dot at index 0 starts no extension, so ".bashrc" is all stem.
std::string numbered_file_name(std::string_view name, unsigned n, std::size_t max_bytes) {
  const std::string number = n == 0 ? "" : " (" + std::to_string(n) + ")";
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const auto stem = has_extension ? name.substr(0, dot) : name;
  const auto extension = has_extension ? name.substr(dot) : std::string_view();
  if (stem.size() + number.size() + extension.size() <= max_bytes) {
    return std::string(stem) + number + std::string(extension);
  }
  // The number alone does not fit: the empty result tells the caller no name is possible.
  if (number.size() >= max_bytes) return {};
  if (extension.size() <= max_extension_bytes && extension.size() + number.size() < max_bytes) {
    // For example, "longreport.pdf" with n 1 and 12 bytes: 10+4+4 exceeds 12, so the stem is cut
    // to 4 bytes, giving "long (1).pdf".
    const auto cut = utf8_prefix(stem, max_bytes - number.size() - extension.size());
    if (!cut.empty()) return std::string(cut) + number + std::string(extension);
  }
  // Here, a long extension is cut along with the name, and the number goes last.
  const auto cut = utf8_prefix(name, max_bytes - number.size());
  return cut.empty() ? std::string() : std::string(cut) + number;
}

Result<std::string> create_download_file(const std::string& folder, std::string_view name) {
  constexpr unsigned tries = 1000;
  std::size_t max_bytes = name_max_of(folder);
  for (unsigned n = 0; n < tries;) {
    const std::string file = numbered_file_name(name, n, max_bytes);
    if (file.empty()) {
      return make_error("no name of " + std::string(name) + " is short enough for " + folder);
    }
    GCharPtr path(g_build_filename(folder.c_str(), file.c_str(), nullptr));
    // O_EXCL makes only a file that did not exist count, and O_NOFOLLOW refuses a symbolic link in
    // the last component; the file is closed at once and only its path is returned.
    const int fd = open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      close(fd);
      return std::string(path.get());
    }
    if (errno == ENAMETOOLONG) {
      // The file system takes less than it says, or the whole path is too long: shorter.
      max_bytes = file.size() - 1;
      continue;
    }
    // Only a taken name moves on to the next number; any other error ends the search.
    if (errno != EEXIST) {
      return make_error("cannot create " + std::string(path.get()) + ": " + std::strerror(errno));
    }
    ++n;
  }
  return make_error("no free name for " + std::string(name) + " in " + folder);
}

std::string download_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The home folder is used when the user's download folder is unset, empty or cannot be made.
  if (downloads != nullptr && *downloads != '\0' && g_mkdir_with_parents(downloads, 0755) == 0) {
    return downloads;
  }
  return g_get_home_dir();
}

bool download_allowed(std::string_view address, const DownloadOrigin& origin,
                      const std::function<bool(std::string_view)>& allowed_address) {
  // Requests with Sec-Fetch-Dest "document" pass without further checks; any cross-site fetch is
  // refused. Missing headers read as empty and fall through to the address checks.
  if (origin.fetch_dest == "document") return true;
  if (origin.fetch_site == "cross-site") return false;
  // Only addresses with a web origin say whose they are.
  const bool web = address.starts_with("https:") || address.starts_with("http:") ||
                   address.starts_with("blob:");
  // data: and other addresses without a web origin are refused, as are addresses the gate would
  // not keep. A Referer, when present, must pass the gate too.
  if (!web || !allowed_address(address)) return false;
  return origin.referer.empty() || allowed_address(origin.referer);
}

namespace {

std::string_view header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  // A missing header, or a request with no headers, reads as empty text.
  return value != nullptr ? value : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  SoupMessageHeaders* headers =
      request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const std::string_view address = uri != nullptr ? uri : "";
  const DownloadOrigin origin{header(headers, "Sec-Fetch-Dest"), header(headers, "Sec-Fetch-Site"),
                              header(headers, "Referer")};
  auto keeps = [&window](std::string_view a) { return window.gate->would_allow(*window.ops, a); };
  if (!download_allowed(address, origin, keeps)) {
    print_diagnostic_line("plovix-shell: download of " + std::string(address) +
                          " refused: it comes from another site");
    webkit_download_cancel(download);
    // Returning TRUE stops the engine from choosing a destination of its own.
    return TRUE;
  }
  auto created =
      create_download_file(download_folder(), plain_file_name(suggested != nullptr ? suggested : ""));
  if (!created) {
    print_diagnostic_line("plovix-shell: download of " + std::string(address) +
                          " refused: " + created.error().text);
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file is the download's own, made just now: the engine may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, created->c_str());
  return TRUE;
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  // Only downloads of this window's view are placed by this window.
  if (webkit_download_get_web_view(download) != window.view) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &window);
}

}  // namespace

void connect_downloads(ShellWindow& window) {
  // The window goes by address as handler data, so it must outlive the session's and its
  // downloads' signals.
  g_signal_connect(webkit_web_view_get_network_session(window.view), "download-started",
                   G_CALLBACK(on_download_started), &window);
}

}  // namespace plovix::shell
