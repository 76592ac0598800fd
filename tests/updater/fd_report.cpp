// Stands in for a newer release in the updater's integration cases: writes its arguments,
// one environment variable and its open file descriptors to $PLOVIX_PROBE_REPORT as JSON.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* report_path = std::getenv("PLOVIX_PROBE_REPORT");
  if (report_path == nullptr) return 2;
  std::string fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      fds += (fds.empty() ? "" : ",") + std::string(entry->d_name);
    }
    closedir(dir);
  }
  std::string args;
  for (int i = 0; i < argc; ++i) {
    args += (i ? "\",\"" : "\"") + std::string(argv[i]);
  }
  args += "\"";
  const char* marker = std::getenv("PLOVIX_PROBE_MARKER");
  FILE* out = std::fopen(report_path, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "{\"argv\": [%s], \"marker\": \"%s\", \"fds\": [%s]}\n", args.c_str(),
               marker ? marker : "", fds.c_str());
  std::fclose(out);
  return 0;
}
