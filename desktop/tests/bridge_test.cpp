// The event bridge and the UI sink: the journal lines, the pages' payloads, level thinning in
// virtual time, the sink's follow-ups, and the close with events still queued.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_world.hpp"
#include "quorel/base/json.hpp"
#include "quorel/core/metrics/connection_quality.hpp"
#include "quorel/desktop/bridge/events.hpp"
#include "quorel/desktop/bridge/journal.hpp"
#include "quorel/desktop/commands/ui_sink.hpp"
#include "quorel/desktop/commands/views.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::desktop {
namespace {

using base::Duration;
using base::log::Level;
using core::Direction;
using core::EngineEvent;
using core::SessionState;
using quorel::testing::CapturedLog;
using quorel::testing::FakeClock;
using quorel::testing::LogLine;

// Keeps one target's lines in the order they were logged, so lines written by other parts of the
// test world do not disturb the counts.
std::vector<LogLine> lines_of(const CapturedLog& log, std::string_view target) {
  std::vector<LogLine> out;
  for (auto& l : log.lines()) {
    if (l.target == target) out.push_back(l);
  }
  return out;
}

struct JournalRow {
  const char* name;
  EngineEvent event;
  std::optional<Level> level;  // none: no line
  // Not looked at when the level is empty, because then no line may be written at all.
  std::string message;
};

TEST(Journal, OneLineForEachJournalledKindAndNoneForTheOthers) {
  core::UsageView usage;
  // Kinds with no level must leave the log empty. A blocked state adds its reason in brackets, and
  // a direction that may be absent is written as Some(Inbound) or None. The latency of
  // 1,234,999,999 ns is written as 1234 ms, so the rest is cut off and not rounded.
  const std::vector<JournalRow> rows = {
      {"enabled", EngineEvent::TranslationEnabledChanged{false}, Level::Info,
       "translation enabled: false"},
      {"elapsed", EngineEvent::TranslationElapsed{Duration::from_secs(3)}, {}, ""},
      {"settings", EngineEvent::SettingsChanged{core::Settings{}}, {}, ""},
      {"state blocked",
       EngineEvent::StateChanged{Direction::Inbound,
                                 SessionState::blocked(core::BlockReason::Quota)},
       Level::Info, "Inbound state: blocked (quota)"},
      {"state plain", EngineEvent::StateChanged{Direction::Outbound, SessionState::streaming()},
       Level::Info, "Outbound state: streaming"},
      {"route",
       EngineEvent::OutputRouteChanged{Direction::Inbound, core::OutputRoute::Silence},
       {},
       ""},
      {"error directed", EngineEvent::Error{Direction::Inbound, core::ErrorCode::DeviceLost},
       Level::Warn, "error device_lost (direction: Some(Inbound))"},
      {"error undirected", EngineEvent::Error{std::nullopt, core::ErrorCode::SettingsUnavailable},
       Level::Warn, "error settings_unavailable (direction: None)"},
      {"devices", EngineEvent::DevicesChanged{}, Level::Info, "devices changed"},
      {"usage", EngineEvent::UsageChanged{usage}, {}, ""},
      {"saved usage", EngineEvent::SavedUsageChanged{core::SavedUsage::Reset}, Level::Info,
       "saved usage: Reset"},
      {"spending", EngineEvent::SpendingAlert{5, 4, core::SpendingPeriod::Month}, Level::Info,
       "spending threshold reached: Month"},
      {"presence", EngineEvent::ApiKeyPresenceChanged{true}, Level::Info, "API key present: true"},
      {"keys", EngineEvent::ApiKeysChanged{true, false, core::KeySlot::Free}, Level::Info,
       "API keys: free true, paid false, in use Free"},
      {"key in use", EngineEvent::KeyInUseChanged{}, Level::Info, "API key in use changed"},
      {"latency",
       EngineEvent::LatencyMeasured{Duration::from_nanos(1'234'999'999), Direction::Outbound},
       Level::Debug, "Outbound latency: 1234 ms"},
      {"levels", EngineEvent::Levels{}, {}, ""},
      {"envelope", EngineEvent::Envelope{Direction::Outbound, {}}, {}, ""},
      {"mode", EngineEvent::ModeChanged{core::EngineMode::Listen}, {}, ""},
      {"try voice", EngineEvent::TryVoiceChanged{core::TryVoiceState{}}, {}, ""},
      {"recording", EngineEvent::RecordingChanged{core::RecordingStatus{}}, {}, ""},
      {"playback", EngineEvent::PlaybackSummary{Direction::Inbound, 3, 420, 17, 2500}, Level::Info,
       "Inbound playback: 3 gaps, 420 ms; output stalled 17 ms; longest backlog 2500 ms"},
      {"connection weak",
       EngineEvent::ConnectionChanged{Direction::Outbound, core::weak(core::WeakCause::Slow)},
       Level::Info, "Outbound connection: Weak(Slow)"},
      {"connection unavailable",
       EngineEvent::ConnectionChanged{
           Direction::Inbound, core::unavailable(core::UnavailableCause::LanguageUnsupported)},
       Level::Info, "Inbound connection: Unavailable(LanguageUnsupported)"},
      {"connection normal", EngineEvent::ConnectionChanged{Direction::Inbound, {}}, Level::Info,
       "Inbound connection: Normal"},
      {"untranslated", EngineEvent::UntranslatedChanged{Direction::Outbound, true}, Level::Info,
       "Outbound speech left untranslated: true"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh log for each row, so a line from one event cannot be counted for the next.
    CapturedLog log;
    journal_engine_event(row.event);
    // The lines are not filtered by target, so a stray line from anywhere else would also fail the
    // row.
    const auto lines = log.lines();
    if (!row.level) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (LogLine{*row.level, std::string(kJournalTarget), row.message}));
  }
}

TEST(Journal, LatencyIsNotWrittenWhenTheFacadeStopsAtInfo) {
  CapturedLog log;
  base::log::set_max_level(base::log::LevelFilter::Info);
  journal_engine_event(EngineEvent::LatencyMeasured{Duration::from_millis(5), Direction::Inbound});
  journal_engine_event(EngineEvent::DevicesChanged{});
  // Put back before the checks, because a failing ASSERT leaves the test at once and would
  // otherwise leave the level at Info for the tests after it.
  base::log::set_max_level(base::log::LevelFilter::Debug);
  // The latency line is at Debug and falls away, while the devices line at Info gets through, so
  // one line is left of the two events.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "devices changed");
}

// ---- payloads ----

std::optional<std::string> payload(const EngineEvent& e) {
  // An event that has no form for the pages gives no text, as with levels, envelopes and the
  // playback summary. The first two have payload functions of their own.
  auto ui = convert_engine_event(e);
  if (!ui) return std::nullopt;
  return ui_event_json(*ui);
}

TEST(UiEvents, PayloadsOfEveryKind) {
  core::UsageView usage;
  // The audio length comes last here but before the cost in the JSON. Its 4,999,999 ns come out as
  // 4 ms, cut off and not rounded.
  usage.session = {1, 2, 3, Duration::from_nanos(4'999'999)};
  // Only the month is changed besides the session, so the zeros expected under "today" would
  // reveal periods that were mixed up.
  usage.month.input_tokens = 9;
  usage.peak_input_per_minute = 77;
  core::TryVoiceState sentence{.max_sentence_secs = 12,
                               .phase = core::TrialPhase::Playing,
                               .outcome = core::TrialOutcome::NoSpeech,
                               .too_long = true};
  // The length counts samples at 24 to the millisecond, so 24 * 1500 samples must come out as 1500
  // ms. The state Finished is called "ready" on the pages.
  core::RecordingStatus recording{
      .length_samples = 24 * 1500, .saving = true, .state = core::RecordingState::Finished};
  // The longest duration gives 18446744073709551615, so the count of milliseconds stops at the
  // largest 64-bit value instead of wrapping. Kinds without a value leave "data" out, while an
  // absent direction or cause is written as null. The spelling is part of the contract: most keys
  // are in camel case, but "latency_ms" and codes such as "api_key_missing" are not.
  const std::vector<std::pair<EngineEvent, std::optional<std::string>>> rows = {
      {EngineEvent::TranslationEnabledChanged{false},
       R"({"type":"translationEnabledChanged","data":false})"},
      {EngineEvent::TranslationElapsed{Duration::from_nanos(2'500'999'999)},
       R"({"type":"translationElapsed","data":2500})"},
      {EngineEvent::TranslationElapsed{Duration::max()},
       R"({"type":"translationElapsed","data":18446744073709551615})"},
      {EngineEvent::StateChanged{Direction::Inbound,
                                 SessionState::blocked(core::BlockReason::Budget)},
       R"({"type":"stateChanged","data":{"direction":"inbound","state":{"name":"blocked","blockCause":"budget"}}})"},
      {EngineEvent::StateChanged{Direction::Outbound, SessionState::idle()},
       R"({"type":"stateChanged","data":{"direction":"outbound","state":{"name":"idle","blockCause":null}}})"},
      {EngineEvent::OutputRouteChanged{Direction::Outbound, core::OutputRoute::Original},
       R"({"type":"outputRouteChanged","data":{"direction":"outbound","output":"original"}})"},
      {EngineEvent::Error{std::nullopt, core::ErrorCode::Internal},
       R"({"type":"error","data":{"direction":null,"code":"internal"}})"},
      {EngineEvent::Error{Direction::Inbound, core::ErrorCode::ApiKeyMissing},
       R"({"type":"error","data":{"direction":"inbound","code":"api_key_missing"}})"},
      {EngineEvent::DevicesChanged{}, R"({"type":"devicesChanged"})"},
      {EngineEvent::UsageChanged{usage},
       R"({"type":"usageChanged","data":{"session":{"inputTokens":1,"outputTokens":2,"sentAudioMs":4,"costUsdMicros":3},)"
       R"("today":{"inputTokens":0,"outputTokens":0,"sentAudioMs":0,"costUsdMicros":0},)"
       R"("month":{"inputTokens":9,"outputTokens":0,"sentAudioMs":0,"costUsdMicros":0},"peakInputPerMinute":77}})"},
      {EngineEvent::SavedUsageChanged{core::SavedUsage::Unread},
       R"({"type":"savedUsageChanged","data":"unread"})"},
      {EngineEvent::SpendingAlert{10, 5, core::SpendingPeriod::Day},
       R"({"type":"spendingAlert","data":{"period":"day"}})"},
      {EngineEvent::ApiKeyPresenceChanged{true}, R"({"type":"apiKeyPresenceChanged","data":true})"},
      {EngineEvent::ApiKeysChanged{false, true, core::KeySlot::Paid},
       R"({"type":"apiKeysChanged","data":{"free":false,"paid":true,"active":"paid"}})"},
      {EngineEvent::KeyInUseChanged{}, R"({"type":"keyInUseChanged"})"},
      {EngineEvent::LatencyMeasured{Duration::from_millis(812), Direction::Inbound},
       R"({"type":"latencyMeasured","data":{"direction":"inbound","latency_ms":812}})"},
      {EngineEvent::Levels{}, std::nullopt},
      {EngineEvent::Envelope{Direction::Inbound, {}}, std::nullopt},
      {EngineEvent::ModeChanged{core::EngineMode::TryVoice},
       R"({"type":"modeChanged","data":"tryVoice"})"},
      {EngineEvent::TryVoiceChanged{sentence},
       R"({"type":"tryVoiceChanged","data":{"phase":"playing","outcome":"noSpeech","tooLong":true,"maxSentenceSecs":12}})"},
      {EngineEvent::RecordingChanged{recording},
       R"({"type":"recordingChanged","data":{"state":"ready","durationMs":1500,"saving":true}})"},
      {EngineEvent::PlaybackSummary{Direction::Inbound, 1, 2, 3, 4}, std::nullopt},
      {EngineEvent::ConnectionChanged{Direction::Outbound, {}},
       R"({"type":"connectionChanged","data":{"direction":"outbound","connection":{"quality":"normal","cause":null}}})"},
      {EngineEvent::ConnectionChanged{Direction::Inbound,
                                      core::unavailable(core::UnavailableCause::NoInternet)},
       R"({"type":"connectionChanged","data":{"direction":"inbound","connection":{"quality":"unavailable","cause":"no_internet"}}})"},
      {EngineEvent::UntranslatedChanged{Direction::Inbound, false},
       R"({"type":"untranslatedChanged","data":{"direction":"inbound","untranslated":false}})"},
  };
  for (const auto& [event, expected] : rows) {
    // The rows have no names, so a failure is labelled with the payload it expected.
    SCOPED_TRACE(expected.value_or("none"));
    EXPECT_EQ(payload(event), expected);
  }
}

TEST(UiEvents, SettingsChangedCarriesTheSnapshotsSettingsView) {
  core::EngineSnapshot snapshot;
  // A full path on purpose: the last check expects just "Recordings", so the folders above it are
  // not sent to the pages.
  snapshot.settings.recording_folder = "/home/ann/Recordings";
  snapshot.settings.voice_outbound = "Kore";
  snapshot.settings.favorite_voices = {"Puck"};
  const auto ui = convert_engine_event(EngineEvent::SettingsChanged{snapshot.settings});
  ASSERT_TRUE(ui);
  EXPECT_EQ(ui->type, UiEventType::settingsChanged);
  // The comparison is by text, so the keys must keep the order in which they are added, the type
  // before the data.
  auto expected = base::json::OrderedJson::object();
  expected["type"] = "settingsChanged";
  // The expected value is taken from the snapshot's own view, so the event and the snapshot cannot
  // drift apart in how they show the settings.
  expected["data"] = build_ui_snapshot(snapshot)["settings"];
  EXPECT_EQ(ui_event_json(*ui), base::json::to_compact_text(expected));
  EXPECT_NE(ui_event_json(*ui).find(R"("recordingFolder":"Recordings")"), std::string::npos);
}

TEST(UiEvents, LevelAndEnvelopePayloads) {
  // JSON has no form for NaN or infinity, so both become null. The float 0.1f is written in its
  // short form 0.1, without the extra digits it would show as a double.
  EXPECT_EQ(
      levels_json(EngineEvent::Levels{
          {0.1f, 1.0f},
          {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}}),
      R"({"outbound":{"inputPeak":0.1,"outputPeak":1.0},"inbound":{"inputPeak":null,"outputPeak":null}})");
  // The lists have different lengths, and one is empty, to show that each is written as it is. The
  // gap marks 1 and 0 turn into true and false, while the other lists stay numbers.
  core::EnvelopeBatch batch{
      .first_bin = 41, .captured = {0, 255}, .sent = {7}, .played = {}, .gap = {1, 0}};
  EXPECT_EQ(
      envelope_json(EngineEvent::Envelope{Direction::Outbound, batch}),
      R"({"direction":"outbound","batch":{"firstSeq":41,"captured":[0,255],"sent":[7],"played":[],"gap":[true,false]}})");
}

// ---- the loop, in virtual time ----

// Records what the bridge hands over. A translationElapsed event is a marker that moves the
// fake clock to its value instead of being recorded, so the test sets the time between frames.
class RecordingSink final : public UiSink {
 public:
  // The clock is shared with the loop under test, so setting it here changes the time the loop
  // reads for its next frame.
  explicit RecordingSink(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}
  void emit_event(const UiEvent& e) override {
    // The hook runs on the loop's thread between two queued events, which lets a test change
    // something in the middle of a run.
    if (e.type == UiEventType::devicesChanged && on_devices) return on_devices();
    if (e.type == UiEventType::translationElapsed) {
      // The event's data is its value in whole milliseconds, so a time made by at_ms(29) sets the
      // clock to 29 ms.
      clock_->set(Duration::from_millis(e.data->get<std::uint64_t>()));
      return;
    }
    seen.push_back(ui_event_json(e));
  }
  void emit_levels(const EngineEvent::Levels& f) override {
    // The peak serves as the frame's mark. to_string writes six decimals, so the frame with mark 2
    // is recorded as "levels 2.000000".
    seen.push_back("levels " + std::to_string(f.outbound.input_peak));
  }
  void emit_envelope(const EngineEvent::Envelope& b) override {
    seen.push_back("envelope " + std::to_string(b.batch.first_bin));
  }
  std::vector<std::string> seen;
  // Runs in place of recording a devicesChanged event, when set.
  std::function<void()> on_devices;

 private:
  std::shared_ptr<FakeClock> clock_;
};

// Makes the marker that moves the clock. It has to be queued before the frame it is meant for,
// because the loop takes events in order.
EngineEvent at_ms(std::uint64_t ms) {
  return EngineEvent::TranslationElapsed{Duration::from_millis(ms)};
}
core::EnvelopeBatch numbered(std::uint64_t first) {
  core::EnvelopeBatch b;
  b.first_bin = first;
  return b;
}

// Puts the mark in the outbound input peak, the one value that the recording sink writes down.
EngineEvent frame(float mark) { return EngineEvent::Levels{{mark, 0}, {0, 0}}; }

struct Loop {
  // Members are initialised in the order they are declared: the sink needs the clock, and the
  // subscribers need the engine's channel, so these lines must not be reordered.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>(clock);
  // Nothing here reads the receiver; it is kept so that the channel stays open for the sender
  // handed to the subscribers.
  std::pair<base::Sender<core::EngineCommand>, base::Receiver<core::EngineCommand>> engine =
      base::channel<core::EngineCommand>();
  std::shared_ptr<LevelsSubscribers> levels = std::make_shared<LevelsSubscribers>(engine.first);
  // The tests queue everything before the loop starts, so nobody takes events out meanwhile and a
  // test has to stay within 256 of them.
  std::pair<base::Sender<EngineEvent>, base::Receiver<EngineEvent>> events =
      base::bounded_channel<EngineEvent>(256);

  void send(EngineEvent e) { ASSERT_TRUE(events.first.send(std::move(e))); }
  // Closes the channel and runs the loop over what was queued, on this thread.
  std::vector<std::string> run() {
    // Drops the channel's sender. The loop ends only once the channel is closed and drained, so
    // without this the call below would not return.
    events.first = {};
    // Moves the receiver out, so run() can be used once for each Loop.
    bridge_events_loop(std::move(events.second), sink, levels, clock);
    return sink->seen;
  }
};

TEST(Bridge, LevelFramesAreThinnedFromTheLastEmittedOne) {
  struct Row {
    const char* name;
    std::vector<std::uint64_t> times_ms;
    std::vector<std::string> emitted;
  };
  // The number in each expected line is the frame's place in the row, from 0. With times 0, 20,
  // 40, 69 and 71, frame 1 is dropped, frame 2 goes out at 40, frame 3 is 29 ms later and dropped,
  // and frame 4 at 31 ms goes out. A gap of exactly 30 ms is enough. When the clock steps back
  // from 100 to 50 the frame is dropped, and 130 is the next time that passes.
  const std::vector<Row> rows = {
      {"0, 29, 31", {0, 29, 31}, {"levels 0.000000", "levels 2.000000"}},
      {"exactly 30 apart", {0, 30}, {"levels 0.000000", "levels 1.000000"}},
      {"measured from the last emitted",
       {0, 20, 40, 69, 71},
       {"levels 0.000000", "levels 2.000000", "levels 4.000000"}},
      {"a clock behind the last emission",
       {100, 50, 129, 130},
       {"levels 0.000000", "levels 3.000000"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Loop loop;
    // Without a subscriber the frames would be dropped before the thinning comes into play.
    ASSERT_TRUE(loop.levels->add("main"));
    float mark = 0;
    for (auto t : row.times_ms) {
      loop.send(at_ms(t));
      loop.send(frame(mark++));
    }
    EXPECT_EQ(loop.run(), row.emitted);
  }
}

TEST(Bridge, AProducerEvery10MsGives34FramesASecond) {
  Loop loop;
  ASSERT_TRUE(loop.levels->add("main"));
  // This queues 200 events, a marker and a frame for each of 100 steps, which fits the channel of
  // 256. Every third frame passes, 990 / 30 + 1 = 34 in all.
  for (std::uint64_t t = 0; t < 1000; t += 10) {
    loop.send(at_ms(t));
    loop.send(frame(0));
  }
  EXPECT_EQ(loop.run().size(), 34u);  // at 0, 30, ..., 990 ms
}

TEST(Bridge, FramesWithoutSubscribersAreDroppedAndDoNotMoveTheThrottle) {
  Loop loop;
  loop.send(at_ms(0));
  loop.send(frame(0));  // nobody listens: not counted
  // Envelopes need a subscriber as well, so this one does not appear in the result.
  loop.send(EngineEvent::Envelope{Direction::Outbound, numbered(1)});
  loop.send(at_ms(10));
  // The window subscribes between frames: the next frame goes out at once.
  loop.sink->on_devices = [&] { ASSERT_TRUE(loop.levels->add("bubble")); };
  loop.send(EngineEvent::DevicesChanged{});
  // This frame comes 10 ms after the first one and still goes out. Had the unheard frame at 0 ms
  // been counted as emitted, this one would fall inside the 30 ms and be lost.
  loop.send(frame(1));
  loop.send(frame(2));  // same instant: dropped
  loop.send(EngineEvent::Envelope{Direction::Inbound, numbered(2)});
  // Sent at the same instant as the one before it, and both arrive: envelopes are not thinned, as
  // a gap in their numbering would be lost data and not just a slower meter.
  loop.send(EngineEvent::Envelope{Direction::Inbound, numbered(3)});
  EXPECT_EQ(loop.run(), (std::vector<std::string>{"levels 1.000000", "envelope 2", "envelope 3"}));
}

TEST(Bridge, EveryQueuedEventIsHandledBeforeTheClosingLine) {
  CapturedLog log;
  Loop loop;
  loop.send(EngineEvent::DevicesChanged{});
  loop.send(EngineEvent::PlaybackSummary{Direction::Inbound, 0, 0, 0, 0});  // journal only
  loop.send(EngineEvent::LatencyMeasured{Duration::from_millis(3), Direction::Inbound});
  loop.send(EngineEvent::KeyInUseChanged{});
  // The playback summary has no form for the pages, so four events give three payloads; the
  // journal below has a line for each of the four.
  EXPECT_EQ(loop.run(),
            (std::vector<std::string>{
                R"({"type":"devicesChanged"})",
                R"({"type":"latencyMeasured","data":{"direction":"inbound","latency_ms":3}})",
                R"({"type":"keyInUseChanged"})"}));
  std::vector<std::string> messages;
  for (auto& l : log.lines()) {
    // Both targets go into one list so that their order is checked as well: the bridge's closing
    // line has to come after the last journal line.
    if (l.target == kJournalTarget || l.target == kBridgeTarget) messages.push_back(l.message);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "devices changed",
                "Inbound playback: 0 gaps, 0 ms; output stalled 0 ms; longest backlog 0 ms",
                "Inbound latency: 3 ms", "API key in use changed",
                "engine events closed, bridge stopped"}));
  EXPECT_EQ(lines_of(log, kBridgeTarget).back().level, Level::Info);
}

// ---- the sink over the web-view double ----

struct FollowUps {
  // One list for all three hooks, so the order between them can be checked and not just the number
  // of calls.
  std::vector<std::string> calls;
  // The hooks capture this object, so it must outlive the sink that holds them.
  SinkFollowUps hooks() {
    return {
        .refresh_tray_menu = [this](const shell::AppHandle&) { calls.push_back("tray"); },
        .show_spending_notice =
            [this](const shell::AppHandle&, core::SpendingPeriod p) {
              calls.push_back(p == core::SpendingPeriod::Day ? "notice day" : "notice month");
            },
        .follow_start_refusal =
            [this](const shell::AppHandle&, const UiEvent& e) {
              calls.push_back(std::string("refusal ") + std::string(ui_event_type_name(e.type)));
            }};
  }
};

// The pages of both windows listen to the three engine events.
void listen_everywhere(testing::CommandWorld& w) {
  // Goes through the same plugin call that a page makes. A failing ASSERT leaves only this helper,
  // not the test that called it.
  for (const char* label : {"main", "bubble"}) {
    for (const char* event : {"engine:event", "engine:levels", "engine:envelope"}) {
      ASSERT_TRUE(
          w.call(label, "plugin:event|listen", std::string(R"({"event":")") + event + R"("})").ok);
    }
  }
}

// A page gets its events of all names in one list; this picks out one name and keeps the order.
std::vector<std::string> events_named(const std::vector<platform::desktop::PageEvent>& all,
                                      std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : all) {
    if (e.event == name) out.push_back(e.payload);
  }
  return out;
}

TEST(AppUiSink, EventsToEveryWindowLevelsOnlyToSubscribersAndFollowUpsInOrder) {
  testing::CommandWorld w;
  FollowUps follow;
  listen_everywhere(w);
  AppUiSink sink(w.world.h(), w.shell->levels, follow.hooks());
  // Only the bubble subscribes, although both pages listen. So if levels reached the main window,
  // they would show in its events.
  ASSERT_TRUE(w.shell->levels->add("bubble"));

  for (const EngineEvent& e :
       {EngineEvent(EngineEvent::SpendingAlert{1, 1, core::SpendingPeriod::Month}),
        EngineEvent(EngineEvent::SettingsChanged{core::Settings{}}),
        EngineEvent(EngineEvent::TranslationEnabledChanged{true}),
        EngineEvent(EngineEvent::DevicesChanged{})}) {
    // Dereferenced without a check, because these four kinds all have a form for the pages.
    sink.emit_event(*convert_engine_event(e));
  }
  sink.emit_levels(EngineEvent::Levels{{0.5f, 0}, {0, 0.25f}});
  sink.emit_envelope(EngineEvent::Envelope{Direction::Inbound, numbered(9)});
  // The emissions pass through the shell's loop, so the pages' events can be read only after it
  // has come to rest.
  w.world.idle();

  // The start-refusal hook is called for each event and comes after the other follow-up. Settings
  // and the enabled switch refresh the tray, a spending alert shows its notice, and a change of
  // devices has no follow-up besides the refusal one.
  EXPECT_EQ(follow.calls,
            (std::vector<std::string>{
                "notice month", "refusal spendingAlert", "tray", "refusal settingsChanged", "tray",
                "refusal translationEnabledChanged", "refusal devicesChanged"}));
  for (const char* label : {"main", "bubble"}) {
    SCOPED_TRACE(label);
    const auto events = w.world.desktop->page_events(label);
    const auto sent = events_named(events, "engine:event");
    // An ASSERT and not an EXPECT, since the lines below index into the list.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], R"({"type":"spendingAlert","data":{"period":"month"}})");
    EXPECT_EQ(sent[3], R"({"type":"devicesChanged"})");
  }
  EXPECT_TRUE(events_named(w.world.desktop->page_events("main"), "engine:levels").empty());
  EXPECT_TRUE(events_named(w.world.desktop->page_events("main"), "engine:envelope").empty());
  EXPECT_EQ(
      events_named(w.world.desktop->page_events("bubble"), "engine:levels"),
      std::vector<std::string>{
          R"({"outbound":{"inputPeak":0.5,"outputPeak":0.0},"inbound":{"inputPeak":0.0,"outputPeak":0.25}})"});
  EXPECT_EQ(events_named(w.world.desktop->page_events("bubble"), "engine:envelope").size(), 1u);
}

TEST(AppUiSink, FollowUpsRunWhenTheEventCannotBeDelivered) {
  CapturedLog log;
  testing::CommandWorld w;
  FollowUps follow;
  // The handle is taken while the loop still runs and kept past the stop, as a sink may outlive
  // the loop it sends to.
  const shell::AppHandle app = w.world.h();
  AppUiSink sink(app, w.shell->levels, follow.hooks());
  w.world.stop();  // the loop is gone: every emission fails

  sink.emit_event(
      *convert_engine_event(EngineEvent::SpendingAlert{1, 1, core::SpendingPeriod::Day}));
  // The follow-ups do not depend on the delivery, so the spending notice is still shown when no
  // page can be reached.
  EXPECT_EQ(follow.calls, (std::vector<std::string>{"notice day", "refusal spendingAlert"}));
  const auto lines = lines_of(log, kUiSinkTarget);
  // A single line at Debug: a lost event while closing is expected and not worth a warning.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (LogLine{Level::Debug, std::string(kUiSinkTarget), "event not delivered"}));
}

// Throws on the first call and does nothing after that, so the later events show that the hook is
// still in use. The flag also proves to the test that the hook was reached.
void fail_once(bool& failed, const char* what) {
  if (failed) return;
  failed = true;
  throw std::runtime_error(what);
}

// A follow-up that throws stops neither the sink's other steps nor the bridge: the next events
// still reach the pages, and the bridge ends only when the channel closes.
TEST(AppUiSink, AFollowUpThatThrowsIsLoggedAndTheBridgeGoesOn) {
  struct Throwing {
    const char* name;
    // Replaces one of the three hooks with one that throws once; the other two go on recording.
    std::function<void(SinkFollowUps&, bool&)> arm;
    EngineEvent first;
    // What the hooks that still record have seen. A replaced tray or notice hook writes nothing
    // itself, so its own call is missing from the list.
    std::vector<std::string> calls;
  };
  const std::vector<Throwing> cases = {
      {"the tray refresh",
       [](SinkFollowUps& f, bool& thrown) {
         f.refresh_tray_menu = [&thrown](const shell::AppHandle&) {
           fail_once(thrown, "tray gone");
         };
       },
       EngineEvent::TranslationEnabledChanged{true},
       {"refusal translationEnabledChanged", "refusal devicesChanged", "refusal keyInUseChanged"}},
      {"the spending notice",
       [](SinkFollowUps& f, bool& thrown) {
         f.show_spending_notice = [&thrown](const shell::AppHandle&, core::SpendingPeriod) {
           fail_once(thrown, "no notifications");
         };
       },
       EngineEvent::SpendingAlert{1, 1, core::SpendingPeriod::Day},
       {"refusal spendingAlert", "refusal devicesChanged", "refusal keyInUseChanged"}},
      {"the start-refusal follow-up",
       [](SinkFollowUps& f, bool& thrown) {
         // Keeps a copy of the recording hook before the member is overwritten. The new hook
         // passes later calls on to it, so "refusal devicesChanged" still appears while the
         // refusal of the first event is lost to the throw.
         auto next = f.follow_start_refusal;
         f.follow_start_refusal = [&thrown, next](const shell::AppHandle& a, const UiEvent& e) {
           fail_once(thrown, "refusal lost");
           next(a, e);
         };
       },
       EngineEvent::TranslationEnabledChanged{true},
       {"tray", "refusal devicesChanged", "refusal keyInUseChanged"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    testing::CommandWorld w;
    listen_everywhere(w);
    FollowUps follow;
    SinkFollowUps hooks = follow.hooks();
    // Declared before the loop and the sink, because the armed hook holds a reference to it while
    // the bridge runs.
    bool thrown = false;
    c.arm(hooks, thrown);
    Loop loop;
    loop.send(c.first);
    loop.send(EngineEvent::DevicesChanged{});
    loop.send(EngineEvent::KeyInUseChanged{});
    // Closes the channel by hand, since Loop::run() would use its recording sink and this test
    // needs the real one.
    loop.events.first = {};
    bridge_events_loop(std::move(loop.events.second),
                       std::make_shared<AppUiSink>(w.world.h(), w.shell->levels, hooks),
                       w.shell->levels, loop.clock);
    w.world.idle();

    EXPECT_TRUE(thrown);
    EXPECT_EQ(follow.calls, c.calls);
    const auto sent = events_named(w.world.desktop->page_events("main"), "engine:event");
    // Three, so the event whose follow-up threw has reached the page too.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], R"({"type":"devicesChanged"})");
    EXPECT_EQ(sent[2], R"({"type":"keyInUseChanged"})");
    const auto warned = lines_of(log, kUiSinkTarget);
    // One warning for the one throw; the later calls of the same hook succeed and add nothing.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, Level::Warn);
    // The bridge's closing line is the last one, which shows that the loop ended through the
    // closed channel and not through the exception.
    const auto last = log.lines().back();
    EXPECT_EQ(last.message, "engine events closed, bridge stopped");
  }
}

// The bridge's own thread against the shell's loop: shutdown joins it from the loop thread, so
// a full channel must drain although every emission goes through that loop.
TEST(AppUiSink, JoiningTheBridgeOnTheLoopThreadDrainsAFullChannel) {
  testing::CommandWorld w;
  listen_everywhere(w);
  auto [sender, receiver] = base::bounded_channel<EngineEvent>(256);
  // Fills the channel to its last place before any reader exists. try_send reports a full channel
  // instead of waiting, so a wrong count would fail here and not hang.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(sender.try_send(EngineEvent(EngineEvent::DevicesChanged{})), base::SendStatus::Ok);
  }
  auto sink = std::make_shared<AppUiSink>(w.world.h(), w.shell->levels);
  // Empty at first because the handle is made inside the job below, on the loop's thread.
  std::optional<base::JoinHandle> bridge;
  // Started on the loop thread and joined there while the loop is busy with this very job.
  ASSERT_TRUE(w.world.h()
                  .post_and_wait([&] {
                    bridge.emplace(
                        *spawn_bridge_thread(std::move(receiver), sink, w.shell->levels));
                    // Has to come before the join: the bridge ends when the channel closes, so
                    // with the sender still held the join would wait forever.
                    sender = {};
                    return bridge->join();
                  })
                  .value());
  w.world.idle();
  // All 256 events arrive, so the emissions made while the loop was blocked in the join were held
  // back and not dropped.
  EXPECT_EQ(events_named(w.world.desktop->page_events("main"), "engine:event").size(), 256u);
}

}  // namespace
}  // namespace quorel::desktop
