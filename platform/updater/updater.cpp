/*
 * Turns the app's configuration into a checked Updater and asks its feeds for a newer signed
 * release. new_updater_builder reads the "updater" plugin settings into an UpdaterBuilder,
 * set_update_endpoints may replace its feed list, and build_updater produces an Updater with
 * filled-in https addresses, the parsed minisign key and a user agent. query_update fetches the
 * feed addresses in turn and hands the first 200 answer to newer_release, which validates it
 * through parse_manifest and keeps it only if its version is newer. check_trusted_comment matches
 * a signature's trusted comment against a version and target.
 */
#include "platform/updater/updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/updater/http_get.h"

namespace plovix::updater {

namespace {

#if defined(__x86_64__)
// Fixed at compile time; it fills {{arch}} in feed addresses and ends up in the user agent and in
// the "linux-<arch>" target a signed comment must name.
constexpr std::string_view running_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view running_arch = "aarch64";
#else
#error "the updater knows packages for x86_64 and aarch64 only"
#endif

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not expanded again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Result<void> require_https(const url::ParsedUrl& address, std::string_view what) {
  if (address.scheme() != "https") {
    return make_error(std::string(what) + " must be https, not " + std::string(address.scheme()));
  }
  return {};
}

Error member_error(std::string_view member, std::string_view problem) {
  return Error{"the feed's manifest member \"" + std::string(member) + "\" " + std::string(problem)};
}

}  // namespace

// A function-local static, so /proc/self/exe is read once, on first call. readlink writes no
// terminating NUL and returns the byte count used to trim the buffer; a failure, or a result that
// fills all 4096 bytes and may be cut short, gives an empty path, which build_updater refuses.
const std::string& installed_program_path() {
  static const std::string path = [] {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::string();
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }();
  return path;
}

namespace {
// Read while the program loads, before any update can replace the file.
[[maybe_unused]] const std::string& path_at_start = installed_program_path();
}  // namespace

std::string fill_feed_placeholders(std::string_view address, std::string_view arch) {
  std::string filled(address);
  replace_all(filled, "{{target}}", "linux");
  replace_all(filled, "{{arch}}", arch);
  return filled;
}

// Settings problems do not stop the builder: each is stored in settings_error, a later one
// replacing an earlier, so a missing public key hides a bad endpoint list. Endpoints read before a
// non-text entry stay in the list, but build_updater still fails on the stored error.
UpdaterBuilder new_updater_builder(const shell::AppOps& app) {
  const auto& context = app.context();
  UpdaterBuilder builder;
  builder.product_name = context.package_info.name;
  builder.current_version = context.package_info.version;
  builder.install_path = installed_program_path();
  const auto found = context.plugin_settings.find("updater");
  if (found == context.plugin_settings.end() || !found->second.is_object()) {
    builder.settings_error = Error{"the configuration has no updater settings"};
    return builder;
  }
  const auto& settings = found->second;
  const auto endpoints = settings.find("endpoints");
  const auto pubkey = settings.find("pubkey");
  if (endpoints == settings.end() || !endpoints->is_array()) {
    builder.settings_error = Error{"the updater settings have no list of endpoints"};
  } else {
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) {
        builder.settings_error = Error{"an updater endpoint is not a text"};
        break;
      }
      builder.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (pubkey == settings.end() || !pubkey->is_string()) {
    builder.settings_error = Error{"the updater settings have no public key"};
  } else {
    builder.public_key_base64 = pubkey->get<std::string>();
  }
  return builder;
}

// Every address is checked before the list is touched, so a refusal leaves the builder's endpoints
// as they were. settings_error is left alone, so an earlier settings problem still makes
// build_updater fail.
Result<void> set_update_endpoints(UpdaterBuilder& builder,
                                  const std::vector<url::ParsedUrl>& endpoints) {
  for (const auto& endpoint : endpoints) {
    if (auto https = require_https(endpoint, "the update feed address"); !https) return https;
  }
  builder.endpoints.clear();
  for (const auto& endpoint : endpoints) builder.endpoints.emplace_back(endpoint.href());
  return {};
}

Result<Updater> build_updater(UpdaterBuilder builder) {
  if (builder.settings_error) return tl::unexpected(std::move(*builder.settings_error));
  if (builder.endpoints.empty()) return make_error("no update feed address is configured");
  if (builder.install_path.empty()) return make_error("the installed program's path is unknown");
  Updater updater;
  updater.arch = std::string(running_arch);
  for (const auto& endpoint : builder.endpoints) {
    // Placeholders are filled before parsing, so the https rule applies to the final address; the
    // first bad address fails the whole build.
    auto address = url::parse_url(fill_feed_placeholders(endpoint, updater.arch));
    if (!address) return make_error("an update feed address does not parse: " + address.error().text);
    if (auto https = require_https(*address, "the update feed address"); !https) {
      return tl::unexpected(https.error());
    }
    updater.feed_addresses.emplace_back(address->href());
  }
  auto key = minisign::parse_public_key_base64(builder.public_key_base64);
  if (!key) return tl::unexpected(key.error());
  updater.public_key = *key;
  updater.current_version = std::move(builder.current_version);
  updater.install_path = std::move(builder.install_path);
  // The product name, "/", the version's text, then " (linux; <arch>)"; it is sent with each feed
  // request and copied into every AvailableUpdate.
  updater.user_agent = builder.product_name + "/" + semver::to_text(updater.current_version) +
                       " (linux; " + updater.arch + ")";
  return updater;
}

Result<AvailableUpdate> parse_manifest(std::string_view body, const Updater& updater) {
  // With no callback and exceptions turned off, a syntax error yields a discarded value instead of
  // throwing, which the next check turns into an error.
  const auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return make_error("the feed's answer is not a JSON object");
  }
  auto member = [&](const char* name) -> Result<const nlohmann::json*> {
    const auto found = manifest.find(name);
    if (found == manifest.end()) return tl::unexpected(member_error(name, "is missing"));
    return &*found;
  };
  auto text_member = [&](const char* name) -> Result<std::string> {
    auto found = member(name);
    if (!found) return tl::unexpected(found.error());
    if (!(*found)->is_string()) return tl::unexpected(member_error(name, "is not a text"));
    return (*found)->get<std::string>();
  };
  AvailableUpdate update;

