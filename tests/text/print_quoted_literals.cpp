// Reads a JSON array of strings on stdin and prints the array of their script literals.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/text/text.h"

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  nlohmann::json out = nlohmann::json::array();
  for (const auto& text : nlohmann::json::parse(input)) {
    out.push_back(plovix::text::quote_text_literal(text.get<std::string>()));
  }
  std::cout << out.dump() << "\n";
}
