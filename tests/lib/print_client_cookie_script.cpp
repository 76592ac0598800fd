// Prints, as JSON, the client-cookie script and what a script engine needs to check it.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "plovix/settings.h"
#include "src/lib/navigation.h"

int main(int argc, char** argv) {
  nlohmann::json out;
  out["script"] = plovix::format_client_cookie_script(plovix::client_identifier);
  out["service_domain"] = plovix::settings::service_domain;
  out["google_signin_host"] = plovix::settings::google_signin_host;
  out["github_host"] = plovix::settings::github_host;
  // Further arguments come back escaped for a regular expression.
  nlohmann::json escaped = nlohmann::json::object();
  for (int i = 1; i < argc; ++i) escaped[argv[i]] = plovix::escape_regex_text(argv[i]);
  out["escaped"] = escaped;
  std::cout << out.dump() << "\n";
}
