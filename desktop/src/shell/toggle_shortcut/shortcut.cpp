/*
 * Turns a shortcut written as text, such as "Ctrl+Shift+F5", into modifier bits, a key code and a
 * numeric identifier. parse_shortcut splits the text at each plus sign and asks two tables in
 * turn: modifiers first, then keys. Whether the result is fit to be a global shortcut is a
 * separate question, answered by shortcut_accepted. Nothing here keeps state, so the same text
 * gives the same result each time.
 */
#include "quorel/desktop/shell/toggle_shortcut/shortcut.hpp"

#include <array>
#include <string>
#include <utility>

#include "quorel/base/text.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale. The tables below hold upper-case names and are compared exactly.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The combined names such as CMDORCTRL mean Control here, while CMD and COMMAND alone mean Super.
std::optional<std::uint32_t> modifier(std::string_view token) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 12> kModifiers{{
      {"ALT", pd::kAlt},
      {"OPTION", pd::kAlt},
      {"CTRL", pd::kControl},
      {"CONTROL", pd::kControl},
      {"CMDORCTRL", pd::kControl},
      {"CMDORCONTROL", pd::kControl},
      {"COMMANDORCTRL", pd::kControl},
      {"COMMANDORCONTROL", pd::kControl},
      {"SHIFT", pd::kShift},
      {"SUPER", pd::kSuper},
      {"CMD", pd::kSuper},
      {"COMMAND", pd::kSuper},
  }};
  for (const auto& [name, bit] : kModifiers) {
    if (token == name) return bit;
  }
  return std::nullopt;
}

// Key names beyond letters, digits and function keys, with the facility's code for each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 56> kNamedKeys{{
    {"SPACE", "Space"},
    {"ENTER", "Enter"},
    {"RETURN", "Enter"},
    {"TAB", "Tab"},
    {"ESCAPE", "Escape"},
    {"ESC", "Escape"},
    {"BACKSPACE", "Backspace"},
    {"DELETE", "Delete"},
    {"DEL", "Delete"},
    {"INSERT", "Insert"},
    {"HOME", "Home"},
    {"END", "End"},
    {"PAGEUP", "PageUp"},
    {"PAGEDOWN", "PageDown"},
    {"UP", "ArrowUp"},
    {"DOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"},
    {"RIGHT", "ArrowRight"},
    {"ARROWUP", "ArrowUp"},
    {"ARROWDOWN", "ArrowDown"},
    {"ARROWLEFT", "ArrowLeft"},
    {"ARROWRIGHT", "ArrowRight"},
    {"PRINTSCREEN", "PrintScreen"},
    {"SCROLLLOCK", "ScrollLock"},
    {"PAUSE", "Pause"},
    {"CAPSLOCK", "CapsLock"},
    {"NUMLOCK", "NumLock"},
    {"NUMADD", "NumpadAdd"},
    {"NUMSUBTRACT", "NumpadSubtract"},
    {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMDIVIDE", "NumpadDivide"},
    {"NUMDECIMAL", "NumpadDecimal"},
    {"NUMENTER", "NumpadEnter"},
    {"NUMEQUAL", "NumpadEqual"},
    {"VOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEMUTE", "AudioVolumeMute"},
    {"MEDIAPLAY", "MediaPlay"},
    {"MEDIAPAUSE", "MediaPause"},
    {"MEDIAPLAYPAUSE", "MediaPlayPause"},
    {"MEDIASTOP", "MediaStop"},
    {"MEDIATRACKNEXT", "MediaTrackNext"},
    {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
    {"BACKQUOTE", "Backquote"},
    {"`", "Backquote"},
    {"MINUS", "Minus"},
    {"-", "Minus"},
    {"EQUAL", "Equal"},
    {"=", "Equal"},
    {"BRACKETLEFT", "BracketLeft"},
    {"BRACKETRIGHT", "BracketRight"},
    {"BACKSLASH", "Backslash"},
    {"SEMICOLON", "Semicolon"},
    {"QUOTE", "Quote"},
    {"COMMA", "Comma"},
    {"PERIOD", "Period"},
}};

