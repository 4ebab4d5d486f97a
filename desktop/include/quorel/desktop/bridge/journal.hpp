#pragma once
// The journal: one log line for each engine event worth keeping in the log file, formatted only
// when the logging facade admits its level.

#include "quorel/core/engine/events.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kJournalTarget = "quorel_desktop::bridge::journal";

// At most one record; levels, envelopes and the events the pages alone need write nothing.
void journal_engine_event(const core::EngineEvent& event);

}  // namespace quorel::desktop
