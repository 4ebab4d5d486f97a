// The settings and snapshot views against golden files, byte for byte, and the rules the goldens
// cannot show on their own. QUOREL_UPDATE_GOLDEN=1 rewrites the files instead of comparing.

#include "quorel/desktop/commands/views.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "quorel/base/json.hpp"
#include "quorel/core/metrics/connection_quality.hpp"

namespace quorel::desktop {
namespace {

using namespace core;

// Built from a directory fixed at compile time, so the tests find the files from any working
// directory.
std::filesystem::path golden_path(std::string_view name) {
  return std::filesystem::path(QUOREL_DESKTOP_TESTS_DIR) / "golden" / name;
}

// Compares text with a stored file, or stores it. Both ways open the file as binary, since
// translated line ends would break a comparison byte by byte.
void expect_golden(std::string_view name, const std::string& text) {
  const auto path = golden_path(name);
  // The variable only has to be set, its value is not looked at. In this mode nothing is compared,
  // so such a run proves nothing about the text.
  if (std::getenv("QUOREL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A missing file ends this helper only; the calling test carries on with its next line.
  ASSERT_TRUE(in) << "no golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text, expected.str()) << "golden " << name;
}

std::string text_of(const base::json::OrderedJson& j) { return base::json::to_compact_text(j); }

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Every optional present, every enumeration past its first value, the limits of the numbers,
// texts that need escaping, non-ASCII and a label that is not valid UTF-8.
EngineSnapshot full_snapshot() {
  // A change of any value here changes snapshot_full.json, which then has to be rewritten.
  EngineSnapshot s;
  s.mode = EngineMode::TryVoice;
  // The quotes inside the device id have to come out escaped in the JSON.
  s.assembly.voice =
      VoicePart{VoiceOutput{VoiceOutput::Kind::Device, "{render}.\"quoted\""}, OriginalSound::Mute,
                true, PlaybackKind::OnRequest, MicClosing::WhileOwnOutputPlays};
  s.assembly.listen = ListenPart{"C:\\Program Files\\Café\\app.exe", false};
  s.sentence = TryVoiceState{std::numeric_limits<std::uint32_t>::max(), TrialPhase::Playing,
                             TrialOutcome::NoTranslation, true};
  s.recording = RecordingStatus{24 * 1500 + 23, true, RecordingState::Finished};
  s.translation_enabled = true;
  s.translation_elapsed = base::Duration::max();  // saturates in milliseconds

  s.outbound.state = SessionState::blocked(BlockReason::Configuration);
  s.outbound.output = OutputRoute::Original;
  // The error is kept as a byte, and 0 is a real code, so the absence of an error has a value of
  // its own.
  s.outbound.last_error = to_byte(ErrorCode::Internal);
  s.outbound.app_missing = true;
  s.outbound.untranslated = true;
  // One nanosecond short of 2 s. Rounding down to milliseconds gives 1999, where rounding to the
  // nearest would give 2000; the backlog below gives 1 instead of 2 in the same way.
  s.outbound.last_latency = base::Duration(1, 999'999'999);
  s.outbound.median_latency = base::Duration::from_millis(640);
  s.outbound.playback_backlog = base::Duration(0, 1'999'999);
  // The largest value must appear with all its digits, which a detour through a floating-point
  // number would lose.
  s.outbound.dropped_translation = kU64Max;
  s.outbound.dropped_outgoing = 2;
  s.outbound.send_errors = 3;
  s.outbound.connection = unavailable(UnavailableCause::LanguageUnsupported);
  s.inbound.state = SessionState::backoff();
  s.inbound.output = OutputRoute::Translation;
  s.inbound.connection = weak(WeakCause::Slow);

  Settings& st = s.settings;
  st.languages = LanguagePair{"de-CH", "pt-BR"};
  st.voice_outbound = "Kore \"bright\"";
  st.call_scope = CallScope::Mine;
  st.microphone = "{capture}\\mic";
  st.headphones = "{render}/phones";
  st.call_app = "C:\\Apps\\call.exe";
  st.listen_app = "C:\\Apps\\listen.exe";
  st.original_volume_percent = 255;
  // The two caps sit at opposite ends: the largest number, and a 0 that is present and must not be
  // written like a missing cap.
  st.monthly_cap_usd_micros = kU64Max;
  st.daily_cap_usd_micros = 0;
  st.stop_at_cap = false;
  st.notify_spending = false;
  st.check_updates = false;
  st.currency = "EUR";
  st.ui_language = "fr";
  st.recent_languages = {"ja", "ko"};
  st.favorite_languages = {"zh-Hant-TW", "sr-Latn"};
  // The blanks around the second name are part of the value and show whether the view trims it.
  st.favorite_voices = {"Puck", " Zephyr "};
  st.pill_visible = false;
  st.speaker_mode = true;
  st.translation_volume_percent = 0;
  st.hear_own_translation = true;
  st.theme = Theme::Light;
  st.onboarding_done = true;
  st.consent_accepted = true;
  st.active_key = KeySlot::Paid;
  // The tab is a control character, which JSON does not allow unescaped inside a string.
  st.speak_output = SpeakOutput::device("{render}.speak\t1");
  st.speak_playback = SpeakPlayback::BySentence;
  st.speak_echo_guard = false;
  // The literal is split because a hexadecimal escape takes in every hex digit that follows:
  // written in one piece, \xe4 would swallow the c of "che". The byte e4 before a c is not valid
  // UTF-8, so the label has to replace it.
  st.recording_folder = std::string(
      "D:\\Aufnahmen\\Gespr\xe4"
      "che\\");  // Latin-1 bytes
  st.close_action = CloseAction::Quit;
  st.bubble_style = BubbleStyle::Compact;
  st.start_mode = StartMode::Listen;
  st.toggle_shortcut = "Ctrl+Shift+\x01";

  DeviceLists& d = s.devices;
  d.capture = {DeviceInfo{"{cap}.1",
                          "Mikrofon (USB) \xe2\x80\x94 \xe3\x83\x9e\xe3\x82\xa4\xe3\x82\xaf",
                          DeviceFlow::Capture, true, DeviceKind::Virtual}};
  d.render = {DeviceInfo{"{ren}.1", "Speakers", DeviceFlow::Render, false, DeviceKind::Software},
              DeviceInfo{"{ren}.2", "Line \"2\"", DeviceFlow::Render, true, DeviceKind::Physical}};
  d.apps = {AppEntry{"c:\\apps\\browser.exe", "Browser", true}};
  d.virtual_mic = VirtualMicInfo{"{ren}.cable", true};
  d.app_capture_supported = true;
  // The chosen devices carry other names than the same ids in the lists: {ren}.2 is "Phones" here
  // and Line "2" above. Taking a name from the wrong place would show in the golden text.
  d.chosen.microphone = DeviceChoice{"{cap}.1", "Mic"};
  d.chosen.voice_output = DeviceChoice{"{ren}.cable", "Cable"};
  d.chosen.headphones = DeviceChoice{"{ren}.2", "Phones"};

  // Small numbers that all differ, so two fields written in each other's place change the text.
  s.usage.session = UsageTotals{1, 2, 3, base::Duration::from_millis(4)};
  // kU64Max / 1000 seconds is the longest time in whole seconds whose milliseconds still fit 64
  // bits.
  s.usage.today = UsageTotals{kU64Max, 0, 7, base::Duration(kU64Max / 1000, 0)};
  // 65 s and half a millisecond; the half is dropped.
  s.usage.month = UsageTotals{10, 20, 30, base::Duration(65, 500'000)};
  s.usage.peak_input_per_minute = 9000;
  s.saved_usage = SavedUsage::Reset;
  s.pricing = PricingView{"2026-11-30", 1.5, 2.5, 25000};
  s.api_key_present = true;
  s.api_keys = ApiKeysState{false, true, KeySlot::Paid};
  s.dropped_events = 17;
  return s;
}

// Pins the defaults themselves along with their form: changing a default setting makes this fail
// until the golden file is rewritten.
TEST(SettingsView, DefaultSettingsMatchGolden) {
  expect_golden("settings_default.json",
                text_of(settings_view_json(SettingsView::from_settings(Settings{}))));
}

TEST(SnapshotView, FullSnapshotMatchesGolden) {
  const auto s = full_snapshot();
  const std::string text = text_of(build_ui_snapshot(s));
  expect_golden("snapshot_full.json", text);
  // Unchanged state, unchanged text; the settings key is the settings view itself.
  EXPECT_EQ(text, text_of(build_ui_snapshot(s)));
  // Works because the text is compact: without indentation a nested object reads the same as when
  // it is written by itself.
  EXPECT_NE(text.find(text_of(settings_view_json(SettingsView::from_settings(s.settings)))),
            std::string::npos);
}

TEST(SnapshotView, EmptySnapshotMatchesGolden) {
  // The counterpart of the full snapshot: it shows how each absent part is written.
  expect_golden("snapshot_empty.json", text_of(build_ui_snapshot(EngineSnapshot{})));
}

// A default device is still of the kind "device", with a null id, so a reader finds the key in
// both cases. The outputs to memory and to the cable have no such key at all.
TEST(SnapshotView, OutputsWithoutDeviceIdWriteNull) {
  EngineSnapshot s;
  s.assembly.voice = VoicePart{VoiceOutput{VoiceOutput::Kind::DefaultDevice, std::nullopt}};
  EXPECT_EQ(text_of(build_assembly_view(s.assembly)),
            R"({"voice":{"output":{"kind":"device","deviceId":null},"playback":"continuous",)"
            R"("original":"pass","micClosing":"never","alwaysOn":false},"listen":null})");
  s.assembly.voice->output = VoiceOutput{VoiceOutput::Kind::Memory, std::nullopt};
  EXPECT_EQ(text_of(build_assembly_view(s.assembly)["voice"]["output"]), R"({"kind":"memory"})");
  s.assembly.voice->output = VoiceOutput{VoiceOutput::Kind::Cable, std::nullopt};
  EXPECT_EQ(text_of(build_assembly_view(s.assembly)["voice"]["output"]), R"({"kind":"cable"})");
}

TEST(SnapshotView, StatesAndConnectionsByName) {
  struct Case {
    SessionState state;
    const char* json;
  };
  // The cause is null in the states that are not blocked, and the key is written all the same.
  for (const Case& c : {Case{SessionState::off(), R"({"name":"off","blockCause":null})"},
                        Case{SessionState::renewing(), R"({"name":"renewing","blockCause":null})"},
                        Case{SessionState::blocked(BlockReason::KeyMissing),
                             R"({"name":"blocked","blockCause":"keyMissing"})"},
                        Case{SessionState::blocked(BlockReason::Budget),
                             R"({"name":"blocked","blockCause":"budget"})"}}) {
    EXPECT_EQ(text_of(session_state_json(c.state)), c.json);
  }
  EXPECT_EQ(text_of(connection_json({})), R"({"quality":"normal","cause":null})");
  EXPECT_EQ(text_of(connection_json(weak(WeakCause::Network))),
            R"({"quality":"weak","cause":"network"})");
  EXPECT_EQ(text_of(connection_json(unavailable(UnavailableCause::NoInternet))),
            R"({"quality":"unavailable","cause":"no_internet"})");
  EXPECT_EQ(text_of(last_error_json(kNoError)), "null");
  // 0 is the first error code and not "no error". Testing the byte for zero would hide a missing
  // key.
  EXPECT_EQ(text_of(last_error_json(0)), R"("api_key_missing")");
}

TEST(SnapshotView, MillisecondsRoundDownAndSaturate) {
  // 999,999 ns is one nanosecond short of a millisecond and is dropped; the next line has the full
  // million and counts.
  EXPECT_EQ(duration_ms(base::Duration(2, 999'999)), 2000u);
  EXPECT_EQ(duration_ms(base::Duration(2, 1'000'000)), 2001u);
  // The largest 64-bit number is 18446744073709551615, so kU64Max / 1000 seconds leave room for
  // 615 ms. 807 ms is too much and is held at the limit, as is one more second; exactly 615 ms
  // reaches it, and a nanosecond less gives one below.
  EXPECT_EQ(duration_ms(base::Duration(kU64Max / 1000, 807'000'000)), kU64Max);
  EXPECT_EQ(duration_ms(base::Duration(kU64Max / 1000 + 1, 0)), kU64Max);
  EXPECT_EQ(duration_ms(base::Duration(kU64Max / 1000, 615'000'000)), kU64Max);
  EXPECT_EQ(duration_ms(base::Duration(kU64Max / 1000, 614'999'999)), kU64Max - 1);
}

// The label is the last named part of the path, with closing separators and a final "." skipped.
TEST(SettingsView, RecordingFolderLabels) {
  struct Case {
    std::string path;
    std::string label;
  };
  for (const Case& c : {
           Case{"C:\\Users\\me\\Music\\Takes", "Takes"},
           Case{"D:\\Audio\\Recordings\\", "Recordings"},
           Case{"D:/Audio/Mixed\\", "Mixed"},
           Case{"C:\\Takes\\.", "Takes"},
           Case{"E:\\", "E:\\"},
           Case{"E:", "E:"},
           Case{"C:\\Audio\\..", "C:\\Audio\\.."},
           Case{"\\\\nas\\audio\\", "audio"},
           Case{"\\\\nas\\audio\\week 1", "week 1"},
           Case{"\\\\?\\UNC\\nas\\share", "share"},
           Case{"\\\\?\\C:\\Verbatim\\Takes", "Takes"},
           Case{"\\\\?\\C:\\", "\\\\?\\C:\\"},
           Case{"Takes", "Takes"},
           Case{std::string("C:\\Gespr\xe4") + "che",
                "Gespr\xef\xbf\xbd"
                "che"},
       }) {
    EXPECT_EQ(recording_folder_label(c.path), c.label) << c.path;
  }
  Settings s;
  // A root is the case where label and path are the same text, so the view has to show it
  // unshortened.
  s.recording_folder = "E:\\";
  const auto view = SettingsView::from_settings(s);
  EXPECT_EQ(s.recording_folder, "E:\\");  // the record is left as it was
  EXPECT_NE(text_of(settings_view_json(view)).find(R"("recordingFolder":"E:\\")"),
            std::string::npos);
}

// 9 lies outside each of these enumerations. The view must still write a name that its readers
// know, so each field falls back to one of its own names and the rest of the view is unaffected.
TEST(SettingsView, OutOfSetBytesTakeTheFallbackName) {
  Settings s;
  s.call_scope = static_cast<CallScope>(9);
  s.theme = static_cast<Theme>(9);
  s.start_mode = static_cast<StartMode>(9);
  s.speak_playback = static_cast<SpeakPlayback>(9);
  s.close_action = static_cast<CloseAction>(9);
  s.bubble_style = static_cast<BubbleStyle>(9);
  s.active_key = static_cast<KeySlot>(9);
  const auto j = settings_view_json(SettingsView::from_settings(s));
  // The fallback differs from field to field, so each one is pinned separately.
  EXPECT_EQ(j["callScope"], "other");
  EXPECT_EQ(j["theme"], "dark");
  EXPECT_EQ(j["startMode"], "speak");
  EXPECT_EQ(j["speakPlayback"], "continuous");
  EXPECT_EQ(j["closeAction"], "tray");
  EXPECT_EQ(j["bubbleStyle"], "full");
  EXPECT_EQ(j["activeKey"], "free");
}

}  // namespace
}  // namespace quorel::desktop
