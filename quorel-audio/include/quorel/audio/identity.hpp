#pragma once
// How an application is recognised: its identity is its executable path, trimmed, with forward
// slashes turned into backslashes and every character lower-cased on its own. File names and
// display names are compared lower-cased as whole texts instead, where the mapping may depend on
// the neighbours (a final sigma): the two rules are kept apart on purpose.

#include <optional>
#include <string>
#include <string_view>

namespace quorel::audio {

// The full Unicode lower-case mapping of the whole text (no locale's special rules).
std::u16string lower_case_text(std::u16string_view text);
std::string lower_case_text(std::string_view utf8);

// The identity of an executable path, as UTF-8 (the form of AppEntry::id).
std::string normalize_identity(std::u16string_view path);

// Both paths end in the same file name, lower-cased as a whole.
bool same_file_name(std::u16string_view a, std::u16string_view b);

// The executable path inside an audio session identifier ("...|C:\\app.exe%b{...}"), trimmed;
// none when there is no "|", or what follows it has no "\" or ends with one.
std::optional<std::u16string> identity_from_session_id(std::u16string_view session_id);

// The fallback display name: the file name of the path without its last extension, letter case
// kept (a name whose only dot is its first character is kept whole).
std::u16string file_stem(std::u16string_view path);

}  // namespace quorel::audio
