#pragma once
// The watch after a start asked from the tray or the shortcut: for 5 seconds a refusal of the
// engine brings up the main window, and the refusal's code waits there for the main page.

#include <optional>
#include <string_view>

#include "quorel/base/time.hpp"
#include "quorel/desktop/shell/state.hpp"

namespace quorel::desktop {

inline constexpr base::Duration kRefusalWatch = base::Duration::from_secs(5);

// The engine codes a refusal is kept for; the page takes them by these very texts.
inline constexpr std::string_view kBudgetReached = "budget_reached";
inline constexpr std::string_view kRecordingPending = "recording_pending";

// The look of one emitted UI event that the watch needs. The sink maps its events onto it.
struct RefusalEvent {
  enum class Kind { TranslationEnabledChanged, Error, StateChanged, Other };
  Kind kind = Kind::Other;
  bool enabled = false;   // TranslationEnabledChanged
  std::string_view code;  // Error
  bool blocked = false;   // StateChanged: some direction carries a block cause
};

struct RefusalReaction {
  enum class Kind { Nothing, Refused };
  Kind kind = Kind::Nothing;
  // One of the static codes above, or none for a blocked state.
  std::optional<std::string_view> code;
  friend bool operator==(const RefusalReaction&, const RefusalReaction&) = default;
};

// deadline := now + 5 s; the code stays.
void record_start_refusal(StartRefusals& refusals, base::Instant now);
// One look at an emitted event, under the lock.
RefusalReaction take_refusal_reason(StartRefusals& refusals, const RefusalEvent& event,
                                    base::Instant now);
// Replaces an earlier code the page did not take.
void store_refusal_code(StartRefusals& refusals, std::string_view static_code);
// The command take_start_refusal: the code goes, the deadline stays.
std::optional<std::string_view> take_refusal_code(StartRefusals& refusals);

}  // namespace quorel::desktop
