/*
 * Turns a command failure, held as a kind plus a small inner number, into the fixed code text its
 * caller receives. Kinds that stand for a single failure have one name each, while the kinds that
 * wrap a family of failures use the inner number to choose within it. Both the plain code and its
 * JSON form come from the same lookup, so they cannot disagree.
 */
#include "quorel/desktop/commands/command_error.hpp"

#include <array>

namespace quorel::desktop {

namespace {

// The inner number is the index here, so the order of entries is part of the meaning: 3 gives
// "recording_disk_full", while 4 and 7 both give "recording_write_failed".
constexpr std::array<std::string_view, 8> kRecordingCodes{
    "recording_exists",       "recording_access_denied", "recording_folder_missing",
    "recording_disk_full",    "recording_write_failed",  "recording_too_long",
    "recording_invalid_name", "recording_write_failed",
};
constexpr std::array<std::string_view, 6> kUpdateCodes{
    "update_unreachable", "update_untrusted", "update_failed",
    "update_blocked",     "update_no_offer",  "update_busy",
};
constexpr std::array<std::string_view, 7> kCableCodes{
    "cable_not_shipped", "cable_untrusted", "cable_declined", "cable_not_installed",
    "cable_busy",        "cable_closing",   "cable_failed",
};

// Bounds the index by the table's own length, so with the six update codes an inner of 5 gives
// "update_busy" and 6 gives the fallback.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& table, std::uint8_t inner,
                      std::string_view otherwise) {
  return inner < N ? table[inner] : otherwise;
}

}  // namespace

std::string_view command_error_name(CommandError::Kind kind, std::uint8_t inner) {
  using K = CommandError::Kind;
  switch (kind) {
    case K::Core:
      // The range is checked before the cast, so a number with no matching core code reads as
      // "internal".
      return inner < core::kErrorCodeCount
                 ? core::error_code_name(static_cast<core::ErrorCode>(inner))
                 : std::string_view("internal");
    case K::InvalidArgument:
      return "invalid_argument";
    case K::EngineStopped:
      return "engine_stopped";
    case K::BrowserUnavailable:
      return "browser_unavailable";
    case K::ApiKeyChanged:
      return "api_key_changed";
    case K::Recording:
      return pick(kRecordingCodes, inner, "recording_write_failed");
    case K::RecordingBusy:
      return "recording_busy";
    case K::FolderUnavailable:
      return "folder_unavailable";
    case K::ShortcutInvalid:
      return "shortcut_invalid";
    case K::ShortcutTaken:
      return "shortcut_taken";
    case K::ShortcutUnavailable:
      return "shortcut_unavailable";
    case K::Update:
      return pick(kUpdateCodes, inner, "update_failed");
    case K::Cable:
      return pick(kCableCodes, inner, "cable_failed");
  }
  // Reached only by a kind value that matches none of the cases above.
  return "internal";
}

std::string_view CommandError::code() const { return command_error_name(kind_, inner_); }

std::string CommandError::to_json() const {
  // Every code is plain lower-case ASCII: no escaping needed.
  std::string out;
  out.reserve(code().size() + 2);
  out += '"';
  out += code();
  out += '"';
  return out;
}

}  // namespace quorel::desktop
