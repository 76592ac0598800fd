/*
 * Reports whether a folder lists a DRM render node, by scanning its entry names.
 */
#include "platform/shell/render_node.h"

#include <string>
#include <system_error>

namespace plovix::shell {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dri, error);
  if (error) return false;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // The length check needs a suffix after the seven letters: renderD128 counts, a bare renderD
    // does not.
    if (name.starts_with("renderD") && name.size() > 7) return true;
  }
  return false;
}

}  // namespace plovix::shell
