// Devices, streams and application selection: the choice of endpoints, opening and keeping
// streams, failures reported once, over the fake audio services with scripted ticks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorel/core/engine/engine.hpp"
#include "quorel/testing/fake_engine.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;
using base::Instant;

// Names are the same for all devices of a flow, so the tests tell devices apart by id.
DeviceInfo capture(std::string id, bool is_default = false,
                   DeviceKind kind = DeviceKind::Physical) {
  return {std::move(id), "mic", DeviceFlow::Capture, is_default, kind};
}
DeviceInfo render(std::string id, bool is_default = false, DeviceKind kind = DeviceKind::Physical) {
  return {std::move(id), "out", DeviceFlow::Render, is_default, kind};
}

// The two functions part only when the excluded device itself is requested: the fourth case gives
// headset from one and cable from the other.
TEST(DevicesChoice, RequestedDefaultsAndTheExcludedCable) {
  // Order matters: the virtual default comes first and two physical defaults follow, so a result
  // shows whether virtual and excluded entries were skipped and the earliest remaining default was
  // taken.
  const std::vector<DeviceInfo> list = {render("cable", true, DeviceKind::Virtual),
                                        render("speakers"), render("headset", true),
                                        render("usb", true)};
  using Opt = std::optional<std::string>;
  struct Case {
    const char* what;
    Opt requested, excluded, chosen, chosen_allowing;
  };
  const Case cases[] = {
      {"requested and listed", "speakers", "cable", "speakers", "speakers"},
      {"requested but absent: the first default that is not virtual", "gone", "cable", "headset",
       "headset"},
      {"nothing requested", std::nullopt, std::nullopt, "headset", "headset"},
      {"the cable requested: not used, unless allowed", "cable", "cable", "headset", "cable"},
      {"the excluded default is skipped", std::nullopt, "headset", "usb", "usb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_device(list, c.requested, c.excluded), c.chosen) << c.what;
    EXPECT_EQ(choose_device_allowing_excluded(list, c.requested, c.excluded), c.chosen_allowing)
        << c.what;
  }
  // An empty list gives nothing even with a request, rather than echoing the wanted id.
  EXPECT_EQ(choose_device({}, Opt("x"), std::nullopt), std::nullopt);
  EXPECT_EQ(choose_device({render("cable", true, DeviceKind::Virtual)}, std::nullopt, std::nullopt),
            std::nullopt)
      << "a virtual default is never taken by itself";
}

// Counts the listings the engine asks for.
struct CountingDevices final : AudioDevices {
  explicit CountingDevices(std::shared_ptr<testing::FakeAudioDevices> d) : fake(std::move(d)) {}
  // Counted before the call, so a listing that fails counts too; one refresh of both flows adds 2.
  AudioResult<std::vector<DeviceInfo>> list_devices(DeviceFlow flow) override {
    ++listings;
    return fake->list_devices(flow);
  }
  AudioResult<std::optional<std::string>> default_device_id(DeviceFlow flow) override {
    return fake->default_device_id(flow);
  }
  AudioResult<std::unique_ptr<CaptureStream>> open_capture(std::string_view id) override {
    return fake->open_capture(id);
  }
  AudioResult<std::unique_ptr<RenderStream>> open_render(std::string_view id) override {
    return fake->open_render(id);
  }
  // The listener goes to the fake, so its notify_change reaches the engine although the engine
  // holds this wrapper.
  void set_change_listener(Listener l) override { fake->set_change_listener(std::move(l)); }
  std::shared_ptr<testing::FakeAudioDevices> fake;
  int listings = 0;
};

// Call mode in both directions: the microphone into the cable, the call application's sound to
// the headphones.
struct DevicesRig {
  // The fakes are filled before the engine is built, because its constructor already loads the
  // settings, lists the devices and opens the streams; only the device service is swapped for the
  // counting one.
  explicit DevicesRig(Settings settings = call_settings()) {
    s.clock = clock;
    s.audio_devices->set_devices({capture("cable-in", false, DeviceKind::Virtual),
                                  capture("mic", true), capture("usb-mic"),
                                  render("cable-out", false, DeviceKind::Virtual),
                                  render("speakers", true), render("headset")});
    // Names the render end of the cable: translated voice goes there, and it is kept from serving
    // as headphones.
    s.virtual_mic->set(std::optional<VirtualMicInfo>({"cable-out", false}));
    s.app_audio->set_apps({{"call.exe", "Call", false}});
    s.settings_file->store(std::move(settings));
    EngineConfig config = s.config();
    config.audio_devices = counting;
    engine.emplace(std::move(config), default_engine_timings());
  }
  static Settings call_settings() {
    Settings st;
    st.call_scope = CallScope::Both;
    st.call_app = "call.exe";
    return st;
  }
  // Sets the time, then runs one tick; the tests choose each instant, so the refresh timing is
  // exact.
  void at(Instant t) {
    clock->set(t);
    engine->tick();
  }
  // Reads the pending events without taking them, so the counts in a test add up from the engine's
  // start.
  std::vector<EngineEvent::Error> errors() const {
    std::vector<EngineEvent::Error> out;
    for (const auto& e : engine->pending_events()) {
      if (const auto* err = e.get_if<EngineEvent::Error>()) out.push_back(*err);
    }
    return out;
  }
  std::size_t devices_changed() const {
    std::size_t n = 0;
    for (const auto& e : engine->pending_events()) n += e.is<EngineEvent::DevicesChanged>();
    return n;
  }
  const ChosenDevices& chosen() const { return engine->snapshot().devices.chosen; }

  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  testing::FakeEngineServices s;
  // Wraps the device fake of s, so it has to be declared after it.
  std::shared_ptr<CountingDevices> counting = std::make_shared<CountingDevices>(s.audio_devices);
  // Optional so that the constructor can prepare the fakes first.
  std::optional<Engine> engine;
};

// No tick has run: everything checked here happened in the engine's constructor.
TEST(Devices, StartOpensWhatTheAssemblyNeeds) {
  DevicesRig r;
  EXPECT_TRUE(r.errors().empty());
  EXPECT_EQ(r.devices_changed(), 1u);
  EXPECT_NE(r.s.audio_devices->stream("mic"), nullptr) << "the default microphone, not the cable";
  EXPECT_NE(r.s.audio_devices->stream("cable-out"), nullptr) << "translated voice into the cable";
  EXPECT_NE(r.s.app_audio->stream("call.exe"), nullptr);
  EXPECT_NE(r.s.audio_devices->stream("speakers"), nullptr) << "the default headphones";
  EXPECT_EQ(r.chosen().microphone, (DeviceChoice{"mic", "mic"}));
  EXPECT_EQ(r.chosen().voice_output, (DeviceChoice{"cable-out", "out"}));
  EXPECT_EQ(r.chosen().headphones, (DeviceChoice{"speakers", "out"}));
  // A new render stream is primed with 30 ms of silence.
  const auto cable = r.s.audio_devices->stream("cable-out");
  // The stream's samples are read under its mutex; 1440 over 30 ms is 48 per millisecond, a rate
  // of 48 kHz.
  std::lock_guard lock(cable->mutex);
  EXPECT_EQ(cable->written.size(), 1440u);
}

// A device that is absent or not allowed is replaced in the chosen devices only; the stored
// setting keeps the wanted id.
TEST(Devices, FallbacksKeepTheSettingAsItIs) {
  struct Case {
    const char* what;
    std::optional<std::string> microphone, headphones;
    std::string mic_used, headphones_used;
  };
  // In the last case the cable may be picked as the microphone, but as headphones its other end is
  // refused, since the translated voice plays into it, and the default speakers are used.
  const Case cases[] = {
      {"chosen and listed", "usb-mic", "headset", "usb-mic", "headset"},
      {"chosen but absent", "gone", "gone", "mic", "speakers"},
      {"the cable's ends by id", "cable-in", "cable-out", "cable-in", "speakers"},
  };
  for (const Case& c : cases) {
    Settings st = DevicesRig::call_settings();
    st.microphone = c.microphone;
    st.headphones = c.headphones;
    DevicesRig r(st);
    EXPECT_EQ(r.chosen().microphone->id, c.mic_used) << c.what;
    EXPECT_EQ(r.chosen().headphones->id, c.headphones_used) << c.what;
    EXPECT_EQ(r.engine->snapshot().settings.microphone, c.microphone) << c.what;
    EXPECT_EQ(r.engine->snapshot().settings.headphones, c.headphones) << c.what;
  }
}

TEST(Devices, UnpluggedHeadphonesAreReportedOnceThenReopenedOrRetriedEachSecond) {
  DevicesRig r;
  // Kept from before the loss, so the released flag can still be read once the engine has let the
  // stream go.
  const auto speakers = r.s.audio_devices->stream("speakers");
  r.at(1_s);
  // Unplugged: the stream fails for good and the device leaves the list.
  speakers->set_status({0, to_byte(ErrorCode::DeviceLost)});
  r.s.audio_devices->set_devices({capture("mic", true), render("cable-out", false, DeviceKind::Virtual),
                                  render("headset", true)});
  r.at(1010_ms);
  EXPECT_TRUE(speakers->released);
  auto errors = r.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].direction, Direction::Inbound);
  EXPECT_EQ(errors[0].code, ErrorCode::DeviceLost);
  // The same tick's refresh (a stream is missing and the last refresh is a second old) opens the
  // default that remains, and the direction's device problem clears.
  EXPECT_NE(r.s.audio_devices->stream("headset"), nullptr);
  EXPECT_EQ(r.engine->snapshot().inbound.last_error, kNoError);

  // Now nothing is left to play on: device_not_found once, retried every second, no more events.
  const auto headset = r.s.audio_devices->stream("headset");
  headset->set_status({0, to_byte(ErrorCode::DeviceLost)});
  r.s.audio_devices->set_devices({capture("mic", true), render("cable-out", false, DeviceKind::Virtual)});
  const int opens = r.s.audio_devices->opens();
  // Taken before the loop: the last refresh was at 1010 ms, so the next fall at 2010, 3010 and
  // 4010 ms, and the loop ends before 5010. Each lists capture and render, which gives 3 * 2.
  const int listings = r.counting->listings;
  // The loss is reported at 1020 ms, but the missing device only at the refresh of 2010 ms; the
  // two later refreshes fail the same way and stay silent.
  for (Instant t = 1020_ms; t <= 5_s; t += 10_ms) r.at(t);
  errors = r.errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[1].code, ErrorCode::DeviceLost);
  EXPECT_EQ(errors[2].code, ErrorCode::DeviceNotFound);
  EXPECT_EQ(errors[2].direction, Direction::Inbound);
  EXPECT_EQ(r.counting->listings, listings + 3 * 2) << "a refresh each second: 2, 3 and 4 s";
  EXPECT_EQ(r.s.audio_devices->opens(), opens) << "no device to open";
}

