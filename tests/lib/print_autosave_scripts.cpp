// Prints, as JSON, the autosave request and script for a few sets of inputs, so that a script
// engine can check what the page sends.
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/e2e_autosave/e2e_autosave.h"

using namespace std::string_literals;

int main() {
  struct Inputs {
    std::string url, title, origin;
    std::optional<std::string> stamp;
  };
  const Inputs inputs[] = {
      {"https://example.com/a", "Linux desktop e2e save", plovix::default_e2e_origin(),
       std::nullopt},
      {"https://example.com/?q=\"x\"&b=\\&c=\u00e9",
       " \"Quoted\" \\ caf\u00e9 \u65e5\u672c \U0001f600 ", "https://o.example/\"'\\//",
       " run stamp "},
      {"u", "nul\0 del\x7f nl\n cr\r tab\t \u2028\u2029 \ufeff </script>"s, "/", ""},
  };
  nlohmann::json out = nlohmann::json::array();
  for (const auto& in : inputs) {
    const auto request = plovix::make_e2e_save_request(in.url, in.title, in.origin, in.stamp);
    out.push_back({{"body", request.body},
                   {"address", request.address},
                   {"script", plovix::make_e2e_autosave_script(request)}});
  }
  std::cout << out.dump() << "\n";
}