  auto version = text_member("version");
  if (!version) return tl::unexpected(version.error());
  update.version = std::move(*version);
  // The parsed version only checks validity; the feed's own text is kept and newer_release parses
  // it again.
  if (auto parsed = semver::parse_version(update.version); !parsed) {
    return tl::unexpected(member_error("version", "is not a semantic version"));
  }

  auto address = text_member("url");
  if (!address) return tl::unexpected(address.error());
  auto parsed_address = url::parse_url(*address);
  if (!parsed_address) return tl::unexpected(member_error("url", "is not an address"));
  if (parsed_address->scheme() != "https") {
    return tl::unexpected(member_error("url", "is not an https address"));
  }
  update.download_url = std::string(parsed_address->href());

  auto signature = text_member("signature");
  if (!signature) return tl::unexpected(signature.error());
  // The member holds the whole signature file in Base64, so it is decoded first and then parsed as
  // that file's lines.
  auto signature_file = minisign::decode_base64(*signature);
  if (!signature_file) return tl::unexpected(member_error("signature", "is not Base64"));
  auto parsed_signature = minisign::parse_signature(*signature_file);
  if (!parsed_signature) {
    return tl::unexpected(member_error("signature", "is not a minisign signature"));
  }
  update.signature = std::move(*parsed_signature);

  auto size = member("size");
  if (!size) return tl::unexpected(size.error());
  // A whole number is an unsigned JSON integer or a signed one that is not negative;
  // floating-point and negative values fail, and the short-circuit keeps get<std::uint64_t> from
  // running on them. Bounds are inclusive: 0 and 1073741825 are refused, 1 and 1073741824
  // accepted.
  const bool whole = (*size)->is_number_unsigned() ||
                     ((*size)->is_number_integer() && (*size)->get<std::int64_t>() >= 0);
  if (!whole || (*size)->get<std::uint64_t>() < 1 || (*size)->get<std::uint64_t>() > max_package_bytes) {
    return tl::unexpected(member_error("size", "is not a whole number from 1 to 1073741824"));
  }
  update.size = (*size)->get<std::uint64_t>();

