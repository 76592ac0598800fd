// Nanoseconds per parsed address for our parser, on the conformance inputs and on a list of
// the kinds of addresses people save. Prints one JSON object a line; compare.py sets them
// beside Node's figures for the same inputs.
// Usage: url_bench URLTESTDATA_JSON ADDRESSES_TXT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"

namespace {

struct Input {
  std::string text;
  std::string base;  // empty: none
};

bool is_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t sink = 0;

// Best of several timed rounds, each long enough to swamp the clock's resolution.
double ns_per_input(const std::vector<Input>& inputs) {
  using clock = std::chrono::steady_clock;
  const auto round = [&](int repeats) {
    const auto start = clock::now();
    for (int r = 0; r < repeats; ++r) {
      for (const Input& in : inputs) {
        if (in.base.empty()) {
          const auto url = plovix::url::parse_url(in.text);
          sink += url ? url->href().size() : 1;
        } else {
          const auto base = plovix::url::parse_url(in.base);
          if (!base) continue;
          const auto url = plovix::url::parse_url(in.text, *base);
          sink += url ? url->href().size() : 1;
        }
      }
    }
    return std::chrono::duration<double, std::nano>(clock::now() - start).count();
  };
  int repeats = 1;
  while (round(repeats) < 2e8) repeats *= 2;
  double best = 1e300;
  for (int trial = 0; trial < 7; ++trial) best = std::min(best, round(repeats));
  return best / (static_cast<double>(repeats) * static_cast<double>(inputs.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: url_bench URLTESTDATA_JSON ADDRESSES_TXT\n");
    return 2;
  }
  std::vector<Input> wpt, addresses, ascii, unicode;
  std::ifstream data(argv[1]);
  for (const auto& c : nlohmann::json::parse(data, nullptr, false)) {
    if (!c.is_object()) continue;
    wpt.push_back({c["input"].get<std::string>(),
                   c.contains("base") && c["base"].is_string() ? c["base"].get<std::string>() : ""});
  }
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    addresses.push_back({line, ""});
    (is_ascii(line) ? ascii : unicode).push_back({line, ""});
  }
  if (wpt.empty() || addresses.empty()) {
    std::fprintf(stderr, "url_bench: no inputs\n");
    return 1;
  }
  const std::pair<const char*, const std::vector<Input>*> sets[] = {
      {"addresses, ASCII", &ascii},
      {"addresses, non-ASCII host", &unicode},
      {"addresses, all", &addresses},
      {"conformance inputs (base parsed each time)", &wpt},
  };
  for (const auto& [name, inputs] : sets) {
    const nlohmann::json line = {{"set", name}, {"count", inputs->size()}, {"ns", ns_per_input(*inputs)}};
    std::printf("%s\n", line.dump().c_str());
  }
  return sink == 0 ? 1 : 0;
}
