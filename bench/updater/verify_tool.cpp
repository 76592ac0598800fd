// Verifies one file against a minisign public-key file and signature file with our code, as
// `minisign -V -p KEY -x SIG -m FILE` does: `verify_tool KEY SIG FILE`; exit 0 when it checks out.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/updater/minisign.h"

namespace {
std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: verify_tool KEY SIG FILE\n");
    return 2;
  }
  auto key = plovix::minisign::parse_public_key(read_text(argv[1]));
  auto signature = plovix::minisign::parse_signature(read_text(argv[2]));
  if (!key || !signature) {
    std::fprintf(stderr, "cannot read the key or the signature\n");
    return 1;
  }
  auto verified = plovix::minisign::verify_file(*key, *signature, argv[3]);
  if (!verified) {
    std::fprintf(stderr, "%s\n", verified.error().text.c_str());
    return 1;
  }
  return 0;
}
