#pragma once
// Reading a command's arguments out of the call's JSON object, and the value checks the settings
// commands share. A reader refuses with an `ArgumentRefusal` (the shell words it); a check that
// fails on a value that was read is "invalid_argument".

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/json.hpp"
#include "quorel/core/engine/types.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/settings.hpp"
#include "quorel/desktop/commands/command_error.hpp"

namespace quorel::desktop {

struct ArgumentRefusal {
  enum class Kind : std::uint8_t {
    Missing,  // a required key is absent
    Invalid,  // present but not readable as its type, or the whole text not readable
  };
  Kind kind = Kind::Missing;
  std::string key;
  std::string reason;  // Invalid only: what was found and what was expected, or why the text
                       // could not be read

  // The rejection text in the shell's words, naming the command and the key.
  std::string text(std::string_view command) const;
};

template <class T>
using ArgResult = std::expected<T, ArgumentRefusal>;

struct RequestDto {
  std::uint64_t page = 0;
  std::uint64_t number = 0;
  friend bool operator==(const RequestDto&, const RequestDto&) = default;
};

struct LanguagePairDto {
  std::string mine;
  std::string theirs;
  friend bool operator==(const LanguagePairDto&, const LanguagePairDto&) = default;
};

// {"kind":"device","deviceId":text or null} or {"kind":"file"}. A null device id is the default
// playback device: the settings page sends it to choose the default again.
struct SpeakOutputDto {
  enum class Kind : std::uint8_t { Device = 0, File = 1 };
  Kind kind = Kind::File;
  std::optional<std::string> device_id;
  friend bool operator==(const SpeakOutputDto&, const SpeakOutputDto&) = default;
};

// {"kind":"reproduced"} or {"kind":"prebuilt","name":text}.
struct VoiceDto {
  enum class Kind : std::uint8_t { Reproduced = 0, Prebuilt = 1 };
  Kind kind = Kind::Reproduced;
  std::string name;
  friend bool operator==(const VoiceDto&, const VoiceDto&) = default;
};

// Why the text of a call's arguments could not be read at all; never quotes the text.
std::string unreadable_reason(base::json::ReadErrorKind kind);

// The call's arguments: a JSON object, or a text that could not be read, which every reader
// refuses with the reason. Keys are compared exactly; keys no parameter names are never looked at.
class Arguments {
 public:
  explicit Arguments(const base::json::Value& object) : object_(&object) {}
  static Arguments unreadable(std::string reason) {
    Arguments out;
    out.unreadable_ = std::move(reason);
    return out;
  }

  ArgResult<bool> boolean(std::string_view key) const;
  ArgResult<std::uint8_t> u8(std::string_view key) const;
  // Any JSON number, as the nearest double.
  ArgResult<double> f64(std::string_view key) const;
  ArgResult<std::uint64_t> u64(std::string_view key) const;
  ArgResult<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  ArgResult<std::string> text(std::string_view key) const;
  ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
  ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
  ArgResult<RequestDto> request(std::string_view key) const;
  ArgResult<LanguagePairDto> language_pair(std::string_view key) const;
  ArgResult<SpeakOutputDto> speak_output(std::string_view key) const;
  ArgResult<VoiceDto> voice(std::string_view key) const;

  // One value of an enumeration by its exact name; names[i] is the value i.
  ArgResult<std::uint8_t> name_index(std::string_view key,
                                     std::span<const std::string_view> names) const;

 private:
  Arguments() = default;
  // The value under the key, or a refusal: missing, or the text unreadable.
  ArgResult<const base::json::Value*> required(std::string_view key) const;
  // None when missing or null.
  ArgResult<const base::json::Value*> optional(std::string_view key) const;

  const base::json::Value* object_ = nullptr;
  std::string unreadable_;  // without an object
};

// Enumerations by their page names.
ArgResult<core::CallScope> call_scope_from_name(const Arguments& args, std::string_view key);
ArgResult<core::StartMode> start_mode_from_name(const Arguments& args, std::string_view key);
ArgResult<core::EngineMode> mode_from_name(const Arguments& args, std::string_view key);
ArgResult<core::Theme> theme_from_name(const Arguments& args, std::string_view key);
ArgResult<core::CloseAction> close_action_from_name(const Arguments& args, std::string_view key);
ArgResult<core::BubbleStyle> bubble_style_from_name(const Arguments& args, std::string_view key);
ArgResult<core::SpeakPlayback> speak_playback_from_name(const Arguments& args,
                                                        std::string_view key);
ArgResult<core::KeySlot> api_key_slot_from_args(const Arguments& args);
ArgResult<RequestDto> request_dto_from_args(const Arguments& args);

// The page names of the engine's four modes.
std::string_view mode_name(core::EngineMode mode);

// ---- checks: a failure is "invalid_argument" --------------------------------------------------

inline constexpr std::size_t kMaxFavorites = 50;

// Empty after trimming Unicode white space.
bool is_blank(std::string_view text);
// At most 50 names, none blank; the list passes unchanged (order, duplicates, blanks around).
std::expected<std::vector<std::string>, CommandError> favorite_voices_check(
    std::vector<std::string> names);
// At most 50 codes, each a language tag; the list passes unchanged.
std::expected<std::vector<std::string>, CommandError> favorite_languages_check(
    std::vector<std::string> codes);
// Both sides language tags; the pair passes unchanged.
std::expected<LanguagePairDto, CommandError> language_pair_check(LanguagePairDto pair);

}  // namespace quorel::desktop
