/*
 * Implements label-pattern compilation and matching and the check of a page's command call. The
 * check lets local app commands through unless checks_app_commands is set. Otherwise a matching
 * deny grant refuses the call first. An allow grant then succeeds only when its caller context
 * matches and one of its webview or window patterns matches the caller's label. Every other case
 * gets the same refusal text.
 */
#include "platform/acl/acl.h"

#include <utility>

#include "platform/acl/command_key.h"

namespace plovix::acl {

namespace {

// Length of the UTF-8 sequence at `i`, so "?" and "*" step over whole characters.
std::size_t char_length(std::string_view s, std::size_t i) {
  // Counts the continuation bytes (10xxxxxx) after i, never past the end of s.
  std::size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Whole-text wildcard match: "*" any run of characters, "?" exactly one, all else literal.
bool glob_match(std::string_view pattern, std::string_view text) {
  // The last "*" seen is remembered. On a mismatch, matching resumes just after it with the text
  // start moved one character further. For "m*n" against "main", the star first takes nothing,
  // then "a", then "ai", and "n" matches at the end.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += char_length(text, t);
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // The star's match grows by one whole UTF-8 character, so a multi-byte character is never
      // split.
      star_text += char_length(text, star_text);
      t = star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Control bytes, DEL, square brackets, braces and backslash are refused.
bool is_reserved(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\';
}

bool context_matches(const CallerContext& context, const CommandCaller& caller) {
  // A local grant matches only local callers. A remote grant needs a non-local caller whose page
  // URL matches remote_pattern with the same wildcard rules.
  if (context.local) return caller.local;
  return !caller.local && glob_match(context.remote_pattern, caller.page_url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns)
    if (pattern.matches(label)) return true;
  return false;
}

tl::unexpected<Error> refusal(std::string_view command) {
  std::string text = "Command ";
  text.append(command);
  text.append(" not allowed by ACL");
  return make_error(std::move(text));
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const { return glob_match(text_, label); }

Result<LabelPattern> compile_label_pattern(std::string_view pattern) {
  // An empty pattern is refused even though glob_match would match only the empty label.
  if (pattern.empty()) return make_error("empty label pattern");
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Brackets, braces and escapes belong to richer glob syntaxes; refuse them rather than
    // match them literally against what the author meant as a class or alternation.
    if (is_reserved(pattern[i]))
      return make_error("invalid label pattern: reserved character at offset " + std::to_string(i));
  }
  LabelPattern compiled;
  compiled.text_ = std::string(pattern);
  return compiled;
}

PermissionAuthority::PermissionAuthority(Catalogue catalogue, ResolvedGrants grants)
    : catalogue_(std::move(catalogue)), grants_(std::move(grants)) {}

Result<void> PermissionAuthority::check(std::string_view command, const CommandCaller& caller) const {
  bool app_command = !is_plugin_command(command);
  // This early return skips the deny table too, so a deny grant cannot stop a local app command
  // unless checks_app_commands is true.
  if (app_command && caller.local && !grants_.checks_app_commands) return {};

  std::string key(command);
  // Deny is checked first, so a matching deny grant wins over any allow grant for the same key.
  if (auto denied = grants_.denied_commands.find(key); denied != grants_.denied_commands.end()) {
    for (const auto& grant : denied->second)
      if (context_matches(grant.caller_context, caller)) return refusal(command);
  }
  if (auto allowed = grants_.allowed_commands.find(key); allowed != grants_.allowed_commands.end()) {
    for (const auto& grant : allowed->second) {
      if (!context_matches(grant.caller_context, caller)) continue;
      // An empty pattern list never matches, so a grant whose lists are both empty allows nobody.
      if (any_matches(grant.webview_patterns, caller.webview_label) ||
          any_matches(grant.window_patterns, caller.window_label))
        return {};
    }
  }
  // Reached when the key has no grants or none of its grants matches. A default-built authority
  // refuses every call that is not exempted above.
  return refusal(command);
}

}  // namespace plovix::acl
