#pragma once
// The one error of every command: a kind and, for four kinds, the inner code of the layer that
// failed. A page sees only its code string.

#include <cstdint>
#include <string>
#include <string_view>

#include "quorel/core/error_code.hpp"
#include "quorel/recording/recording_file.hpp"

namespace quorel::desktop {

class CommandError {
 public:
  enum class Kind : std::uint8_t {
    Core = 0,
    InvalidArgument = 1,
    EngineStopped = 2,
    BrowserUnavailable = 3,
    ApiKeyChanged = 4,
    Recording = 5,
    RecordingBusy = 6,
    FolderUnavailable = 7,
    ShortcutInvalid = 8,
    ShortcutTaken = 9,
    ShortcutUnavailable = 10,
    Update = 11,
    Cable = 12,
  };

  // A kind without an inner code.
  constexpr explicit CommandError(Kind kind) : kind_(kind) {}

  static constexpr CommandError core(core::ErrorCode code) {
    return CommandError(Kind::Core, static_cast<std::uint8_t>(code));
  }
  static constexpr CommandError recording(recording::PublishError failure) {
    return CommandError(Kind::Recording, static_cast<std::uint8_t>(failure));
  }
  // The update service's `UpdateError` byte (0 unreachable ... 5 busy).
  static constexpr CommandError update(std::uint8_t update_error) {
    return CommandError(Kind::Update, update_error);
  }
  // The cable setup's `CableSetupError` byte (0 not shipped ... 6 failed).
  static constexpr CommandError cable(std::uint8_t cable_error) {
    return CommandError(Kind::Cable, cable_error);
  }
  static constexpr CommandError invalid_argument() { return CommandError(Kind::InvalidArgument); }
  static constexpr CommandError engine_stopped() { return CommandError(Kind::EngineStopped); }
  // Refused because an update is being installed: the update kind's busy code.
  static constexpr CommandError update_busy() { return update(kUpdateBusy); }

  constexpr Kind kind() const { return kind_; }
  constexpr std::uint8_t inner() const { return inner_; }
  // The code string: a constant text.
  std::string_view code() const;
  // The JSON string a page receives: the code in quotes.
  std::string to_json() const;

  friend constexpr bool operator==(const CommandError&, const CommandError&) = default;

  static constexpr std::uint8_t kUpdateBusy = 5;

 private:
  constexpr CommandError(Kind kind, std::uint8_t inner) : kind_(kind), inner_(inner) {}
  Kind kind_;
  std::uint8_t inner_ = 0;
};

// The code string of (kind, inner code); the inner code counts only for the four kinds that
// carry one. An inner code outside its table gives the kind's last resort ("internal",
// "recording_write_failed", "update_failed", "cable_failed").
std::string_view command_error_name(CommandError::Kind kind, std::uint8_t inner);

}  // namespace quorel::desktop