// Reopening would interrupt the sound, so a stream is kept when the choice resolves to the same
// id: here the defaults are in use and are then asked for by id.
TEST(Devices, ChoosingTheSameDevicesAgainReopensNothing) {
  DevicesRig r;
  const int opens = r.s.audio_devices->opens();
  const auto mic = r.s.audio_devices->stream("mic");
  // A device notification, and the same microphone selected by id.
  r.s.audio_devices->notify_change();
  r.at(10_ms);
  r.engine->handle_command(EngineCommand::SelectMicrophone{"mic"});
  r.engine->handle_command(EngineCommand::SelectHeadphones{"speakers"});
  EXPECT_EQ(r.s.audio_devices->opens(), opens);
  EXPECT_FALSE(mic->released);
  EXPECT_EQ(r.devices_changed(), 1u) << "only the start's";
}

// Both signs of a quit application are given, the list without it and a failed stream, and
// together they must yield one error, not two.
TEST(Devices, QuitApplicationIsMissing) {
  DevicesRig r;
  EXPECT_FALSE(r.engine->snapshot().inbound.app_missing);
  r.s.app_audio->set_apps({});
  r.s.app_audio->stream("call.exe")->set_status({0, to_byte(ErrorCode::AppNotFound)});
  r.s.app_audio->notify_change();
  r.at(10_ms);
  EXPECT_TRUE(r.engine->snapshot().inbound.app_missing);
  EXPECT_EQ(r.errors().size(), 1u);
}

