// Downloads of a window's web view: which ones it may make, and where their files go.
//
// A download never replaces, truncates or deletes a file that is already there: it gets a new
// file of its own, created here before the engine writes to it.
#pragma once

#include <climits>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/common/result.h"
#include "platform/shell/shell_window.h"

namespace plovix::shell {

// The suggested name reduced to a plain file name: the part after the last folder separator,
// without leading dots or white space and with control characters replaced; "download" when
// nothing is left.
std::string plain_file_name(std::string_view suggested);

// "name (n).ext" for n > 0 ("name (n)" without an extension); the name itself for n = 0.
// Longer than `max_bytes`, the name is shortened at a UTF-8 character boundary, keeping the
// " (n)" and the extension, unless that is too long to be one (then the whole name is cut
// from its end and " (n)" follows it); empty when not even one character fits.
std::string numbered_file_name(std::string_view name, unsigned n,
                               std::size_t max_bytes = NAME_MAX);

// Creates a new empty file in `folder` under `name` or the first free numbered name, and
// returns its path; an existing file is never opened. Names are shortened to what the folder's
// file system takes.
Result<std::string> create_download_file(const std::string& folder, std::string_view name);

// The user's download folder, else the home folder.
std::string download_folder();

// What the engine tells of a download's request: its Sec-Fetch-Dest and Sec-Fetch-Site
// headers and its Referer, each empty when absent.
struct DownloadOrigin {
  std::string_view fetch_dest;
  std::string_view fetch_site;
  std::string_view referer;
};

// A download of the main document ("document") is the service's own: the window only shows
// addresses its hooks allow. Any other is allowed only when its address and the document that
// asked for it are ones the hooks would keep in the window, and nothing says it came from
// another site; a download whose asker the engine does not tell (a data: address) is refused.
bool download_allowed(std::string_view address, const DownloadOrigin& origin,
                      const std::function<bool(std::string_view)>& allowed_address);

// Handles the downloads of `window.view`'s network session that come from that view.
void connect_downloads(ShellWindow& window);

}  // namespace plovix::shell
