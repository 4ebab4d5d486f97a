/*
 * Translates between shortcut text and the Shortcut value. The parser cuts the text at each "+",
 * looks up all parts but the last as modifiers and the last as a key, and returns an error value
 * at the first part it cannot read. The writer puts the modifiers in a fixed order before the
 * stored key. Key lookup also takes the code names that the writer emits, so written text can be
 * read back. Nothing is kept between calls except constant tables.
 */
#include "quorel/platform/desktop/shortcut_text.hpp"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace quorel::platform::desktop {

namespace {

// The casts through unsigned char matter: std::tolower is undefined for a negative char, which a
// non-ASCII byte can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::expected<Shortcut, ShortcutError> invalid(std::string message) {
  return std::unexpected(ShortcutError{ShortcutError::Kind::Invalid, std::move(message)});
}

// Expects a token already in lower case, since the table holds only lower-case names. Aliases
// share a bit, so "cmd" and "super" give the same result.
std::optional<std::uint32_t> modifier(const std::string& token) {
  static const std::array<std::pair<std::string_view, std::uint32_t>, 9> kModifiers{{
      {"shift", kShift},
      {"ctrl", kControl},
      {"control", kControl},
      {"alt", kAlt},
      {"option", kAlt},
      {"super", kSuper},
      {"meta", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
  }};
  for (const auto& [name, bit] : kModifiers) {
    if (token == name) return bit;
  }
  return std::nullopt;
}

// Lower-cases the name, then tries the patterns and tables in turn and returns the code in its
// canonical spelling: "t" gives "KeyT", "esc" gives "Escape". Nullopt means that no rule matched.
std::optional<std::string> key_code(std::string_view raw) {
  const std::string token = lower(raw);
  if (token.size() == 1 && std::isalpha(static_cast<unsigned char>(token[0]))) {
    return std::string("Key") +
           static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
  }
  if (token.size() == 1 && std::isdigit(static_cast<unsigned char>(token[0]))) {
    std::string code = "Digit";
    code += token[0];
    return code;
  }
  // The length limit leaves at most two digits, so n stays below 100. For "f12" the loop makes 1,
  // then 12, and the result is "F12".
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < token.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(token[i]))) return std::nullopt;
      n = n * 10 + (token[i] - '0');
    }
    // The test for '0' turns away "f05", which would otherwise count as 5 and pass as F5.
    if (n >= 1 && n <= 24 && token[1] != '0') {
      std::string code = "F";
      code += std::to_string(n);
      return code;
    }
    return std::nullopt;
  }
  if (token.size() == 7 && token.starts_with("numpad") &&
      std::isdigit(static_cast<unsigned char>(token[6]))) {
    std::string code = "Numpad";
    code += token[6];
    return code;
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 19> kNamed{{
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"up", "ArrowUp"},
      {"down", "ArrowDown"},
      {"left", "ArrowLeft"},
      {"right", "ArrowRight"},
      {"arrowup", "ArrowUp"},
      {"arrowdown", "ArrowDown"},
  }};
  for (const auto& [name, code] : kNamed) {
    if (token == name) return std::string(code);
  }
  if (token == "arrowleft") return "ArrowLeft";
  if (token == "arrowright") return "ArrowRight";
  // The other code names a shortcut's key may hold, so that `shortcut_text` reads back whatever
  // the toggle shortcut's own names gave.
  static constexpr std::array<std::string_view, 31> kCodes{
      "PrintScreen",    "ScrollLock",      "Pause",
      "CapsLock",       "NumLock",         "NumpadAdd",
      "NumpadSubtract", "NumpadMultiply",  "NumpadDivide",
      "NumpadDecimal",  "NumpadEnter",     "NumpadEqual",
      "AudioVolumeUp",  "AudioVolumeDown", "AudioVolumeMute",
      "MediaPlay",      "MediaPause",      "MediaPlayPause",
      "MediaStop",      "MediaTrackNext",  "MediaTrackPrevious",
      "Backquote",      "Minus",           "Equal",
      "BracketLeft",    "BracketRight",    "Backslash",
      "Semicolon",      "Quote",           "Comma",
      "Period",
  };
  for (std::string_view code : kCodes) {
    // This table holds only canonical spellings, so each one is lowered for the comparison and
    // returned with its capitals: "numpadadd" gives "NumpadAdd".
    if (token == lower(code)) return std::string(code);
  }
  // Code names as `shortcut_text` writes them read back.
  if (token.size() == 4 && token.starts_with("key") &&
      std::isalpha(static_cast<unsigned char>(token[3]))) {
    // "keyt" goes round once more as "t" and comes back as "KeyT". A single letter is settled by
    // the first test, so the recursion is one level deep.
    return key_code(token.substr(3));
  }
  if (token.size() == 6 && token.starts_with("digit") &&
      std::isdigit(static_cast<unsigned char>(token[5]))) {
    return key_code(token.substr(5));
  }
  return std::nullopt;
}

}  // namespace

std::expected<Shortcut, ShortcutError> parse_shortcut_text(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // The last part is pushed before the loop ends, so there is at least one token even for empty
    // text. "Ctrl+Shift+T" gives "Ctrl", "Shift" and "T".
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    // Spaces around a part are dropped, so "Ctrl + T" is read, while "", "Ctrl++T" and "Ctrl+" end
    // here.
    if (token.empty()) return invalid("empty part in shortcut");
    // Position decides the role: "Shift" alone is looked up as a key and refused, while "T" alone
    // is accepted without modifiers.
    if (i + 1 < tokens.size()) {
      const auto bit = modifier(lower(token));
      if (!bit) return invalid("unknown modifier " + std::string(token));
      out.modifiers |= *bit;
      continue;
    }
    const auto code = key_code(token);
    if (!code) return invalid("unknown key " + std::string(token));
    out.key = *code;
  }
  return out;
}

// The order does not depend on how the shortcut was typed: "shift+ctrl+t", once parsed, is written
// as "Control+Shift+KeyT". The key is appended as it stands, without a check.
std::string shortcut_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & kControl) out += "Control+";
  if (shortcut.modifiers & kAlt) out += "Alt+";
  if (shortcut.modifiers & kShift) out += "Shift+";
  if (shortcut.modifiers & kSuper) out += "Super+";
  return out + shortcut.key;
}

}  // namespace quorel::platform::desktop