  // The remaining fields are copied from the Updater so the update carries what the download step
  // needs; on x86_64 the target is "linux-x86_64".
  update.target = "linux-" + updater.arch;
  update.public_key = updater.public_key;
  update.user_agent = updater.user_agent;
  update.install_path = updater.install_path;
  return update;
}

Result<std::optional<AvailableUpdate>> newer_release(std::string_view body, const Updater& updater) {
  auto update = parse_manifest(body, updater);
  if (!update) return tl::unexpected(update.error());
  const auto offered = semver::parse_version(update->version);
  // parse_manifest already refused an unparsable version, so `offered` holds a value here. An
  // equal or older version is no update: an empty optional, not an error.
  if (semver::compare(*offered, updater.current_version) <= 0) return std::nullopt;
  return std::optional<AvailableUpdate>(std::move(*update));
}

// Tokens are split on spaces and tabs; every "version:" or "target:" token must match exactly,
// other tokens are ignored, and each kind must appear at least once. With version "1.2.0" and
// target "linux-aarch64", "file:a version:1.2.0 target:linux-aarch64" passes, while "version:1.2"
// fails as another version.
Result<void> check_trusted_comment(std::string_view comment, std::string_view version,
                                   std::string_view target) {
  const std::string want_version = "version:" + std::string(version);
  const std::string want_target = "target:" + std::string(target);
  bool has_version = false, has_target = false;
  std::size_t at = 0;
  while (at < comment.size()) {
    const auto start = comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(comment.find_first_of(" \t", start), comment.size());
    const auto token = comment.substr(start, end - start);
    if (token.starts_with("version:")) {
      if (token != want_version) return make_error("the package is signed for another version");
      has_version = true;
    } else if (token.starts_with("target:")) {
      if (token != want_target) return make_error("the package is signed for another target");
      has_target = true;
    }
    at = end;
  }
  if (!has_version) return make_error("the package's signed comment names no version");
  if (!has_target) return make_error("the package's signed comment names no target");
  return {};
}

Result<std::optional<AvailableUpdate>> query_update(const Updater& updater) {
  // Holds the latest failure, reported only if no address gives an answer; with an empty address
  // list this initial text is what the caller gets.
  Error last{"no update feed address is configured"};
  for (const auto& address : updater.feed_addresses) {
    std::string body;
    HttpGet request{
        .url = address,
        .accept = "application/json",
        .user_agent = updater.user_agent,
        .max_declared_length = max_manifest_bytes,
        .on_body = [&body](long status, std::string_view piece,
                           std::optional<std::uint64_t>) -> Result<void> {
          // Bodies of other statuses are ignored rather than buffered, so an error page neither
          // fills `body` nor counts against the limit.
          if (status != 200) return {};
          // Checked before appending, so `body` never grows past max_manifest_bytes, the 65536 of
          // the message.
          if (body.size() + piece.size() > max_manifest_bytes) {
            return make_error("the feed's answer is longer than 65536 bytes");
          }
          body.append(piece);
          return {};
        },
    };
    auto status = http_get(request);
    if (!status) {
      last = Error{"feed request failed: " + status.error().text};
      continue;
    }
    // 204 means no update and ends the search at once; later addresses are not asked.
    if (*status == 204) return std::nullopt;
    if (*status != 200) {
      last = Error{"feed answered HTTP " + std::to_string(*status)};
      continue;
    }
    // The first 200 answer decides: a manifest that fails to parse is returned as an error without
    // trying the remaining addresses.
    return newer_release(body, updater);
  }
  return tl::unexpected(std::move(last));
}

std::string updater_error_text(const Error& error) { return error.text; }

}  // namespace plovix::updater
