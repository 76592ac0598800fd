// The updater log: each line goes to the standard error stream with the prefix
// "plovix-updater: ", and without it to "plovix-updater.log" in the temporary directory.
#pragma once

#include <string>
#include <string_view>

namespace plovix {

inline constexpr std::string_view updater_log_file_name = "plovix-updater.log";

// The log file's path: g_get_tmp_dir() ($TMPDIR, else /tmp) joined with the file name.
std::string updater_log_path();

// Never fails towards the caller: an unwritable file or stream is skipped silently. So is
// anything at the file's name but a regular file of the user's own with that one name (a link,
// a FIFO, a device, another user's file): the line then goes to the standard error stream only.
void append_updater_log(std::string_view message);

}  // namespace plovix
