// The audio services unchanged over the PulseAudio binding, on a private daemon: the device list
// and its watcher with the cable recognised, capture and render checked by what they carry,
// application capture of one program and not another, and application volume with the user's
// own change respected.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "pulse_test_support.hpp"
#include "quorel/audio/app_volume.hpp"
#include "quorel/audio/identity.hpp"
#include "quorel/audio/probes.hpp"
#include "quorel/audio/watchers.hpp"
#include "quorel/base/text.hpp"
#include "quorel/desktop/machine_audio.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::desktop {
namespace {

namespace tp = quorel::testing::pulse;
namespace pc = pulse_cable;
using namespace std::chrono_literals;
using core::DeviceFlow;
using core::DeviceKind;

audio::ContextRef fixture_context() {
  platform::coreaudio::pulse::PulseOptions o;
  o.server = tp::fixture_daemon().server();
  return pulse_audio_context(o);
}

// A context on a test's own daemon, which it kills or starts late: tries to reach it again soon.
audio::ContextRef context_on(const tp::Daemon& daemon) {
  platform::coreaudio::pulse::PulseOptions o;
  o.server = daemon.server();
  o.reconnect_interval = base::Duration::from_millis(100);
  return pulse_audio_context(o);
}

std::optional<core::DeviceInfo> find(const std::vector<core::DeviceInfo>& list,
                                     std::string_view id) {
  for (const auto& d : list) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

// Reads a capture stream for `seconds`, as the engine would, every 20 ms.
std::vector<float> read_for(core::CaptureStream& stream, double seconds) {
  std::vector<float> out;
  std::vector<float> chunk(4800);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    const std::size_t n = stream.read(chunk);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

// A copy of the player under another name: another application to the program.
std::string other_program(const std::string& name) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorel-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::copy_file("/usr/bin/pacat", path,
                             std::filesystem::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
  return path.string();
}

class PulseServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUOREL_REQUIRE_PULSE();
    ctx_ = fixture_context();
    ASSERT_TRUE(pulse_of(ctx_)) << "the fixture's daemon did not answer";
  }
  void TearDown() override {
    if (ctx_ && pulse_of(ctx_)) (void)pc::PulseCableInstaller(ctx_).remove();
  }
  audio::ContextRef ctx_;
};

TEST_F(PulseServicesTest, TheCableInstallsAsAVirtualDeviceAndEveryChangeReachesTheWatcher) {
  auto devices = audio::start_device_watch(ctx_).value();
  std::atomic<int> changes{0};
  devices->set_change_listener(
      std::make_shared<const std::function<void()>>([&] { changes.fetch_add(1); }));

  // The server's own devices are software: never chosen by default as virtual ones would be.
  auto render = devices->list_devices(DeviceFlow::Render).value();
  ASSERT_TRUE(find(render, "pulse:sink:speakers"));
  EXPECT_EQ(find(render, "pulse:sink:speakers")->kind, DeviceKind::Software);
  EXPECT_TRUE(find(render, "pulse:sink:speakers")->is_default);
  EXPECT_EQ(find(render, "pulse:sink:mic")->kind, DeviceKind::Software);

  pc::PulseCableInstaller installer(ctx_);
  EXPECT_TRUE(pc::PulseCableInstaller(ctx_).ships_itself());
  EXPECT_EQ(installer.presence().value(), pc::CablePresence::Absent);
  EXPECT_TRUE(installer.run_setup({}, std::nullopt));
  // Asked right after the set-up, as the install flow asks.
  EXPECT_EQ(installer.presence().value(), pc::CablePresence::Ready);
  EXPECT_TRUE(tp::eventually([&] { return changes > 0; }));

  render = devices->list_devices(DeviceFlow::Render).value();
  ASSERT_TRUE(find(render, "pulse:sink:quorel_cable"));
  EXPECT_EQ(find(render, "pulse:sink:quorel_cable")->kind, DeviceKind::Virtual);
  EXPECT_EQ(find(render, "pulse:sink:quorel_cable")->name, "Quorel cable");
  const auto capture = devices->list_devices(DeviceFlow::Capture).value();
  ASSERT_TRUE(find(capture, "pulse:source:quorel_cable_mic"));
  EXPECT_EQ(find(capture, "pulse:source:quorel_cable_mic")->name, "Quorel cable microphone");
  EXPECT_EQ(find(capture, "pulse:source:quorel_cable_mic")->kind, DeviceKind::Virtual);
  EXPECT_EQ(audio::WinVirtualMicProbe(ctx_).probe().value()->render_device_id,
            "pulse:sink:quorel_cable");

  // A second set-up loads nothing twice.
  const auto modules = pulse_of(ctx_)->list_modules().value().size();
  EXPECT_TRUE(installer.run_setup({}, std::nullopt));
  EXPECT_EQ(pulse_of(ctx_)->list_modules().value().size(), modules);

  // A default change made by the user.
  changes = 0;
  (void)tp::fixture_daemon().pactl("set-default-sink mic");
  EXPECT_TRUE(tp::eventually(
      [&] { return devices->default_device_id(DeviceFlow::Render).value() == "pulse:sink:mic"; }));
  EXPECT_GT(changes.load(), 0);
  (void)tp::fixture_daemon().pactl("set-default-sink speakers");

  changes = 0;
  EXPECT_TRUE(installer.remove());
  EXPECT_EQ(installer.presence().value(), pc::CablePresence::Absent);
  EXPECT_TRUE(tp::eventually([&] { return changes > 0; }));
  EXPECT_FALSE(find(devices->list_devices(DeviceFlow::Render).value(), "pulse:sink:quorel_cable"));
}

TEST_F(PulseServicesTest, TheCaptureStreamReadsAToneThatIsPlayedIntoTheMic) {
  auto devices = audio::start_device_watch(ctx_).value();
  auto stream = devices->open_capture("pulse:source:microphone").value();
  tp::Player player("mic", tp::tone_file({440}, 3.0));
  std::this_thread::sleep_for(200ms);
  const auto got = read_for(*stream, 1.0);
  ASSERT_GT(got.size(), 30'000u);
  EXPECT_GT(tp::rms(got), 0.05);
  EXPECT_GT(tp::power_at(got, 440), 20 * tp::power_at(got, 1000));
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
}

TEST_F(PulseServicesTest, TheRenderStreamsOutputReadsBackFromTheCablesMonitorInOrder) {
  ASSERT_TRUE(pc::PulseCableInstaller(ctx_).run_setup({}, std::nullopt));
  auto devices = audio::start_device_watch(ctx_).value();
  ASSERT_TRUE(tp::eventually([&] {
    return find(devices->list_devices(DeviceFlow::Render).value(), "pulse:sink:quorel_cable")
        .has_value();
  }));
  auto stream = devices->open_render("pulse:sink:quorel_cable").value();
  std::vector<float> heard;
  std::thread recorder([&] { heard = tp::record("quorel_cable.monitor", 2.0); });
  std::this_thread::sleep_for(300ms);

  std::vector<float> tones;
  for (const double hz : {500.0, 900.0}) {
    for (int i = 0; i < 28'800; ++i) {
      tones.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * i / 48000)));
    }
  }
  std::span<const float> left(tones);
  while (!left.empty()) {
    left = left.subspan(stream->write(left));
    std::this_thread::sleep_for(10ms);
  }
  recorder.join();
  EXPECT_EQ(tp::tone_order(heard, {500, 900}), (std::vector<double>{500, 900}));
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
}

