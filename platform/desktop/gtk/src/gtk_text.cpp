// Texts the GTK desktop writes for others: keybinder's accelerators and script literals.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "quorel/platform/desktop/gtk_desktop.hpp"

namespace quorel::platform::desktop {
namespace {

// Key code names (as `Shortcut::key` spells them) to X keysym names.
std::string keysym_name(std::string_view key) {
  // "KeyQ" gives "Q". The size is tested first, so key[3] exists; "Keyq" fails the range, matches
  // nothing further down and ends as an empty name.
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') {
    return std::string(1, key[3]);
  }
  if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') {
    return std::string(1, key[5]);
  }
  if (key.size() == 7 && key.starts_with("Numpad") && key[6] >= '0' && key[6] <= '9') {
    return "KP_" + std::string(1, key[6]);
  }
  // Accepts F1 to F24. For "F12" n goes 1, then 12; "F25" is out of range, and "F05" is refused by
  // the test for a leading zero.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return {};
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24 && key[1] != '0') return std::string(key);
    return {};
  }
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"Space", "space"},
      {"Enter", "Return"},
      {"Tab", "Tab"},
      {"Escape", "Escape"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"Minus", "minus"},
      {"Equal", "equal"},
      {"Comma", "comma"},
      {"Period", "period"},
      {"Slash", "slash"},
      {"Backslash", "backslash"},
      {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},
      {"Backquote", "grave"},
      {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"},
      {"NumpadAdd", "KP_Add"},
      {"NumpadSubtract", "KP_Subtract"},
      {"NumpadMultiply", "KP_Multiply"},
      {"NumpadDivide", "KP_Divide"},
      {"NumpadDecimal", "KP_Decimal"},
      {"NumpadEnter", "KP_Enter"},
  };
  for (const auto& [code, name] : kNames) {
    if (key == code) return std::string(name);
  }
  // An empty name means the key is unknown; gtk_accelerator passes it on as an empty string, which
  // register_shortcut reports as Invalid.
  return {};
}

// Takes one UTF-16 unit, at most 0xFFFF: six characters and the terminator fit the buffer. Larger
// code points must be split by the caller.
void append_unit(std::string& out, std::uint32_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(unit));
  out += buf;
}

}  // namespace

// Modifiers come out in a fixed order, whatever order the user wrote them in: Shift and Control
// with "KeyK" give "<Ctrl><Shift>K".
std::string gtk_accelerator(const Shortcut& shortcut) {
  std::string name = keysym_name(shortcut.key);
  if (name.empty()) return {};
  std::string out;
  if (shortcut.modifiers & kControl) out += "<Ctrl>";
  if (shortcut.modifiers & kAlt) out += "<Alt>";
  if (shortcut.modifiers & kShift) out += "<Shift>";
  if (shortcut.modifiers & kSuper) out += "<Super>";
  return out + name;
}

// Returns the text as a quoted JavaScript literal, decoding the UTF-8 by hand so that broken input
// can't end the string or spoil the script.
std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>') {
        append_unit(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Everything else as \u escapes, so the script is plain ASCII; a broken sequence is U+FFFD.
    std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    // Keeps the payload bits of the lead byte; each following byte adds six. E2 82 AC gives 0x2,
    // 0x82, then 0x20AC.
    std::uint32_t cp = length == 4 ? c & 0x07 : length == 3 ? c & 0x0f : c & 0x1f;
    // The length test keeps the loop below from reading past the end of the text.
    bool ok = length != 0 && c <= 0xf4 && c != 0xc0 && c != 0xc1 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // A longer form than needed is invalid: E0 80 AF decodes to 0x2F, below 0x800.
    const std::uint32_t smallest = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    if (ok && (cp < smallest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (!ok) {
      append_unit(out, 0xfffd);
      // Skips a single byte, so a good character after a broken lead byte is kept: E2 41 gives
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    // JavaScript writes these as a surrogate pair. U+1F600 less 0x10000 is 0xF600, which gives
    // D83D and DE00.
    if (cp >= 0x10000) {
      append_unit(out, 0xd800 + ((cp - 0x10000) >> 10));
      append_unit(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      append_unit(out, cp);
    }
    i += length;
  }
  return out + "\"";
}

}  // namespace quorel::platform::desktop
