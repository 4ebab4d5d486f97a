// The binding against a private PulseAudio daemon: endpoints and their properties, notifications,
// render, capture and loopback checked by what they carry, sessions and their volume, process
// loopback, and the faults of a real server (a sink unloaded, the daemon killed).

#include "quorel/platform/coreaudio/pulse_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <mutex>

#include "pulse_test_support.hpp"
#include "quorel/base/text.hpp"
#include "quorel/platform/process.hpp"

namespace quorel::platform::coreaudio::pulse {
namespace {

namespace tp = quorel::testing::pulse;
using namespace std::chrono_literals;

// A ReferenceTime counts 100 ns units, so 500'000 of them make 50 ms. It is passed as the buffer
// duration wherever these tests initialise a stream.
constexpr ReferenceTime k50ms = 500'000;

// Builds a 48 kHz format of interleaved 32-bit floats; the sizes follow from the channel count.
// For 2 channels block_align is 2 * 4 = 8 bytes and avg_bytes_per_sec is 48000 * 8 = 384000.
// channel_mask keeps its default, so a caller that compares whole formats has to set it.
WaveFormat float_format(std::uint16_t channels) {
  WaveFormat f;
  f.format_tag = kWaveFormatExtensible;
  f.channels = channels;
  f.samples_per_sec = 48000;
  f.block_align = static_cast<std::uint16_t>(channels * 4);
  f.avg_bytes_per_sec = 48000u * f.block_align;
  f.bits_per_sample = 32;
  f.cb_size = kWaveFormatExtensibleExtra;
  f.valid_bits_per_sample = 32;
  f.sub_format = kSubtypeIeeeFloat;
  return f;
}

// True only for this one error. A value or any other error gives false, so a poll built on it
// keeps waiting and a wrong error ends as a timeout.
bool invalidated(const Result<std::uint32_t>& r) { return !r && r.error() == kDeviceInvalidated; }

std::string utf8(const std::u16string& s) { return base::utf16_to_utf8_lossy(s); }

// May return null, which SetUp turns into a failure. The first call to fixture_daemon() also
// points the process's environment at the daemon.
std::shared_ptr<PulseAudio> connect_fixture() {
  PulseOptions o;
  o.server = tp::fixture_daemon().server();
  return PulseAudio::connect(o);
}

std::vector<std::string> ids(DeviceEnumerator& e, DataFlow flow) {
  std::vector<std::string> out;
  auto c = e.enum_audio_endpoints(flow, kDeviceStateActive).value();
  for (std::uint32_t i = 0; i < c->get_count().value(); ++i) {
    out.push_back(utf8(c->item(i).value()->get_id().value()));
  }
  return out;
}

std::u16string text_property(Device& d, PropertyKey key) {
  return d.open_property_store().value()->get_value(key).value().text;
}

// An initialised, started client of an event-driven stream.
struct OpenStream {
  std::shared_ptr<AudioClient> client;
  std::shared_ptr<AudioEvent> event;
  // Taken from the endpoint's mix format; the capture and render loops need it to step through
  // interleaved frames.
  std::uint16_t channels = 0;
};

// Returns the stream initialised but not yet running: the caller starts it, directly or through
// capture_for or render_tones. The channel count is read from the mix format before initialize, so
// the requested format matches the endpoint, and the event is set after initialize and before any
// start. The checks are EXPECT because gtest's ASSERT macros return without a value and cannot
// stand in a function that returns one.
OpenStream open_stream(PulseAudio& audio, const std::string& id, std::uint32_t flags) {
  auto e = audio.create_device_enumerator().value();
  auto device = e->get_device(base::utf8_to_utf16_lossy(id)).value();
  OpenStream s;
  s.client = device->activate_audio_client().value();
  s.channels = s.client->get_mix_format().value().channels;
  EXPECT_EQ(s.client->initialize(ShareMode::Shared, flags | kStreamFlagsEventCallback, k50ms, 0,
                                 float_format(s.channels), nullptr),
            kOk);
  s.event = audio.create_event().value();
  EXPECT_EQ(s.client->set_event_handle(s.event), kOk);
  return s;
}

// Reads `seconds` of a capture client as mono; every packet must fit the client's buffer.
std::vector<float> capture_for(AudioClient& client, AudioEvent& event, std::uint16_t channels,
                               double seconds, std::uint32_t* silent_packets = nullptr,
                               std::uint32_t* wakes = nullptr) {
  auto capture = client.get_capture_client().value();
  const std::uint32_t buffer = client.get_buffer_size().value();
  std::vector<float> mono;
  EXPECT_EQ(client.start(), kOk);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    // The 100 ms limit lets the loop look at the deadline again even if the event never fires.
    // Only real signals count as wakes, but a timeout still goes on to drain whatever is queued.
    if (event.wait(base::Duration::from_millis(100)) == AudioEvent::Wait::Signaled && wakes) {
      ++*wakes;
    }
    // One signal may stand for several packets, so all of them are taken before the next wait. An
    // error ends the draining just as an empty queue does, and the outer loop then runs on to its
    // deadline.
    for (;;) {
      const auto n = capture->get_next_packet_size();
      if (!n || *n == 0) break;
      const auto p = capture->get_buffer().value();
      EXPECT_LE(p.frames, buffer);
      // Judged by the samples as well as the flag: a packet of plain zeros without
      // kBufferFlagsSilent counts as silent too.
      bool silent = true;
      for (std::uint32_t i = 0; i < p.frames; ++i) {
        float sum = 0;
        // A silent or null packet is not read, yet its frames still enter `mono` as zeros, so the
        // length of the result keeps telling how much time was captured.
        if (p.data != nullptr && (p.flags & kBufferFlagsSilent) == 0) {
          // Frame i begins at float i * channels: in stereo, frame 10 is floats 20 and 21, and
          // their average becomes one mono sample.
          const auto* f = reinterpret_cast<const float*>(p.data) + std::size_t{i} * channels;
          for (std::uint16_t c = 0; c < channels; ++c) sum += f[c];
        }
        if (sum != 0) silent = false;
        mono.push_back(sum / channels);
      }
      if (silent && silent_packets != nullptr) ++*silent_packets;
      // The whole packet is handed back before the next size is asked for; `p.data` must not be
      // read after this.
      EXPECT_EQ(capture->release_buffer(p.frames), kOk);
    }
  }
  (void)client.stop();
  return mono;
}

// Plays `hz` tones of `seconds` each through a render client, paced by its padding.
void render_tones(AudioClient& client, AudioEvent& event, std::uint16_t channels,
                  const std::vector<double>& hz, double seconds) {
  auto render = client.get_render_client().value();
  const std::uint32_t buffer = client.get_buffer_size().value();
  // Frames per tone: 0.6 s gives 28800, so two tones make 57600 frames in all.
  const auto per = static_cast<std::uint64_t>(seconds * 48000);
  std::uint64_t written = 0;
  bool started = false;
  while (written < per * hz.size()) {
    const std::uint32_t padding = client.get_current_padding().value();
    // Padding is what is queued and not yet played, so the rest of the buffer is the most that can
    // be asked for without overrunning it.
    const std::uint32_t room = buffer - padding;
    // The last write is cut to what is left: with room for 2400 frames and 1000 still to write, it
    // takes 1000. This also keeps `written` below the total, so the index into `hz` stays in
    // range.
    const auto frames =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(room, per * hz.size() - written));
    if (frames > 0) {
      auto* out = reinterpret_cast<float*>(render->get_buffer(frames).value());
      for (std::uint32_t i = 0; i < frames; ++i, ++written) {
        // Integer division picks the tone: with 28800 frames each, frame 28799 still gives hz[0]
        // and frame 28800 gives hz[1]. A write may therefore span the change from one tone to the
        // next.
        const double f = hz[written / per];
        // The phase comes from the running frame count, not from the position in this buffer, so a
        // tone goes on smoothly from one write to the next.
        const float v =
            static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * f * written / 48000));
        for (std::uint16_t c = 0; c < channels; ++c) out[std::size_t{i} * channels + c] = v;
      }
      // A failed ASSERT here leaves only this function; the calling test goes on and fails again
      // on what it recorded.
      ASSERT_EQ(render->release_buffer(frames, 0), kOk);
    }
    // Started once, after the first write, so that the stream has data to play from its first
    // period.
    if (!started) {
      ASSERT_EQ(client.start(), kOk);
      started = true;
    }
    (void)event.wait(base::Duration::from_millis(100));
  }
  std::this_thread::sleep_for(100ms);  // let the queue play out
  (void)client.stop();
}

