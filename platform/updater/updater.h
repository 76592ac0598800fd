// The self-updater: a signed feed over HTTPS, a streamed download verified with minisign, and
// an atomic replacement of the installed program.
//
// Feed: GET each feed address (placeholders {{target}} and {{arch}} filled in) with
// "Accept: application/json". 204: no update. 200: a JSON object of at most 64 KiB with
// "version" (semver), "url" (https), "signature" (Base64 of the minisign signature file) and
// "size" (bytes, 1 to 1 GiB). Only a version newer than the running one is an update. Every
// address, redirects included, must be https.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/result.h"
#include "platform/semver/semver.h"
#include "platform/shell/shell.h"
#include "platform/updater/minisign.h"
#include "platform/url/url.h"

namespace plovix::updater {

inline constexpr std::uint64_t max_manifest_bytes = 64 * 1024;
inline constexpr std::uint64_t max_package_bytes = 1024ull * 1024 * 1024;

// What a check starts from: the updater settings of the configuration record, the running
// version and the installed program's path. A settings error is kept and reported by
// build_updater.
struct UpdaterBuilder {
  std::vector<std::string> endpoints;  // templates, placeholders not yet filled in
  std::string public_key_base64;
  std::string product_name;
  semver::Version current_version;
  std::string install_path;
  std::optional<Error> settings_error;
};

struct Updater {
  std::vector<std::string> feed_addresses;  // placeholders filled in, all https
  minisign::PublicKey public_key;
  std::string user_agent;
  semver::Version current_version;
  std::string install_path;
  std::string arch;  // "x86_64" or "aarch64"
};

struct AvailableUpdate {
  std::string version;  // as the feed gives it
  std::string download_url;
  minisign::Signature signature;
  std::uint64_t size = 0;
  std::string target;  // "linux-<arch>", which the signed comment must name
  minisign::PublicKey public_key;
  std::string user_agent;
  std::string install_path;
};

// Called with each received piece's length and the announced length.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
using DownloadFinished = std::function<void()>;

// The installed program's path, read once, while the program loads.
const std::string& installed_program_path();

UpdaterBuilder new_updater_builder(const shell::AppOps& app);
// Replaces the feed list; refused unless every address is https.
Result<void> set_update_endpoints(UpdaterBuilder& builder, const std::vector<url::ParsedUrl>& endpoints);
Result<Updater> build_updater(UpdaterBuilder builder);

// Blocking: asks each feed address in turn until one answers.
Result<std::optional<AvailableUpdate>> query_update(const Updater& updater);
std::string updater_error_text(const Error& error);

// Blocking: downloads the package into the install folder, verifies it and renames it over the
// installed program. Nothing is installed unless the signature checks out.
Result<void> download_and_install_update(const AvailableUpdate& update,
                                         const DownloadProgress& on_progress,
                                         const DownloadFinished& on_finished);

// Pure steps, exposed for their tests.
std::string fill_feed_placeholders(std::string_view address, std::string_view arch);
Result<AvailableUpdate> parse_manifest(std::string_view body, const Updater& updater);
Result<std::optional<AvailableUpdate>> newer_release(std::string_view body, const Updater& updater);
// The signed comment must hold the tokens "version:<version>" and "target:<target>".
Result<void> check_trusted_comment(std::string_view comment, std::string_view version,
                                   std::string_view target);

}  // namespace plovix::updater
