#include "quorel/audio/app_capture.hpp"

#include <atomic>

#include "../audio_world.hpp"
#include "quorel/audio/capture.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/audio/identity.hpp"
#include "quorel/audio/probes.hpp"

namespace quorel::audio::testing {
namespace {

namespace pr = platform::process;
using ca::SimAudio;
using ca::SimSession;

constexpr std::u16string_view kPlayer = u"C:\\Apps\\Player\\player.exe";
constexpr std::string_view kPlayerId = "c:\\apps\\player\\player.exe";

class AppCaptureTest : public AudioWorld {
 protected:
  AppCaptureTest() {
    sim->add_endpoint(SimEndpoint::render(u"spk"));
    processes->set_current(1);
    processes->add({1, 0, u"C:\\Quorel\\quorel.exe", 1});
  }

  // A running process of `exe` with one active session.
  void start_app(std::uint32_t pid, std::u16string_view exe = kPlayer, std::uint32_t parent = 7) {
    processes->add({pid, parent, std::u16string(exe), 100});
    sim->add_session(u"spk", SimSession::of(fmt::format("s{}", pid), pid));
  }
  void end_app(std::uint32_t pid) {
    processes->exit(pid);
    sim->remove_session(fmt::format("s{}", pid));
  }
  void play(std::uint32_t pid, base::Instant at, std::vector<float> frame = {0.2f, 0.4f}) {
    sim->queue_packets(SimAudio::process_source(pid), {frames_of(at, std::move(frame), 480)});
  }
  std::unique_ptr<core::CaptureStream> open() {
    auto stream = start_app_capture_stream(ctx, kPlayerId);
    EXPECT_TRUE(stream.has_value());
    return stream ? std::move(*stream) : nullptr;
  }
  std::uint8_t code(const core::CaptureStream& s) const { return s.status().code; }
  // The stream's activations (the loopback probe activates one of its own).
  std::vector<base::Instant> activations() const {
    std::vector<base::Instant> out;
    for (const auto& r : sim->calls(SimCall::ActivateAsync)) {
      if (r.thread == kAppCaptureThreadName) out.push_back(r.at);
    }
    return out;
  }
  // The looks for the application: each one lists the sessions.
  std::vector<base::Instant> looks() const { return times_of(SimCall::EnumEndpoints); }
};

TEST_F(AppCaptureTest, TheWalkUpStopsAtAnotherExecutableAtZeroAtARepeatedIdAndAfter64Steps) {
  ComScope com(*sim);
  const auto resolve = [&](std::u16string_view exe) {
    auto found = resolve_app_process(*ctx, normalize_identity(exe));
    return found ? found->pid : 0u;
  };
  // The child's parent runs the same executable: the parent is the one captured.
  processes->add({18, 7, u"C:\\Windows\\explorer.exe", 100});
  processes->add({19, 18, u"C:\\A\\a.exe", 100});
  start_app(20, u"C:\\A\\a.exe", 19);
  EXPECT_EQ(resolve(u"C:\\A\\a.exe"), 19u);

  processes->add({29, 0, u"C:\\B\\b.exe", 100});
  start_app(30, u"C:\\B\\b.exe", 29);
  EXPECT_EQ(resolve(u"C:\\B\\b.exe"), 29u);

  processes->add({39, 40, u"C:\\C\\c.exe", 100});  // each the other's parent
  start_app(40, u"C:\\C\\c.exe", 39);
  EXPECT_EQ(resolve(u"C:\\C\\c.exe"), 39u);

  // A chain of 70 processes of one executable, the session at its foot.
  for (std::uint32_t pid = 1000; pid < 1069; ++pid) {
    processes->add({pid, pid == 1000 ? 0 : pid - 1, u"C:\\D\\d.exe", 100});
  }
  start_app(1069, u"C:\\D\\d.exe", 1068);
  EXPECT_EQ(resolve(u"C:\\D\\d.exe"), 1069u - 64u);

  // A parent that has ended while its handles still read: the walk stops below it.
  processes->exit(19);
  EXPECT_EQ(resolve(u"C:\\A\\a.exe"), 20u);
  EXPECT_EQ(resolve_app_process(*ctx, "c:\\none.exe").error(), ErrorCode::AppNotFound);
  EXPECT_EQ(processes->open_handles(), 0u);
}

TEST_F(AppCaptureTest, CapturesTheProcessTreeInStereoAndFoldsEachFrameToItsMean) {
  start_app(20);
  play(20, 10_ms);
  play(20, 20_ms, {0.5f, -0.5f});
  auto stream = open();
  ASSERT_TRUE(stream);
  std::atomic<int> wakes{0};
  stream->set_data_listener(std::make_shared<const std::function<void()>>([&] { ++wakes; }));
  EXPECT_EQ(code(*stream), core::kStreamStarting);

  const auto init = sim->inits().back();
  EXPECT_EQ(init.target, "process:20");
  EXPECT_EQ(init.stream_flags, 0x88040000u);  // already a loopback client: no loopback flag
  EXPECT_EQ(init.buffer_duration, 500000);
  EXPECT_EQ(init.format, stream_format(2));
  EXPECT_EQ(init.format.channel_mask, 3u);

  run_until(20_ms);
  EXPECT_EQ(code(*stream), core::kStreamRunning);
  EXPECT_EQ(wakes, 2);
  std::vector<float> got(stream->available());
  got.resize(stream->read(got));
  ASSERT_EQ(got.size(), 960u);
  EXPECT_FLOAT_EQ(got[0], 0.3f);
  EXPECT_EQ(got[480], 0.0f);
  release(stream);
  EXPECT_EQ(processes->open_handles(), 0u);
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST_F(AppCaptureTest, BeforeTheStartReportEveryFailureEndsTheStream) {
  EXPECT_EQ(start_app_capture_stream(ctx, kPlayerId).error(), ErrorCode::AppNotFound);
  EXPECT_EQ(looks().size(), 1u);  // no second look before the start report

  start_app(20);
  sim->set_process_loopback(ca::SimLoopback::ActivationFails);
  EXPECT_EQ(start_app_capture_stream(ctx, kPlayerId).error(), ErrorCode::AppCaptureUnsupported);
  sim->set_process_loopback(ca::SimLoopback::InitializeFails, ca::kDeviceInvalidated);
  EXPECT_EQ(start_app_capture_stream(ctx, kPlayerId).error(), ErrorCode::DeviceLost);

  // A completion that never comes is waited for 2 s, within the 5 s start report.
  sim->set_process_loopback(ca::SimLoopback::NeverCompletes);
  EXPECT_EQ(driven([&] { return start_app_capture_stream(ctx, kPlayerId); }, 2).error(),
            ErrorCode::AppCaptureUnsupported);
  EXPECT_EQ(clock->elapsed(), 2_s);
  sim->complete_pending_activations();  // late: harmless
  EXPECT_EQ(processes->open_handles(), 0u);
}

TEST_F(AppCaptureTest, WithoutPerProcessLoopbackNoThreadIsStarted) {
  sim->set_process_loopback(ca::SimLoopback::ActivationFails);
  start_app(20);
  EXPECT_EQ(start_app_capture_stream(ctx, kPlayerId).error(), ErrorCode::AppCaptureUnsupported);
  for (const auto& call : sim->calls()) EXPECT_NE(call.thread, kAppCaptureThreadName);
}

TEST_F(AppCaptureTest, AnApplicationThatClosesIsLookedForEvery500msUntilItPlaysAgain) {
  start_app(20);
  auto stream = open();
  ASSERT_TRUE(stream);
  std::atomic<int> wakes{0};
  stream->set_data_listener(std::make_shared<const std::function<void()>>([&] { ++wakes; }));
  run_until(100_ms);
  end_app(20);

  // The exit is seen at the next look at the process, 250 ms after the start; the search for the
  // application begins at once and goes on every 500 ms.
  run_until(2_s);
  EXPECT_EQ(code(*stream), core::kStreamRecovering);
  EXPECT_EQ(looks(), (std::vector<base::Instant>{0_s, 300_ms, 800_ms, 1300_ms, 1800_ms}));
  EXPECT_EQ(wakes, 1);  // the end of the run
  EXPECT_EQ(activations().size(), 1u);

  // Found at the look at 2.3 s; what it played before its capture began is not heard.
  start_app(21);
  play(21, 2100_ms);
  play(21, 2350_ms);
  run_until(2400_ms);
  EXPECT_EQ(code(*stream), core::kStreamRunning);
  EXPECT_EQ(sim->inits().back().target, "process:21");
  EXPECT_EQ(stream->available(), 480u);
  release(stream);
  EXPECT_EQ(processes->open_handles(), 0u);
}

TEST_F(AppCaptureTest, AProcessThatEndsIsFoundAgainAtOnceAndItsSeriesStartsAfresh) {
  start_app(20);
  // Two failed runs: the series stands at two attempts, the next back-off would be 1 s.
  sim->inject(SimFault::fail(SimCall::Start, ca::kDeviceInvalidated).only(2));
  auto stream = open();
  ASSERT_TRUE(stream);
  run_until(1100_ms);
  EXPECT_EQ(activations(), (std::vector<base::Instant>{0_s, 250_ms, 750_ms}));

  end_app(20);
  start_app(21);
  sim->inject(SimFault::fail(SimCall::Start, ca::kDeviceInvalidated).only(1));
  play(21, 2_s);
  run_until(2_s);
  const auto opens = activations();
  ASSERT_EQ(opens.size(), 5u);
  EXPECT_LE(opens[3], 1100_ms + kProcessCheckInterval + kEventWait);  // no back-off
  EXPECT_EQ(opens[4] - opens[3], 250_ms);  // the first failure of a new series
  EXPECT_EQ(code(*stream), core::kStreamRunning);
  release(stream);
}

TEST_F(AppCaptureTest, AnAbsenceStartsAFreshSeries) {
  start_app(20);
  sim->inject(SimFault::fail(SimCall::Start, ca::kDeviceInvalidated).only(1));
  auto stream = open();
  ASSERT_TRUE(stream);
  run_until(100_ms);  // the failed run began a series
  end_app(20);        // gone before the reopen
  run_until(61_s);    // longer than a series may last
  EXPECT_EQ(code(*stream), core::kStreamRecovering);

  start_app(21);
  sim->inject(SimFault::fail(SimCall::Start, ca::kDeviceInvalidated).only(1));
  play(21, 62_s);
  run_until(62_s);
  EXPECT_EQ(code(*stream), core::kStreamRunning) << "its first failure backs off";
  release(stream);
}

TEST_F(AppCaptureTest, GivingUpTellsTheListenerOnceMore) {
  start_app(20);
  // The first run stalls after 2 s without audio; every reopen fails.
  sim->inject(SimFault::fail(SimCall::Initialize, ca::kDeviceInvalidated).on("process:20").after(1));
  auto stream = open();
  ASSERT_TRUE(stream);
  std::atomic<int> wakes{0};
  stream->set_data_listener(std::make_shared<const std::function<void()>>([&] { ++wakes; }));
  ASSERT_TRUE(drive_until([&] { return code(*stream) < core::kStreamStarting; }));
  EXPECT_EQ(code(*stream), core::to_byte(ErrorCode::DeviceLost));
  ASSERT_TRUE(drive_until([&] { return wakes == 2; }));  // the failed run, then the giving up
  release(stream);
}

}  // namespace
}  // namespace quorel::audio::testing