// What a notification client heard, as lines ("added pulse:sink:x").
class Recorder final : public NotificationClient, public ConnectionWatcher {
 public:
  void on_device_state_changed(std::u16string_view id, std::uint32_t) override {
    add("state " + base::utf16_to_utf8_lossy(id));
  }
  void on_device_added(std::u16string_view id) override {
    add("added " + base::utf16_to_utf8_lossy(id));
  }
  void on_device_removed(std::u16string_view id) override {
    add("removed " + base::utf16_to_utf8_lossy(id));
  }
  // A default is announced for a role; only Console is kept, so that the recorded line needs no
  // role in it.
  void on_default_device_changed(DataFlow flow, Role role, std::u16string_view id) override {
    if (role == Role::Console) {
      add(std::string(flow == DataFlow::Render ? "default render " : "default capture ") +
          base::utf16_to_utf8_lossy(id));
    }
  }
  void on_property_value_changed(std::u16string_view, PropertyKey) override {}
  void on_connection_changed(std::uint64_t connection) override {
    add("connection " + std::to_string(connection));
  }
  // Looks for the exact line in everything heard so far. Lines are never cleared, so a test cannot
  // tell a second occurrence from the first and has to wait for a line that has not come before.
  bool heard(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  // The lock is shared with heard(), so a notification arriving on another thread can add a line
  // while the test is searching.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class PulseAudioTest : public ::testing::Test {
 protected:
  // The skip has to come first: it returns from SetUp, and gtest then does not run the test body.
  // Each test gets a connection of its own, but the daemon is shared, so a module a test loads has
  // to be unloaded again.
  void SetUp() override {
    QUOREL_REQUIRE_PULSE();
    audio_ = connect_fixture();
    ASSERT_TRUE(audio_) << "the fixture's daemon did not answer";
  }
  tp::Daemon& daemon() { return tp::fixture_daemon(); }
  std::shared_ptr<PulseAudio> audio_;
};

TEST_F(PulseAudioTest, ListsSinksAndNonMonitorSourcesWithTheirDefaultsAndProperties) {
  auto e = audio_->create_device_enumerator().value();
  const auto render = ids(*e, DataFlow::Render);
  EXPECT_NE(std::find(render.begin(), render.end(), "pulse:sink:speakers"), render.end());
  EXPECT_NE(std::find(render.begin(), render.end(), "pulse:sink:mic"), render.end());
  // The exact list is compared, not just membership, so a monitor source slipping in among the
  // capture endpoints fails here.
  EXPECT_EQ(ids(*e, DataFlow::Capture), std::vector<std::string>{"pulse:source:microphone"});

  EXPECT_EQ(
      utf8(
          e->get_default_audio_endpoint(DataFlow::Render, Role::Console).value()->get_id().value()),
      "pulse:sink:speakers");
  EXPECT_EQ(utf8(e->get_default_audio_endpoint(DataFlow::Capture, Role::Communications)
                     .value()
                     ->get_id()
                     .value()),
            "pulse:source:microphone");

  // A null sink is the server's own device: software, never picked by default.
  auto speakers = e->get_device(u"pulse:sink:speakers").value();
  EXPECT_EQ(text_property(*speakers, PropertyKey::FriendlyName), u"Speakers");
  EXPECT_EQ(text_property(*speakers, PropertyKey::EnumeratorName), u"ROOT");
  EXPECT_EQ(text_property(*speakers, PropertyKey::MatchingDeviceId), u"module-null-sink");
  auto microphone = e->get_device(u"pulse:source:microphone").value();
  EXPECT_EQ(text_property(*microphone, PropertyKey::MatchingDeviceId), u"module-remap-source");
  const auto format = speakers->open_property_store().value()->get_value(PropertyKey::DeviceFormat);
  ASSERT_EQ(format->type, VarType::Blob);
  WaveFormat stereo = float_format(2);
  // 0x3 is front left and front right. The blob is compared byte for byte, so the mask has to be
  // set along with the other fields.
  stereo.channel_mask = 0x3;
  EXPECT_EQ(format->blob, wave_format_bytes(stereo));
  EXPECT_EQ(speakers->get_data_flow().value(), 0u);
  EXPECT_EQ(microphone->get_data_flow().value(), 1u);

  // Three ways to miss: a source that exists but is a monitor, a well-formed id with no sink
  // behind it, and a real sink's name without its prefix.
  for (const auto* id : {u"pulse:source:mic.monitor", u"pulse:sink:nothing", u"speakers"}) {
    EXPECT_EQ(e->get_device(id).error(), kNotFound);
  }
}

TEST_F(PulseAudioTest, ModuleLoadUnloadAndDefaultChangesReachTheNotificationClient) {
  auto e = audio_->create_device_enumerator().value();
  auto recorder = std::make_shared<Recorder>();
  // Registered before the module is loaded; otherwise the sink could appear before anyone listens.
  ASSERT_EQ(e->register_endpoint_notification_callback(recorder), kOk);

  const auto module = audio_->load_module(
      "module-null-sink", "sink_name=extra rate=48000 sink_properties=device.description=Extra");
  ASSERT_TRUE(module);
  EXPECT_TRUE(tp::eventually([&] { return recorder->heard("added pulse:sink:extra"); }));

  (void)daemon().pactl("set-default-sink extra");
  EXPECT_TRUE(tp::eventually([&] { return recorder->heard("default render pulse:sink:extra"); }));
  (void)daemon().pactl("set-default-sink speakers");
  // The default is seen back on the speakers before the module goes, so the unload removes a sink
  // that is no longer the default.
  EXPECT_TRUE(
      tp::eventually([&] { return recorder->heard("default render pulse:sink:speakers"); }));

  EXPECT_EQ(audio_->unload_module(*module), kOk);
  EXPECT_TRUE(tp::eventually([&] { return recorder->heard("removed pulse:sink:extra"); }));
  EXPECT_EQ(audio_->unload_module(*module), kNotFound);
  EXPECT_EQ(e->unregister_endpoint_notification_callback(recorder), kOk);
  EXPECT_EQ(e->unregister_endpoint_notification_callback(recorder), kNotFound);
}

// The player's short latency makes the mic's null sink post 5 ms blocks to the microphone.
TEST_F(PulseAudioTest, CaptureReadsAToneThatIsPlayedIntoTheMicWokenOnceAPeriod) {
  auto s = open_stream(*audio_, "pulse:source:microphone", 0);
  // The file lasts 3 s, longer than the 0.3 s of lead and the 1 s of capture together, so the tone
  // does not end within the measurement.
  tp::Player player("mic", tp::tone_file({440}, 3.0));
  std::this_thread::sleep_for(300ms);
  std::uint32_t wakes = 0;
  const auto got = capture_for(*s.client, *s.event, s.channels, 1.0, nullptr, &wakes);
  // A full second is 48,000 mono samples; the bound leaves room for a slow start yet still fails a
  // stream that stalls.
  ASSERT_GT(got.size(), 30'000u);
  // About 100 in the second; a wake for every block the server sent would be 200.
  EXPECT_LE(wakes, 170u);
  // A sine of amplitude 0.3 has an RMS of 0.3 / √2, about 0.21, so 0.05 tells sound from silence
  // without depending on the exact level. The next check then makes sure that it is the right
  // tone.
  EXPECT_GT(tp::rms(got), 0.05);
  EXPECT_GT(tp::power_at(got, 440), 20 * tp::power_at(got, 1000));
}

TEST_F(PulseAudioTest, RenderedTonesReadBackFromTheSinksMonitorInOrder) {
  auto s = open_stream(*audio_, "pulse:sink:mic", 0);
  std::vector<float> heard;
  // Recording begins before rendering and outlasts it: 0.3 s of lead, 1.2 s of tones and 0.1 s of
  // play-out fit into 2.2 s. `heard` is written by this thread, so it may be read only after the
  // join.
  std::thread recorder([&] { heard = tp::record("mic.monitor", 2.2); });
  std::this_thread::sleep_for(300ms);
  render_tones(*s.client, *s.event, s.channels, {500, 900}, 0.6);
  recorder.join();
  EXPECT_EQ(tp::tone_order(heard, {500, 900}), (std::vector<double>{500, 900})) << heard.size();
}

TEST_F(PulseAudioTest, LoopbackOfASinkCapturesWhatAPlayerPlaysThere) {
  auto s = open_stream(*audio_, "pulse:sink:speakers", kStreamFlagsLoopback);
  tp::Player player("speakers", tp::tone_file({700}, 3.0));
  std::this_thread::sleep_for(300ms);
  const auto got = capture_for(*s.client, *s.event, s.channels, 1.0);
  EXPECT_GT(tp::rms(got), 0.05);
  EXPECT_GT(tp::power_at(got, 700), 20 * tp::power_at(got, 440));

  // Loopback belongs to playback endpoints only.
  auto e = audio_->create_device_enumerator().value();
  auto mic = e->get_device(u"pulse:source:microphone").value()->activate_audio_client().value();
  EXPECT_EQ(
      mic->initialize(ShareMode::Shared, kStreamFlagsLoopback, k50ms, 0, float_format(2), nullptr),
      kWrongEndpointType);
}

TEST_F(PulseAudioTest, ARenderStreamOnAnUnloadedSinkFailsAndNeverMoves) {
  const auto module = audio_->load_module("module-null-sink", "sink_name=doomed rate=48000");
  ASSERT_TRUE(module);
  // The new sink becomes known to the binding some time after the load returns, and open_stream
  // takes the device without checking for it, so the test waits here first.
  ASSERT_TRUE(tp::eventually([&] {
    return audio_->create_device_enumerator().value()->get_device(u"pulse:sink:doomed").has_value();
  }));
  auto s = open_stream(*audio_, "pulse:sink:doomed", 0);
  // Fetched before the sink goes, to check that an interface already in the caller's hands fails
  // as well.
  auto render = s.client->get_render_client().value();
  ASSERT_EQ(s.client->start(), kOk);
  ASSERT_EQ(audio_->unload_module(*module), kOk);

  EXPECT_TRUE(tp::eventually([&] { return invalidated(s.client->get_current_padding()); }));
  EXPECT_EQ(render->get_buffer(10).error(), kDeviceInvalidated);
  EXPECT_EQ(s.client->start(), kDeviceInvalidated);
  // A wait of zero passes only if the event is already signalled: a thread blocked on it has to
  // wake up to learn that the stream is gone.
  EXPECT_EQ(s.event->wait(base::Duration::from_millis(0)), AudioEvent::Wait::Signaled);
  // Nothing of ours plays on another sink.
  EXPECT_EQ(daemon().pactl("list sink-inputs").find("Quorel playback"), std::string::npos);
}

// The capture's source, the player's sink input, and how the program sees its session.
TEST_F(PulseAudioTest, ASinkInputIsASessionWhoseVolumeReadsBackAsSetAndFollowsTheUser) {
  auto e = audio_->create_device_enumerator().value();
  auto manager = e->get_device(u"pulse:sink:speakers").value()->activate_session_manager().value();
  tp::Player player("speakers", tp::tone_file({300}, 10.0), "/usr/bin/pacat", "Player one");
  std::shared_ptr<AudioSessionControl> session;
  ASSERT_TRUE(tp::eventually([&] {
    auto sessions = manager->get_session_enumerator().value();
    for (std::uint32_t i = 0; i < sessions->get_count().value(); ++i) {
      auto s = sessions->get_session(i).value();
      // Matched by process id, which is known from the spawn. A new enumerator is taken on each
      // poll because the player reaches the server some time after it is started.
      if (s->get_process_id().value() == player.pid()) session = s;
    }
    return session != nullptr;
  }));
  EXPECT_EQ(session->get_display_name().value(), u"Player one");
  EXPECT_EQ(session->get_state().value(), SessionState::Active);
  const std::string path = platform::process::linux_exe_path(player.pid()).value();
  EXPECT_EQ(session->get_session_identifier().value(), session_identifier_for(path));
  EXPECT_NE(session->get_session_identifier().value().find(u"\\pacat"), std::u16string::npos);
  // The names an application's icon is looked up by.
  const auto names = audio_->stream_names();
  const auto named = std::find_if(names.begin(), names.end(),
                                  [&](const PulseStreamNames& n) { return n.pid == player.pid(); });
  ASSERT_NE(named, names.end());
  EXPECT_EQ(named->binary, "pacat");

  auto volume = session->get_simple_audio_volume().value();
  EXPECT_EQ(volume->set_master_volume(0.3f, nullptr), kOk);
  // The server's volume scale is cubic, so an amplitude of 0.3 is about 67 % there; the tolerance
  // covers the rounding on the way there and back.
  EXPECT_NEAR(volume->get_master_volume().value(), 0.3f, 1e-4);
  EXPECT_EQ(volume->set_master_volume(1.5f, nullptr), kInvalidArg);

  struct Events final : AudioSessionEvents {
    // Starts outside the range of volumes, so that no callback at all cannot pass for a volume.
    // The fields are atomic because the test polls them while callbacks may write them.
    std::atomic<float> volume{-1};
    std::atomic<bool> expired{false};
    void on_display_name_changed(std::u16string_view) override {}
    void on_icon_path_changed(std::u16string_view) override {}
    void on_simple_volume_changed(float v, bool) override { volume = v; }
    void on_channel_volume_changed(std::uint32_t) override {}
    void on_grouping_param_changed() override {}
    void on_state_changed(SessionState s) override {
      // Once set it stays set, so a later state cannot hide the expiry from the poll.
      expired = expired || s == SessionState::Expired;
    }
    void on_session_disconnected(std::uint32_t) override {}
  };
  auto events = std::make_shared<Events>();
  ASSERT_EQ(session->register_audio_session_notification(events), kOk);
  // The user's change, made with the server's own tool, reads back and is announced, as an
  // amplitude: the server's 50 % is a cube, 0.125.
  daemon().set_sink_input_volumes("50%");
  EXPECT_TRUE(tp::eventually([&] { return std::abs(events->volume - 0.125f) < 1e-3; }));
  EXPECT_NEAR(volume->get_master_volume().value(), 0.125f, 1e-3);

  player.end();
  EXPECT_TRUE(tp::eventually([&] { return events->expired.load(); }));
  // The control the test still holds keeps answering after its stream has ended.
  EXPECT_EQ(session->get_state().value(), SessionState::Expired);
}

TEST_F(PulseAudioTest, ASinkInputMovedToAnotherSinkLeavesOneListAndJoinsTheOther) {
  auto e = audio_->create_device_enumerator().value();
  auto speakers = e->get_device(u"pulse:sink:speakers").value()->activate_session_manager().value();
  auto mic = e->get_device(u"pulse:sink:mic").value()->activate_session_manager().value();
  struct Created final : AudioSessionNotification {
    std::atomic<std::uint32_t> pid{0};
    void on_session_created(std::shared_ptr<AudioSessionControl> s) override {
      pid = s->get_process_id().value_or(0);
    }
  };
  auto created = std::make_shared<Created>();
  ASSERT_EQ(mic->register_session_notification(created), kOk);
  tp::Player player("speakers", tp::tone_file({300}, 10.0));
  std::shared_ptr<AudioSessionControl> session;
  // Lists the sessions afresh on each call and gives null when the player has none there, so it
  // serves both the poll for arrival and the check for absence.
  auto find_on = [&](AudioSessionManager& m) -> std::shared_ptr<AudioSessionControl> {
    auto sessions = m.get_session_enumerator().value();
    for (std::uint32_t i = 0; i < sessions->get_count().value(); ++i) {
      auto s = sessions->get_session(i).value();
      if (s->get_process_id().value() == player.pid()) return s;
    }
    return nullptr;
  };
  ASSERT_TRUE(tp::eventually([&] { return (session = find_on(*speakers)) != nullptr; }));

  // The player's is the only sink input.
  const std::string inputs = daemon().pactl("list short sink-inputs");
  // The index is the text before the first tab of the first line: "12\t3\t..." gives "12". This
  // relies on no other stream playing on the shared daemon.
  const std::string index = inputs.substr(0, inputs.find('\t'));
  (void)daemon().pactl("move-sink-input " + index + " mic");
  EXPECT_TRUE(tp::eventually([&] { return created->pid == player.pid(); }));
  // Checked without polling: by the time the new session is announced on one sink, the old one
  // must have expired and left the other's list. The control is not carried along; the moved
  // stream gets a new session.
  EXPECT_EQ(session->get_state().value(), SessionState::Expired);
  EXPECT_EQ(find_on(*speakers), nullptr);
  EXPECT_NE(find_on(*mic), nullptr);
  EXPECT_EQ(mic->unregister_session_notification(created), kOk);
}

// A server that stops answering (the daemon stopped, not ended): every call comes back failed.
TEST(PulseHungServerTest, CallsComeBackFailedWhenTheServerStopsAnswering) {
  QUOREL_REQUIRE_PULSE();
  // A daemon of its own, because stopping the shared one would stall the other tests.
  tp::PrivateDaemon daemon("hung");
  ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
  PulseOptions o;
  o.server = daemon.server();
  // Bounds each call, so the failures below come after about 300 ms each and not after the default
  // limit.
  o.call_timeout = base::Duration::from_millis(300);
  auto audio = PulseAudio::connect(o);
  ASSERT_TRUE(audio);
  auto e = audio->create_device_enumerator().value();
  // Got while the server still answers, so that only initialize has to deal with the stopped one.
  auto client = e->get_device(u"pulse:sink:speakers").value()->activate_audio_client().value();

  const int pid = std::stoi(tp::read_text(daemon.dir() + "/pid"));
  ::kill(pid, SIGSTOP);
  // The connection is still open, so the answer is kFail and not the kDeviceInvalidated of a lost
  // server. The checks while the daemon is stopped are EXPECT, so a failed one does not return
  // before the daemon is continued.
  EXPECT_EQ(audio->load_module("module-null-sink", "sink_name=late").error(), kFail);
  EXPECT_FALSE(audio->list_modules());
  EXPECT_EQ(client->initialize(ShareMode::Shared, kStreamFlagsEventCallback, k50ms, 0,
                               float_format(2), nullptr),
            kFail);
  // What is known already answers at once.
  EXPECT_EQ(ids(*e, DataFlow::Render).size(), 2u);
  ::kill(pid, SIGCONT);
  // The earlier timeouts must not have cost the connection: the same binding works again without a
  // new connect.
  EXPECT_TRUE(audio->list_modules().has_value());
}

TEST_F(PulseAudioTest, ProcessLoopbackMixesTheTargetsStreamsOnlyAndGoesOnWhenItStops) {
  tp::Player target("speakers", tp::tone_file({440}, 10.0));
  tp::Player other("speakers", tp::tone_file({1000}, 10.0));
  struct Handler final : ActivationHandler {
    std::atomic<int> calls{0};
    void activate_completed(std::shared_ptr<ActivationOperation>) override { ++calls; }
  };
  auto handler = std::make_shared<Handler>();
  const auto params = PropVariant::bytes(process_loopback_bytes(
      {kActivationTypeProcessLoopback, target.pid(), kLoopbackModeIncludeTargetProcessTree}));
  auto op = audio_->activate_audio_interface_async(kProcessLoopbackDevicePath, params, handler);
  ASSERT_TRUE(op);
  // Checked without polling, so the handler has to have been called by the time the activation
  // returns.
  EXPECT_EQ(handler->calls, 1);
  auto client = (*op)->get_activate_result().value().audio_client;
  ASSERT_TRUE(client);
  ASSERT_EQ(client->initialize(ShareMode::Shared, kStreamFlagsEventCallback, k50ms, 0,
                               float_format(2), nullptr),
            kOk);
  auto event = audio_->create_event().value();
  ASSERT_EQ(client->set_event_handle(event), kOk);
  std::this_thread::sleep_for(400ms);  // both players reach the server
  std::uint32_t wakes = 0;
  const auto got = capture_for(*client, *event, 2, 1.2, nullptr, &wakes);
  EXPECT_GT(tp::rms(got), 0.05);
  EXPECT_GT(tp::power_at(got, 440), 50 * tp::power_at(got, 1000));
  // Once a period, though the monitor delivers the players' 5 ms blocks: 120, not 240.
  EXPECT_LE(wakes, 190u);

  // The target gone: packets keep coming, silent.
  target.end();
  std::uint32_t silent = 0;
  // The same client is started a second time, after the first capture stopped it, with its event
  // and format unchanged.
  const auto after = capture_for(*client, *event, 2, 1.0, &silent);
  EXPECT_GT(after.size(), 30'000u);
  EXPECT_GT(silent, 5u);
  // Only the last 24,000 samples, half a second, are measured. The other player is still sounding
  // at 1000 Hz, and none of it may leak in once the target is gone.
  EXPECT_LT(tp::power_at(std::span(after).last(24'000), 1000), 1e-6);

  // Mode 1 excludes the target's process tree. The asynchronous call itself still succeeds; the
  // refusal comes in the operation's activate result.
  const auto exclude =
      PropVariant::bytes(process_loopback_bytes({kActivationTypeProcessLoopback, target.pid(), 1}));
  EXPECT_EQ(audio_->activate_audio_interface_async(kProcessLoopbackDevicePath, exclude, handler)
                .value()
                ->get_activate_result()
                ->activate,
            kNotImplemented);
}

// A daemon of the test's own, which it kills.
TEST(PulseServerLossTest, StreamsAnswerInvalidatedAndTheBindingComesBackWithTheServer) {
  QUOREL_REQUIRE_PULSE();
  tp::PrivateDaemon daemon("loss");
  ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
  PulseOptions o;
  o.server = daemon.server();
  o.reconnect_interval = base::Duration::from_millis(100);
  auto audio = PulseAudio::connect(o);
  ASSERT_TRUE(audio);
  // Connections are numbered from 1 and 0 means none, so this test sees 1, then 0, then 2, and a
  // client can tell a new connection from the one it knew.
  EXPECT_EQ(audio->connection(), 1u);
  auto e = audio->create_device_enumerator().value();
  auto recorder = std::make_shared<Recorder>();
  ASSERT_EQ(e->register_endpoint_notification_callback(recorder), kOk);
  ASSERT_EQ(audio->register_connection_watcher(recorder), kOk);
  auto s = open_stream(*audio, "pulse:sink:speakers", 0);
  ASSERT_EQ(s.client->start(), kOk);

  daemon.kill_hard();
  EXPECT_TRUE(tp::eventually([&] { return invalidated(s.client->get_current_padding()); }));
  // This and the next checks do not poll: once a stream answers invalidated, the endpoints must
  // already be gone and both kinds of watcher told.
  EXPECT_TRUE(recorder->heard("removed pulse:sink:speakers"));
  EXPECT_TRUE(recorder->heard("connection 0"));
  EXPECT_FALSE(audio->connected());
  EXPECT_EQ(audio->connection(), 0u);
  EXPECT_TRUE(ids(*e, DataFlow::Render).empty());
  EXPECT_EQ(e->get_default_audio_endpoint(DataFlow::Render, Role::Console).error(), kNotFound);
  // Calls answer at once without a server.
  auto late = e->get_device(u"pulse:sink:speakers");
  EXPECT_EQ(late.error(), kNotFound);

  daemon.start();
  // kill_hard removed the ready marker, so this speaks for the restarted daemon and not the first
  // one.
  ASSERT_TRUE(daemon.ready());
  EXPECT_TRUE(tp::eventually([&] { return recorder->heard("added pulse:sink:speakers"); }));
  EXPECT_TRUE(audio->connected());
  EXPECT_EQ(audio->connection(), 2u);
  // Not polled either: when the endpoint is heard as added, the connection must already be
  // numbered and announced.
  EXPECT_TRUE(recorder->heard("connection 2"));
  EXPECT_EQ(audio->unregister_connection_watcher(recorder), kOk);
  EXPECT_EQ(audio->unregister_connection_watcher(recorder), kNotFound);
  auto again = open_stream(*audio, "pulse:sink:speakers", 0);
  EXPECT_EQ(again.client->start(), kOk);
  again = {};
  s = {};
}

// No server at the first connection: the binding answers at once, empty, and connects by itself
// once a server answers, as after a restart; without waiting for one it gives up.
TEST(PulseServerLossTest, ABindingThatWaitsForTheServerConnectsOnceOneAnswers) {
  QUOREL_REQUIRE_PULSE();
  tp::PrivateDaemon daemon("late", false);
  PulseOptions o;
  // The address follows from the folder's name alone, so it is known before any daemon runs there.
  o.server = daemon.server();
  o.reconnect_interval = base::Duration::from_millis(100);
  o.longest_reconnect_interval = base::Duration::from_millis(200);
  EXPECT_EQ(PulseAudio::connect(o), nullptr);
  o.wait_for_server = true;
  auto audio = PulseAudio::connect(o);
  ASSERT_TRUE(audio);
  EXPECT_FALSE(audio->connected());
  EXPECT_EQ(audio->connection(), 0u);
  auto e = audio->create_device_enumerator().value();
  EXPECT_TRUE(ids(*e, DataFlow::Render).empty());
  auto recorder = std::make_shared<Recorder>();
  ASSERT_EQ(e->register_endpoint_notification_callback(recorder), kOk);
  ASSERT_EQ(audio->register_connection_watcher(recorder), kOk);
  // Without any connection the error is kDeviceInvalidated, unlike the kFail of a server that is
  // connected but does not answer.
  EXPECT_EQ(audio->list_modules().error(), kDeviceInvalidated);

  daemon.start();
  ASSERT_TRUE(daemon.ready()) << daemon.unavailable();
  EXPECT_TRUE(tp::eventually([&] { return recorder->heard("added pulse:sink:speakers"); }));
  // The attempts that failed before the daemon started are not counted; the first one that
  // succeeds is number 1.
  EXPECT_EQ(audio->connection(), 1u);
  EXPECT_TRUE(recorder->heard("connection 1"));
  EXPECT_EQ(e->get_default_audio_endpoint(DataFlow::Capture, Role::Console).value()->get_id().value(),
            u"pulse:source:microphone");
  auto s = open_stream(*audio, "pulse:sink:speakers", 0);
  EXPECT_EQ(s.client->start(), kOk);
  s = {};
}

// Needs no daemon, so there is no skip: the socket path does not exist, and the timeout limits how
// long connect may try before it returns null.
TEST(PulseConnectTest, NoServerAnswersGivesNoBinding) {
  PulseOptions o;
  o.server = "unix:/nonexistent/quorel/pulse/native";
  o.connect_timeout = base::Duration::from_millis(500);
  EXPECT_EQ(PulseAudio::connect(o), nullptr);
}

}  // namespace
}  // namespace quorel::platform::coreaudio::pulse
