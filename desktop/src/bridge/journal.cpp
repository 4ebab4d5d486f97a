/*
 * Writes engine events to the log as short lines of text. journal_engine_event picks a branch by
 * the event's type, and the small helpers before it turn enums, flags and optional values into
 * fixed words. Events about API keys yield only presence flags and the slot in use, never key
 * text, and new branches should keep to that.
 */
#include "quorel/desktop/bridge/journal.hpp"

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "quorel/base/log.hpp"
#include "quorel/core/metrics/connection_quality.hpp"

namespace quorel::desktop {

namespace {

using base::log::Level;
using core::EngineEvent;

std::string_view truth(bool v) { return v ? "true" : "false"; }

std::string_view direction_word(core::Direction d) {
  return d == core::Direction::Inbound ? "Inbound" : "Outbound";
}

// Keeps a missing direction apart from a known one: an error without a direction ends in
// "(direction: None)", an inbound one in "(direction: Some(Inbound))".
std::string optional_direction(const std::optional<core::Direction>& d) {
  if (!d) return "None";
  return fmt::format("Some({})", direction_word(*d));
}

// The reason is added only when the state carries one; other states are logged by their name
// alone.
std::string state_text(core::SessionState state) {
  if (const auto reason = state.block_reason()) {
    return fmt::format("{} ({})", state.name(), core::block_reason_name(*reason));
  }
  return std::string(state.name());
}

// The cause is an index whose meaning depends on the quality: cause 1 reads "Weak(Network)" under
// Weak but "Unavailable(ServiceUnreachable)" under Unavailable. The order of the words is
// therefore part of the mapping, and inserting one in the middle renames the causes after it.
std::string quality_text(core::ConnectionStatus c) {
  static constexpr std::array<std::string_view, 3> kWeak = {"Overloaded", "Network", "Slow"};
  static constexpr std::array<std::string_view, 11> kUnavailable = {"NoInternet",
                                                                    "ServiceUnreachable",
                                                                    "KeyMissing",
                                                                    "KeyRejected",
                                                                    "VerificationRequired",
                                                                    "BillingStopped",
                                                                    "Quota",
                                                                    "Budget",
                                                                    "RegionUnsupported",
                                                                    "ModelUnavailable",
                                                                    "LanguageUnsupported"};
  // The size test keeps a cause beyond the table from being read past its end.
  if (c.quality == core::Quality::Weak && c.cause < kWeak.size()) {
    return fmt::format("Weak({})", kWeak[c.cause]);
  }
  if (c.quality == core::Quality::Unavailable && c.cause < kUnavailable.size()) {
    return fmt::format("Unavailable({})", kUnavailable[c.cause]);
  }
  return "Normal";
}

std::string_view notice_word(core::SavedUsage s) {
  switch (s) {
    case core::SavedUsage::Read:
      return "Read";
    case core::SavedUsage::Unread:
      return "Unread";
    case core::SavedUsage::Reset:
      return "Reset";
  }
  // Reached only by a value outside the three named ones. The switch has no default, so a compiler
  // can warn when a new enumerator is left out.
  return "Read";
}

constexpr std::string_view kTarget = kJournalTarget;

template <class... Args>
void line(Level level, fmt::format_string<Args...> f, Args&&... args) {
  base::log::log(level, kTarget, f, std::forward<Args>(args)...);
}

}  // namespace

void journal_engine_event(const EngineEvent& event) {
  // The lambda is compiled once for each event type, and the constexpr tests discard the other
  // branches, so a branch may use fields that only its own type has. There is no final else: a
  // type without a branch, such as Levels, compiles and writes nothing.
  std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, EngineEvent::TranslationEnabledChanged>) {
          line(Level::Info, "translation enabled: {}", truth(e.enabled));
        } else if constexpr (std::is_same_v<E, EngineEvent::StateChanged>) {
          // Arguments are evaluated before line is entered, so state_text would build its string
          // even with Info switched off. The early return spares that; branches that pass only
          // fixed words and numbers do without it.
          if (!base::log::level_admitted(Level::Info)) return;
          line(Level::Info, "{} state: {}", direction_word(e.direction), state_text(e.state));
        } else if constexpr (std::is_same_v<E, EngineEvent::Error>) {
          if (!base::log::level_admitted(Level::Warn)) return;
          line(Level::Warn, "error {} (direction: {})", core::error_code_name(e.code),
               optional_direction(e.direction));
        } else if constexpr (std::is_same_v<E, EngineEvent::DevicesChanged>) {
          line(Level::Info, "devices changed");
        } else if constexpr (std::is_same_v<E, EngineEvent::SavedUsageChanged>) {
          line(Level::Info, "saved usage: {}", notice_word(e.state));
        } else if constexpr (std::is_same_v<E, EngineEvent::SpendingAlert>) {
          line(Level::Info, "spending threshold reached: {}",
               e.period == core::SpendingPeriod::Month ? "Month" : "Day");
        } else if constexpr (std::is_same_v<E, EngineEvent::ApiKeyPresenceChanged>) {
          line(Level::Info, "API key present: {}", truth(e.present));
        } else if constexpr (std::is_same_v<E, EngineEvent::ApiKeysChanged>) {
          line(Level::Info, "API keys: free {}, paid {}, in use {}", truth(e.free_present),
               truth(e.paid_present), e.active == core::KeySlot::Paid ? "Paid" : "Free");
        } else if constexpr (std::is_same_v<E, EngineEvent::KeyInUseChanged>) {
          line(Level::Info, "API key in use changed");
        } else if constexpr (std::is_same_v<E, EngineEvent::LatencyMeasured>) {
          // The one kind written at Debug, so a log that admits only Info and above leaves it out.
          line(Level::Debug, "{} latency: {} ms", direction_word(e.direction),
               e.latency.as_millis());
        } else if constexpr (std::is_same_v<E, EngineEvent::PlaybackSummary>) {
          // The four figures are matched to the text by position alone, and swapping two would
          // still compile. Two gaps of 140 ms together read "2 gaps, 140 ms".
          line(Level::Info,
               "{} playback: {} gaps, {} ms; output stalled {} ms; longest backlog {} ms",
               direction_word(e.direction), e.gaps, e.gap_ms, e.stalled_ms, e.longest_backlog_ms);
        } else if constexpr (std::is_same_v<E, EngineEvent::ConnectionChanged>) {
          if (!base::log::level_admitted(Level::Info)) return;
          line(Level::Info, "{} connection: {}", direction_word(e.direction),
               quality_text(e.connection));
        } else if constexpr (std::is_same_v<E, EngineEvent::UntranslatedChanged>) {
          line(Level::Info, "{} speech left untranslated: {}", direction_word(e.direction),
               truth(e.untranslated));
        }
      },
      event.kind);
}

}  // namespace quorel::desktop
