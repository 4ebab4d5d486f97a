/*
 * Decides whether a command may run for a window. Grants are kept per command key; check goes
 * through the denials, then the allowances, and refuses when neither matches. An entry matches on
 * equal origin plus a glob over the window label. An empty result means permission, a filled one
 * holds the refusal text.
 */
#include "quorel/shell/grants.hpp"

namespace quorel::shell {

namespace pd = platform::desktop;

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: the star takes one more character and the rest of the pattern is
      // tried again. For "a*c" on "abcc" the retries start at t = 2 and t = 3, and the second one
      // ends both strings together.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string refusal_text(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

void CommandAuthority::allow(std::string key, GrantEntry entry) {
  allowed_[std::move(key)].push_back(std::move(entry));
}

void CommandAuthority::deny(std::string key, GrantEntry entry) {
  denied_[std::move(key)].push_back(std::move(entry));
}

namespace {

// A grant names windows only: its pattern is never held against a web view's label, which may
// differ from its window's.
bool matches(const GrantEntry& e, std::string_view window, pd::Origin origin) {
  return e.origin == origin && glob_match(e.window, window);
}

}  // namespace

std::optional<std::string> CommandAuthority::check(std::string_view key,
                                                   std::string_view window_label,
                                                   std::string_view /*webview_label*/,
                                                   pd::Origin origin) const {
  // Denials come first, so a single matching one outweighs every allowance for the key.
  if (const auto it = denied_.find(key); it != denied_.end()) {
    for (const auto& e : it->second) {
      if (matches(e, window_label, origin)) return refusal_text(key);
    }
  }
  const auto it = allowed_.find(key);
  if (it != allowed_.end()) {
    for (const auto& e : it->second) {
      if (matches(e, window_label, origin)) return std::nullopt;
    }
  }
  return refusal_text(key);
}

}  // namespace quorel::shell
