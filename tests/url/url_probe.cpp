// Reads {"input": ..., "base": ...} lines and prints the parsed fields of each, one JSON
// object a line, or {"failure":true}; unreadable lines give {"error": ...}.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "tests/url/probe_fields.h"

namespace {

nlohmann::json probe(const nlohmann::json& request) {
  using plovix::url::parse_url;
  const std::string input = request.at("input").get<std::string>();
  plovix::Result<plovix::url::ParsedUrl> parsed;
  const auto base = request.find("base");
  if (base != request.end() && !base->is_null()) {
    const auto parsed_base = parse_url(base->get<std::string>());
    if (!parsed_base) return {{"failure", true}};
    parsed = parse_url(input, *parsed_base);
  } else {
    parsed = parse_url(input);
  }
  if (!parsed) return {{"failure", true}};
  return plovix::url::test::wpt_fields(*parsed);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::json answer;
    try {
      answer = probe(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      answer = {{"error", e.what()}};
    }
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