// A listing failure is reported when it differs from the last one: unavailable three times gives
// one error, internal a second, and internal again after a success a third.
TEST(Devices, RepeatedListingFailureIsReportedOnce) {
  DevicesRig r;
  r.s.audio_devices->fail_listing(ErrorCode::DeviceUnavailable);
  Instant t = 10_ms;
  for (int k = 0; k < 3; ++k, t += 10_ms) {
    // A notification makes the next tick refresh without waiting for the one-second retry.
    r.s.audio_devices->notify_change();
    r.at(t);
  }
  r.s.audio_devices->fail_listing(ErrorCode::Internal);
  r.s.audio_devices->notify_change();
  r.at(t);
  const auto errors = r.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].code, ErrorCode::DeviceUnavailable);
  EXPECT_EQ(errors[1].code, ErrorCode::Internal);
  // A failed listing belongs to neither direction.
  EXPECT_FALSE(errors[0].direction.has_value());
  EXPECT_FALSE(r.engine->snapshot().devices.capture.empty()) << "the previous lists are kept";
  // A success clears the failure without an event; the same failure then counts as new.
  r.s.audio_devices->fail_listing(std::nullopt);
  r.s.audio_devices->notify_change();
  r.at(t += 10_ms);
  r.s.audio_devices->fail_listing(ErrorCode::Internal);
  r.s.audio_devices->notify_change();
  r.at(t += 10_ms);
  EXPECT_EQ(r.errors().size(), 3u);
}

}  // namespace
}  // namespace quorel::core
