/*
 * Checks that a command error turns into the fixed text code that callers receive. One table pairs
 * errors, built through the factories or straight from a kind, with their expected codes, and each
 * row is checked both as plain text and as JSON. A second pass walks the engine's error codes by
 * number and compares each with the engine's own name for it, so the two namings cannot drift
 * apart.
 */
#include "quorel/desktop/commands/command_error.hpp"

#include <gtest/gtest.h>

namespace quorel::desktop {
namespace {

using K = CommandError::Kind;
using core::ErrorCode;
using recording::PublishError;

TEST(CommandError, EveryKindHasItsCode) {
  struct Case {
    CommandError error;
    std::string_view code;
  };
  // Several errors may share one code: InvalidSampleRate and Other both give
  // "recording_write_failed", and update(5) gives the same "update_busy" as update_busy(). The
  // numbers passed to update and cable select the code, so renumbering them on the other side
  // breaks these rows.
  const Case cases[] = {
      {CommandError::core(ErrorCode::ApiKeyMissing), "api_key_missing"},
      {CommandError::core(ErrorCode::VolumeJournalUnavailable), "volume_journal_unavailable"},
      {CommandError::core(ErrorCode::Internal), "internal"},
      {CommandError(K::InvalidArgument), "invalid_argument"},
      {CommandError(K::EngineStopped), "engine_stopped"},
      {CommandError(K::BrowserUnavailable), "browser_unavailable"},
      {CommandError(K::ApiKeyChanged), "api_key_changed"},
      {CommandError::recording(PublishError::Exists), "recording_exists"},
      {CommandError::recording(PublishError::IoDenied), "recording_access_denied"},
      {CommandError::recording(PublishError::NotFound), "recording_folder_missing"},
      {CommandError::recording(PublishError::DiskFull), "recording_disk_full"},
      {CommandError::recording(PublishError::InvalidSampleRate), "recording_write_failed"},
      {CommandError::recording(PublishError::TooLong), "recording_too_long"},
      {CommandError::recording(PublishError::InvalidName), "recording_invalid_name"},
      {CommandError::recording(PublishError::Other), "recording_write_failed"},
      {CommandError(K::RecordingBusy), "recording_busy"},
      {CommandError(K::FolderUnavailable), "folder_unavailable"},
      {CommandError(K::ShortcutInvalid), "shortcut_invalid"},
      {CommandError(K::ShortcutTaken), "shortcut_taken"},
      {CommandError(K::ShortcutUnavailable), "shortcut_unavailable"},
      {CommandError::update(0), "update_unreachable"},
      {CommandError::update(1), "update_untrusted"},
      {CommandError::update(2), "update_failed"},
      {CommandError::update(3), "update_blocked"},
      {CommandError::update(4), "update_no_offer"},
      {CommandError::update(5), "update_busy"},
      {CommandError::update_busy(), "update_busy"},
      {CommandError::cable(0), "cable_not_shipped"},
      {CommandError::cable(1), "cable_untrusted"},
      {CommandError::cable(2), "cable_declined"},
      {CommandError::cable(3), "cable_not_installed"},
      {CommandError::cable(4), "cable_busy"},
      {CommandError::cable(5), "cable_closing"},
      {CommandError::cable(6), "cable_failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    // The JSON form is a bare quoted string, not an object: busy becomes "busy" with its quotes,
    // and null or extra fields would fail here.
    EXPECT_EQ(c.error.to_json(), "\"" + std::string(c.code) + "\"");
  }
  // Every engine code names itself the way the engine does.
  for (std::uint8_t v = 0; v < core::kErrorCodeCount; ++v) {
    // Casting the counter works because the codes are taken to run from 0 without gaps up to the
    // count.
    EXPECT_EQ(CommandError::core(static_cast<ErrorCode>(v)).code(),
              core::error_code_name(static_cast<ErrorCode>(v)));
  }
}

}  // namespace
}  // namespace quorel::desktop