TEST_F(PulseServicesTest, AppCaptureHearsOneProgramAndNotAnotherAndGoesOnWhileItIsQuiet) {
  const std::string program = other_program("tone-app");
  // 6 s of tone, then the program keeps its stream open and plays silence.
  tp::Player app("speakers", tp::tone_file({440, 440, 440, 440, 0, 0, 0, 0}, 1.5), program,
                 "Tone app");
  tp::Player other("speakers", tp::tone_file({1000}, 16.0));
  auto apps = audio::start_app_watch(ctx_).value();
  const std::string id = audio::normalize_identity(base::utf8_to_utf16_lossy(program));
  ASSERT_TRUE(tp::eventually([&] {
    const auto list = apps->list_apps();
    return list && std::any_of(list->begin(), list->end(), [&](const core::AppEntry& e) {
             return e.id == id && e.display_name == "Tone app";
           });
  }));
  ASSERT_TRUE(apps->app_capture_supported());
  auto stream = apps->open_app_capture(id).value();
  // Pieces of 0.3 s, read until each part shows: the program started playing before the capture
  // opened, and on a busy machine the start takes its time.
  std::vector<float> got;
  for (int i = 0; i < 20 && !(tp::rms(got) > 0.05); ++i) got = read_for(*stream, 0.3);
  EXPECT_GT(tp::rms(got), 0.05);
  EXPECT_GT(tp::power_at(got, 440), 50 * tp::power_at(got, 1000));

  std::vector<float> after;
  for (int i = 0; i < 30 && (after.empty() || tp::rms(after) >= 1e-3); ++i) {
    after = read_for(*stream, 0.3);
  }
  ASSERT_GT(after.size(), 9'000u);
  EXPECT_LT(tp::rms(after), 1e-3);
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
  std::filesystem::remove(program);
}

TEST_F(PulseServicesTest, AppVolumeDucksAndGivesBackAndLeavesTheUsersOwnChangeAlone) {
  const std::string program = other_program("volume-app");
  tp::Player app("speakers", tp::tone_file({300}, 10.0), program, "Volume app");
  auto volume = audio::start_app_volume(ctx_).value();
  const std::string id = audio::normalize_identity(base::utf8_to_utf16_lossy(program));
  std::optional<core::AppLevels> saved;
  ASSERT_TRUE(tp::eventually([&] {
    auto levels = volume->read_levels(id);
    if (levels && *levels && !(*levels)->levels.empty()) saved = **levels;
    return saved.has_value();
  }));
  ASSERT_EQ(saved->levels.size(), 1u);
  EXPECT_NEAR(saved->levels[0].level, 1.0f, 1e-4);

  core::AppLevels duck = *saved;
  duck.levels[0].level = 0.2f;
  duck.default_level = 0.2f;
  auto sink_input_level = [&] { return volume->read_levels(id).value()->levels.at(0).level; };
  // As the engine ducks: detached, the outcome read later.
  (void)volume->apply_levels_detached(id, false, duck);
  EXPECT_TRUE(tp::eventually([&] { return std::abs(sink_input_level() - 0.2f) < 1e-3; }));
  // An amplitude of 0.2 is the server's 58 % (its scale is a cube).
  EXPECT_NE(tp::fixture_daemon().pactl("list sink-inputs").find("/  58%"), std::string::npos);
  EXPECT_EQ(volume->restore_levels(id, *saved).value(), core::RestoreOutcome::Restored);
  EXPECT_NEAR(sink_input_level(), 1.0f, 1e-3);

  // The user turns it to 70 % while it is ducked: that stays.
  (void)volume->apply_levels_detached(id, false, duck);
  EXPECT_TRUE(tp::eventually([&] { return std::abs(sink_input_level() - 0.2f) < 1e-3; }));
  tp::fixture_daemon().set_sink_input_volumes("70%");
  EXPECT_TRUE(tp::eventually([&] { return std::abs(sink_input_level() - 0.343f) < 1e-3; }));
  EXPECT_EQ(volume->restore_levels(id, *saved).value(), core::RestoreOutcome::LeftAlone);
  EXPECT_NEAR(sink_input_level(), 0.343f, 1e-3);
  std::filesystem::remove(program);
}

// A daemon of the test's own, which it kills and starts again.
TEST(PulseRecoveryTest, StreamsRecoverByTheirOwnRulesWhenTheServerComesBackOrASinkGoes) {
  QUOREL_REQUIRE_PULSE();
  tp::PrivateDaemon daemon("recovery");
  ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
  const auto ctx = context_on(daemon);
  ASSERT_TRUE(pulse_of(ctx));
  auto devices = audio::start_device_watch(ctx).value();

  // A sink unloaded under a render stream: the stream reports it and tries again.
  const auto module = pulse_of(ctx)->load_module("module-null-sink", "sink_name=doomed");
  ASSERT_TRUE(module);
  ASSERT_TRUE(tp::eventually([&] {
    return find(devices->list_devices(DeviceFlow::Render).value(), "pulse:sink:doomed").has_value();
  }));
  auto render = devices->open_render("pulse:sink:doomed").value();
  ASSERT_EQ(pulse_of(ctx)->unload_module(*module), platform::coreaudio::kOk);
  EXPECT_TRUE(tp::eventually([&] { return render->status().code != core::kStreamRunning; }));
  EXPECT_EQ(daemon.pactl("list sink-inputs").find("Quorel playback"), std::string::npos);

  // The server killed under a capture stream, then back: the stream runs and hears again.
  auto capture = devices->open_capture("pulse:source:microphone").value();
  daemon.kill_hard();
  EXPECT_TRUE(tp::eventually([&] { return capture->status().code == core::kStreamRecovering; }));
  daemon.start();
  ASSERT_TRUE(daemon.ready());
  EXPECT_TRUE(tp::eventually([&] { return pulse_of(ctx)->connected(); }));
  const std::string player = daemon.env() +
                             "pacat --latency-msec=20 --playback --file-format=wav "
                             "--device=mic " +
                             tp::tone_file({440}, 12.0) + " &";
  (void)tp::shell_status(player);
  EXPECT_TRUE(tp::eventually(
      [&] {
        std::vector<float> chunk(4800);
        const std::size_t n = capture->read(chunk);
        return capture->status().code == core::kStreamRunning &&
               tp::rms(std::span(chunk).first(n)) > 0.05;
      },
      std::chrono::milliseconds(10'000)));
}

// No server at start: no devices and a warning (once the log is there), then the devices, their
// watcher and the cable's installer follow a server that answers later.
TEST(MachineAudioTest, WithoutAServerAtStartTheContextFollowsOneThatAnswersLater) {
  QUOREL_REQUIRE_PULSE();
  tp::PrivateDaemon daemon("late", false);
  const auto ctx = context_on(daemon);
  ASSERT_TRUE(pulse_of(ctx));
  auto devices = audio::start_device_watch(ctx).value();
  EXPECT_TRUE(devices->list_devices(DeviceFlow::Render).value().empty());
  EXPECT_EQ(devices->default_device_id(DeviceFlow::Capture).value(), std::nullopt);
  EXPECT_FALSE(devices->open_render("pulse:sink:speakers"));
  pc::PulseCableInstaller installer(ctx);
  EXPECT_EQ(installer.run_setup({}, std::nullopt), std::unexpected(pc::CableSetupError::Failed));
  {
    testing::CapturedLog log;
    warn_without_sound_server(ctx);
    EXPECT_EQ(log.count("audio: no sound server answered; no audio devices until one does"), 1u);
  }

  daemon.start();
  ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
  EXPECT_TRUE(tp::eventually([&] {
    return find(devices->list_devices(DeviceFlow::Render).value(), "pulse:sink:speakers")
        .has_value();
  }));
  EXPECT_EQ(devices->default_device_id(DeviceFlow::Capture).value(), "pulse:source:microphone");
  EXPECT_TRUE(devices->open_capture("pulse:source:microphone"));
  EXPECT_EQ(installer.run_setup({}, std::nullopt), (cable_setup::CableResult<void>{}));
  EXPECT_EQ(installer.presence(), pc::CablePresence::Ready);
  testing::CapturedLog log;
  warn_without_sound_server(ctx);
  EXPECT_EQ(log.count_prefix("audio: no sound server"), 0u);
}

// The cable set up once comes back by itself after the server restarts, killed or stopped.
TEST(MachineAudioTest, TheKeeperSetsTheCableUpAgainOnARestartedServer) {
  QUOREL_REQUIRE_PULSE();
  tp::PrivateDaemon daemon("keeper");
  ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
  const auto ctx = context_on(daemon);
  pc::PulseCableInstaller installer(ctx);
  ASSERT_EQ(installer.run_setup({}, std::nullopt), (cable_setup::CableResult<void>{}));
  const auto keeper = CableKeeper::start(ctx, std::make_shared<base::SteadyClock>());
  ASSERT_TRUE(keeper);
  const auto modules = [&] {
    const std::string list = daemon.pactl("list short modules");
    return std::make_pair(list.find("sink_name=quorel_cable ") != std::string::npos,
                          list.find("source_name=quorel_cable_mic ") != std::string::npos);
  };
  // A look at the first server before it goes.
  ASSERT_TRUE(tp::eventually([&] { return keeper->looks() > 0; }));
  for (const bool killed : {true, false}) {
    if (killed) {
      daemon.kill_hard();
    } else {
      daemon.stop();
    }
    daemon.start();
    ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
    EXPECT_TRUE(tp::eventually([&] { return modules() == std::make_pair(true, true); },
                               std::chrono::milliseconds(10'000)))
        << (killed ? "killed" : "stopped") << ": " << daemon.pactl("list short modules");
    EXPECT_TRUE(tp::eventually([&] { return installer.presence() == pc::CablePresence::Ready; }));
  }
}

// In virtual time: the keeper sleeps while the server does nothing, however long, and looks when a
// device comes or goes. An absence it saw gets one timed look when its grace runs out; the cable
// is then the user's choice and a restart of the server does not bring it back.
TEST(MachineAudioTest, TheKeeperLooksOnlyWhenTheServerChanges) {
  QUOREL_REQUIRE_PULSE();
  tp::PrivateDaemon daemon("keeper-idle");
  ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
  const auto ctx = context_on(daemon);
  const auto pulse = pulse_of(ctx);
  ASSERT_TRUE(tp::eventually([&] { return pulse->connected(); }));
  const auto clock = std::make_shared<testing::FakeClock>();
  const auto keeper = CableKeeper::start(ctx, clock);
  ASSERT_TRUE(keeper);
  // Settled after the looks that the changes it was told of asked for.
  const auto looks_after = [&](std::uint64_t before) {
    EXPECT_TRUE(tp::eventually([&] { return keeper->looks() > before; }));
    EXPECT_TRUE(clock->wait_blocked(1));
    return keeper->looks();
  };
  const std::uint64_t first = looks_after(0);
  EXPECT_EQ(clock->next_deadline(), std::nullopt);
  clock->advance(base::Duration::from_secs(3600));
  ASSERT_TRUE(clock->wait_blocked(1));
  EXPECT_EQ(keeper->looks(), first);

  (void)daemon.pactl("load-module module-null-sink sink_name=another");
  std::uint64_t looks = looks_after(first);
  EXPECT_EQ(clock->next_deadline(), std::nullopt);

  pc::PulseCableInstaller installer(ctx);
  ASSERT_EQ(installer.run_setup({}, std::nullopt), (cable_setup::CableResult<void>{}));
  looks = looks_after(looks);
  ASSERT_TRUE(installer.remove());
  EXPECT_TRUE(tp::eventually([&] {
    return clock->wait_blocked(1) &&
           clock->next_deadline() == clock->elapsed() + CableMemory::kGrace;
  }));
  looks = keeper->looks();
  ASSERT_TRUE(clock->step());
  looks = looks_after(looks);
  EXPECT_EQ(clock->next_deadline(), std::nullopt);

  const std::uint64_t before = pulse->connection();
  daemon.stop();
  daemon.start();
  ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
  ASSERT_TRUE(tp::eventually([&] {
    const auto now = pulse->connection();
    return now != 0 && now != before;
  }));
  // A change made on the new server is looked at after the new connection was.
  looks = keeper->looks();
  (void)daemon.pactl("load-module module-null-sink sink_name=another");
  (void)looks_after(looks);
  EXPECT_EQ(installer.presence(), pc::CablePresence::Absent);
  EXPECT_EQ(daemon.pactl("list short modules").find("quorel_cable"), std::string::npos);
}

}  // namespace
}  // namespace quorel::desktop