// Expects an upper-case token. The tests go by length, so "F" alone is the letter and gives
// "KeyF", while "F5" is a function key; "NUMPAD5" gives "Numpad5".
std::optional<std::string> key_code(std::string_view token) {
  if (token.size() == 1 && token[0] >= 'A' && token[0] <= 'Z') return "Key" + std::string(token);
  if (token.size() == 1 && token[0] >= '0' && token[0] <= '9') return "Digit" + std::string(token);
  if (token.size() == 7 && token.starts_with("NUMPAD") && base::is_ascii_digit(token[6])) {
    return "Numpad" + std::string(token.substr(6));
  }
  // A leading zero is refused, so "F05" has no second spelling for "F5". For "F24" the loop
  // computes 2 and then 2 * 10 + 4 = 24, the highest accepted; "F25" yields nothing.
  if ((token.size() == 2 || token.size() == 3) && token[0] == 'F' && token[1] != '0') {
    int n = 0;
    for (char c : token.substr(1)) {
      // Leaving early hides no named key, since no name in the table begins with F.
      if (!base::is_ascii_digit(c)) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 24) return std::nullopt;
    // Appended, not "F" + ...: g++ 12 warns falsely (-Wrestrict) on that concatenation.
    std::string key = "F";
    key += std::to_string(n);
    return key;
  }
  for (const auto& [name, code] : kNamedKeys) {
    if (token == name) return std::string(code);
  }
  return std::nullopt;
}

// FNV-1a over the modifier bits and the key code: equal combinations get equal identifiers.
std::uint32_t identifier(const pd::Shortcut& s) {
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char b) { h = (h ^ b) * 16777619u; };
  // The modifiers go in byte by byte, lowest first, with shifts of 0, 8, 16 and 24, so the result
  // does not depend on the machine's byte order.
  for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(s.modifiers >> (8 * i)));
  for (char c : s.key) mix(static_cast<unsigned char>(c));
  return h;
}

// Works on codes made by key_code, where "F5" and "F12" match. Letter codes like "KeyF" are four
// characters long and fail the length test.
bool function_key(const std::string& code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return false;
  return base::is_ascii_digit(code[1]) && (code.size() == 2 || base::is_ascii_digit(code[2]));
}

}  // namespace

// In "ctrl+shift+f5" the tokens start at 0, 5 and 11: two modifiers are joined into the bits, then
// "F5" becomes the key. Modifiers may come in any order or repeat, but the key must be last. As
// the plus sign separates tokens, the plus key itself has to be written as NUMADD.
std::optional<ParsedShortcut> parse_shortcut(std::string_view text) {
  pd::Shortcut keys;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string token = upper(base::trim_white_space(text.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    // Nothing may follow the key.
    if (have_key) return std::nullopt;
    if (const auto bit = modifier(token)) {
      keys.modifiers |= *bit;
    } else if (auto code = key_code(token)) {
      keys.key = std::move(*code);
      have_key = true;
    } else {
      // Also catches empty tokens, so "ctrl+" and "ctrl++a" are refused.
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, as in "ctrl+shift", make no shortcut.
  if (!have_key) return std::nullopt;
  return ParsedShortcut{keys, identifier(keys)};
}

// Shift does not count as strong, because Shift with a letter is ordinary typing: "Shift+A" is
// refused and "Ctrl+A" accepted. Function keys pass with any modifiers or none.
bool shortcut_accepted(const ParsedShortcut& shortcut) {
  constexpr std::uint32_t kStrong = pd::kAlt | pd::kControl | pd::kSuper;
  return (shortcut.keys.modifiers & kStrong) != 0 || function_key(shortcut.keys.key);
}

}  // namespace quorel::desktop
