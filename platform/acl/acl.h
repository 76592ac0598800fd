// The window shell's permission vocabulary, grant table and the check of page command calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/result.h"

namespace plovix::acl {

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // stored order
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct NamespaceManifest {
  std::optional<PermissionSet> default_set;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, Permission> permissions;       // byte order of identifiers
  std::map<std::string, PermissionSet> permission_sets;
};

using Catalogue = std::map<std::string, NamespaceManifest>;

// A whole-label wildcard pattern ("*" any run, "?" one character), case-sensitive.
class LabelPattern {
 public:
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }
  friend Result<LabelPattern> compile_label_pattern(std::string_view pattern);

 private:
  std::string text_;
};

Result<LabelPattern> compile_label_pattern(std::string_view pattern);

struct CallerContext {
  bool local = true;                    // a page the shell serves itself
  std::string remote_pattern;           // for remote grants: the URL pattern text
};

struct CommandGrant {
  CallerContext caller_context;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_reference;
};

struct ResolvedGrants {
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<std::uint64_t, std::vector<nlohmann::json>> command_scopes;
  std::map<std::string, std::vector<nlohmann::json>> global_scopes;
  bool checks_app_commands = false;
};

// Who is calling: decided by the shell from the engine and the channel, never from the page.
struct CommandCaller {
  bool local = false;
  std::string_view page_url;      // the calling document's address
  std::string_view window_label;
  std::string_view webview_label;
};

class PermissionAuthority {
 public:
  PermissionAuthority() = default;  // no grants: refuses every checked call
  PermissionAuthority(Catalogue catalogue, ResolvedGrants grants);
  // Success, or the refusal "Command {} not allowed by ACL".
  Result<void> check(std::string_view command, const CommandCaller& caller) const;
  const Catalogue& catalogue() const { return catalogue_; }
  const ResolvedGrants& grants() const { return grants_; }

 private:
  Catalogue catalogue_;
  ResolvedGrants grants_;
};

}  // namespace plovix::acl
