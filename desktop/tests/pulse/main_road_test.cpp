// The main road on a real sound server: the engine started over the PulseAudio context, speech
// from espeak-ng played into the "mic" sink (the default microphone is its monitor, remapped),
// the loopback live peer answering each turn with a tone of its own, and the answers read back
// from the cable's monitor in order. Prints the figures of the notes: the server's stream
// latencies, speech onset to first chunk, peer block to cable monitor, and the program's CPU.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>

#include "../desktop_world.hpp"
#include "../e2e/speech_fixture.hpp"
#include "pulse_test_support.hpp"
#include "quorel/audio/identity.hpp"
#include "quorel/audio/probes.hpp"
#include "quorel/base/text.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/events.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "quorel/desktop/machine_audio.hpp"
#include "quorel/store/usage_file.hpp"
#include "quorel/testing/live_peer.hpp"
#include "quorel/testing/reply_tones.hpp"
#include "quorel/testing/test_ca.hpp"

namespace quorel::desktop {
namespace {

namespace tp = quorel::testing::pulse;
using namespace base::literals;
using core::EngineCommand;
using core::EngineEvent;

// Texts and start times are paired by index: phrase k is copied in at kTurnAt[k], so the two lists
// must stay the same length.
const std::vector<std::string> kTexts = {"Good morning, how are you?",
                                         "The weather is lovely today.", "See you tomorrow."};
// At 48 kHz, 4.3 s is sample 206'400. A phrase must end before the next one starts, since the copy
// overwrites what is there, and the last has 10.5 - 8.3 = 2.2 s to fit in.
const std::vector<double> kTurnAt = {0.3, 4.3, 8.3};  // seconds into the microphone's timeline
constexpr double kTimelineSeconds = 10.5;
using testing::kReplyHz;
using testing::reply_tone;

// The engine's events as they come, for waits on them.
class Events {
 public:
  // The receiver moves into the reader thread, which alone receives from it; the waits below only
  // look at what it stored.
  Events(base::Receiver<EngineEvent> rx, std::shared_ptr<const base::Clock> clock)
      : clock_(std::move(clock)) {
    reader_ = std::thread([this, rx = std::move(rx)]() mutable {
      // The 50 ms receive limit exists so that stop_ is looked at regularly. A timeout is no end;
      // an error of another kind counts as a closed channel.
      while (!stop_) {
        auto e = rx.recv_timeout(*clock_, 50_ms);
        if (!e && e.error() == base::RecvError::Timeout) continue;
        // Locked only after the receive returns, so a waiter is not held up while the channel is
        // silent.
        std::lock_guard lock(mutex_);
        if (!e) {
          closed_ = true;
          changed_.notify_all();
          return;
        }
        // Events are kept for the life of the object, so a wait can also be met by one that came
        // before it began.
        events_.push_back(std::move(*e));
        changed_.notify_all();
      }
    });
  }
  // The reader uses the members, so it is joined before they go; that can take up to one receive
  // limit.
  ~Events() {
    stop_ = true;
    reader_.join();
  }
  // The predicate is tried on the whole history, under the mutex, so it must not call back into
  // this object. The deadline is fixed once at the start, and further events do not extend it.
  template <class Pred>
  bool wait_for(Pred pred, base::Duration limit) {
    std::unique_lock lock(mutex_);
    return clock_->wait_until(lock, changed_, clock_->elapsed() + limit,
                              [&] { return std::any_of(events_.begin(), events_.end(), pred); });
  }
  bool wait_closed(base::Duration limit) {
    std::unique_lock lock(mutex_);
    return clock_->wait_until(lock, changed_, clock_->elapsed() + limit, [&] { return closed_; });
  }
  // Returns copies, so the caller can read them without the lock.
  std::vector<core::ErrorCode> errors() {
    std::lock_guard lock(mutex_);
    std::vector<core::ErrorCode> out;
    for (const auto& e : events_) {
      if (const auto* error = e.get_if<EngineEvent::Error>()) out.push_back(error->code);
    }
    return out;
  }

 private:
  std::shared_ptr<const base::Clock> clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EngineEvent> events_;
  bool closed_ = false;
  // Atomic because the loop reads it without holding the mutex.
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Events of other kinds give false, so this can run over the mixed history.
bool translation_is(const EngineEvent& e, bool on) {
  const auto* c = e.get_if<EngineEvent::TranslationEnabledChanged>();
  return c != nullptr && c->enabled == on;
}

// User plus system time of all threads in this process, the test's own included; child processes
// are not counted. 1 s and 250'000 us give 1.25.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The first sample of each audible run of at least 0.5 s (gaps under 100 ms joined).
std::vector<std::size_t> answer_starts(const std::vector<float>& mono) {
  std::vector<std::size_t> starts;
  std::optional<std::size_t> open;
  std::size_t quiet = 0;
  std::size_t last_loud = 0;
  // Blocks of 480 samples are 10 ms at 48 kHz; a shorter rest at the end is left out.
  for (std::size_t at = 0; at + 480 <= mono.size(); at += 480) {
    if (tp::rms(std::span(mono).subspan(at, 480)) >= 0.01) {
      if (!open) open = at;
      last_loud = at;
      // Only quiet blocks in a row count towards the end of a run: ten are bridged, the eleventh
      // closes it.
      quiet = 0;
    } else if (open && ++quiet > 10) {
      // Length is taken from the first loud block to the start of the last one: 48'000 to 72'000
      // gives 24'000 and counts, 48'000 to 71'520 does not. Short clicks drop out here.
      if (last_loud - *open >= 24'000) starts.push_back(*open);
      open.reset();
    }
  }
  // A run that lasts into the end of the recording has no quiet after it to close it, so it is
  // judged here.
  if (open && last_loud - *open >= 24'000) starts.push_back(*open);
  return starts;
}

// SetUp builds the world around the engine; a test then calls start, play_speech and finish in
// that order, since each uses what the one before left in the members.
class PulseMainRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUOREL_REQUIRE_PULSE();
    platform::coreaudio::pulse::PulseOptions o;
    o.server = tp::fixture_daemon().server();
    // The context, the peer and the recordings use one clock, so that instants taken in different
    // places can be subtracted.
    o.clock = clock_;
    ctx_ = pulse_audio_context(o);
    ASSERT_TRUE(pulse_of(ctx_));
    cable_.emplace(ctx_);
    ASSERT_TRUE(cable_->run_setup({}, std::nullopt));
    // The new cable may not be visible at once, so the probe is repeated; an error and a plain
    // "not found" both mean another try.
    ASSERT_TRUE(tp::eventually([&] {
      const auto found = audio::WinVirtualMicProbe(ctx_).probe();
      return found && *found;
    }));
    // The key must be in the vault before start() hands the vault to the engine, and it is the
    // same key the peer is given below.
    ASSERT_TRUE(store::CredentialStore(vault_).write_key(
        core::KeySlot::Paid, std::span(reinterpret_cast<const std::uint8_t*>(world::kApiKey.data()),
                                       world::kApiKey.size())));
    testing::LivePeerOptions po;
    po.api_key = std::string(world::kApiKey);
    po.reply = reply_tone;
    peer_.emplace(ca_.issue_localhost(), std::move(po), clock_);

    const auto speech = e2e::speak(kTexts, data_.path);
    std::vector<float> timeline(static_cast<std::size_t>(kTimelineSeconds * 48000), 0.0f);
    for (std::size_t k = 0; k < speech.size(); ++k) {
      const auto at = static_cast<std::size_t>(kTurnAt[k] * 48000);
      std::copy(speech[k].begin(), speech[k].end(),
                timeline.begin() + static_cast<std::ptrdiff_t>(at));
      // The onset is the first 10 ms block with an RMS of 0.02 or more, so silence at the head of
      // the synthesised phrase is not booked as latency. A phrase placed at 206'400 and loud from
      // its sample 4'800 has its onset at 4.4 s.
      for (std::size_t f = 0; f + 480 <= speech[k].size(); f += 480) {
        if (tp::rms(std::span(speech[k]).subspan(f, 480)) >= 0.02) {
          onset_offsets_.push_back(static_cast<double>(at + f) / 48000.0);
          break;
        }
      }
    }
    timeline_file_ = (data_.path / "timeline.wav").string();
    tp::write_wav(timeline_file_, timeline);
  }

  void TearDown() override {
    // Empty when SetUp stopped before the cable was made.
    if (cable_) (void)cable_->remove();
  }

  // Starts the engine in call mode for `scope`, translation on.
  void start(core::CallScope scope, std::optional<std::string> call_app = std::nullopt) {
    EngineServices services;
    services.vault = vault_;
    services.audio = ctx_;
    services.endpoints.live_websocket = peer_->url();
    services.endpoints.voices = "https://127.0.0.1:9/v1beta/voices";
    // The peer's certificate is issued by the test authority, so the engine has to be given that
    // root to accept it.
    services.extra_roots = {ca_.root_der()};
    auto model = std::make_shared<gemini::ModelSlot>(std::string("models/pulse-live-translate"));
    auto started = start_engine(data_.path, model, std::move(services));
    ASSERT_TRUE(started) << core::error_code_name(started.error());
    start_.emplace(std::move(*started));
    // Reading begins before the first command is sent, so the events that answer the commands are
    // collected.
    events_.emplace(std::move(start_->events), clock_);
    auto& engine = *start_->engine;
    ASSERT_TRUE(
        engine.send_command(EngineCommand::SetLanguages{core::LanguagePair{"en-US", "fr-FR"}}));
    ASSERT_TRUE(engine.send_command(EngineCommand::SetVoice{"Kore"}));
    ASSERT_TRUE(engine.send_command(EngineCommand::SetMode{core::EngineMode::Call}));
    ASSERT_TRUE(engine.send_command(EngineCommand::SetCallScope{scope}));
    if (call_app) {
      ASSERT_TRUE(engine.send_command(EngineCommand::SelectCallApp{call_app}));
    }
    // Sent last, after languages, voice, mode, scope and application, so that translation starts
    // with all of them chosen.
    ASSERT_TRUE(engine.send_command(EngineCommand::SetTranslationEnabled{true}));
    ASSERT_TRUE(
        events_->wait_for([](const EngineEvent& e) { return translation_is(e, true); }, 5_s));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the streams run
  }

  // Plays the speech into the mic while the cable's and the speakers' monitors are recorded;
  // measures the program's CPU meanwhile.
  void play_speech() {
    // 10.5 + 3 = 13.5 s: the extra time lets the answer to the last phrase reach the recording.
    const double record_seconds = kTimelineSeconds + 3.0;
    std::thread cable_rec([&] {
      // Read just before recording starts, so that a sample index in on_cable_ can be turned into
      // an instant. The members written by this thread are read only after the join.
      cable_from_ = clock_->elapsed();
      on_cable_ = tp::record("quorel_cable.monitor", record_seconds);
    });
    std::thread speakers_rec(
        [&] { on_speakers_ = tp::record("speakers.monitor", record_seconds); });
    // Gives both recorders a head start, so the beginning of the speech is covered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu_from = cpu_seconds();
    mic_from_ = clock_->elapsed();
    {
      // The player lives in this block until both recordings are joined, and it is gone before the
      // CPU time is totalled.
      tp::Player mic("mic", timeline_file_, "/usr/bin/pacat", "Speech");
      std::this_thread::sleep_for(std::chrono::seconds(2));
      // Asked two seconds in, while the speech is being played and the streams are in use.
      latencies_ = pulse_of(ctx_)->stream_latencies();
      cable_rec.join();
      speakers_rec.join();
    }
    // 0.7 s of CPU over 14 s gives 5 %. Several busy threads can take it above 100.
    cpu_percent_ =
        100.0 * (cpu_seconds() - cpu_from) / (clock_->elapsed() - mic_from_).as_secs_f64();
  }

  // Translation off, usage saved, everything stopped.
  void finish() {
    auto& engine = *start_->engine;
    ASSERT_TRUE(engine.send_command(EngineCommand::SetTranslationEnabled{false}));
    ASSERT_TRUE(
        events_->wait_for([](const EngineEvent& e) { return translation_is(e, false); }, 5_s));
    // Polled while the engine still runs. A read error and an absent record both count as not yet.
    store::UsageFile usage_file(data_.path);
    EXPECT_TRUE(world::eventually(*clock_, 5_s, [&] {
      auto loaded = usage_file.load();
      return loaded && *loaded && (*loaded)->today.input_tokens > 0 &&
             (*loaded)->today.output_tokens > 0;
    })) << "usage.json does not hold the day's totals";
    // The order matters: the engine goes first, then its threads and the event channel are seen to
    // end, and the runtime goes last.
    start_->engine.reset();
    for (const auto name : world::kStartThreads) {
      EXPECT_TRUE(world::thread_ended(*clock_, name)) << name;
    }
    EXPECT_TRUE(events_->wait_closed(5_s));
    // Read after the channel closed, so no later event can be missing. The text with front() is
    // evaluated only when the list is not empty.
    const auto errors = events_->errors();
    EXPECT_TRUE(errors.empty()) << core::error_code_name(errors.front());
    start_->runtime.reset();
    EXPECT_TRUE(world::thread_ended(*clock_, "quorel-client"));
  }

  std::shared_ptr<base::SteadyClock> clock_ = std::make_shared<base::SteadyClock>();
  audio::ContextRef ctx_;
  std::optional<pulse_cable::PulseCableInstaller> cable_;
  world::TempFolder data_;
  std::shared_ptr<store::MemoryVault> vault_ = std::make_shared<store::MemoryVault>();
  testing::TestCa ca_;
  std::optional<testing::LivePeer> peer_;
  std::vector<double> onset_offsets_;
  std::string timeline_file_;
  std::optional<EngineStart> start_;
  // Members are destroyed in reverse, so the event reader and the engine go before the peer, the
  // cable and the context they work with.
  std::optional<Events> events_;
  std::vector<float> on_cable_;
  std::vector<float> on_speakers_;
  base::Instant cable_from_;
  base::Instant mic_from_;
  std::vector<platform::coreaudio::pulse::PulseLatency> latencies_;
  double cpu_percent_ = 0;
};

TEST_F(PulseMainRoadTest, SpeechIntoTheMicIsTranslatedOntoTheCableInOrderAndEverythingStops) {
  // A fatal assertion inside start() only leaves start(), so the test has to check for it to stop
  // as well.
  ASSERT_NO_FATAL_FAILURE(start(core::CallScope::Mine));
  play_speech();

  // Every turn answered on the cable, in order, and nothing of it on the speakers.
  EXPECT_EQ(tp::tone_order(on_cable_, kReplyHz), kReplyHz);
  EXPECT_LT(tp::rms(on_speakers_), 1e-3) << "translation reached the speakers";
  const auto rec = peer_->record();
  // Fatal, because the figures below assume one turn for each phrase.
  ASSERT_EQ(rec.turns.size(), kTexts.size());

  // ---- figures ----
  for (const auto& l : latencies_) {
    std::printf("server-reported latency of the %s stream on %s: %.1f ms\n",
                l.render ? "render" : "capture", l.endpoint.c_str(), l.latency_us / 1000.0);
  }
  const auto starts = answer_starts(on_cable_);
  for (std::size_t k = 0; k < rec.turns.size() && k < onset_offsets_.size(); ++k) {
    // mic_from_ is read before the player is started, so the printed figure also contains the
    // player's own start-up.
    const auto onset = mic_from_ + base::Duration::from_micros(
                                       static_cast<std::uint64_t>(onset_offsets_[k] * 1e6));
    std::printf("turn %zu: speech onset -> first chunk %.1f ms", k,
                (rec.turns[k].first_speech_chunk_at - onset).as_secs_f64() * 1000);
    // Run k is taken as the answer to turn k; the figure is left out when there is no such run or
    // the peer sent no block.
    if (k < starts.size() && rec.turns[k].first_block_sent_at) {
      // Sample 96'000 becomes 96'000 * 1'000'000 / 48'000 = 2'000'000 us after the recording
      // began, to the 10 ms step of answer_starts.
      const auto heard = cable_from_ + base::Duration::from_micros(starts[k] * 1'000'000 / 48000);
      std::printf("; peer block -> cable monitor %.1f ms",
                  (heard - *rec.turns[k].first_block_sent_at).as_secs_f64() * 1000);
    }
    std::printf("\n");
  }
  std::printf("program CPU while translating the user's side: %.1f %% of one core\n", cpu_percent_);
  finish();
}

// The call's other side comes from the call program, captured as an application, at the same
// time as the user's speech: two sessions, translation on both the cable and the speakers.
TEST_F(PulseMainRoadTest, BothSidesOfACallAreTranslatedAtOnce) {
  const auto folder = std::filesystem::temp_directory_path();
  const auto program = folder / ("quorel-" + std::to_string(::getpid()) + "-call-app");
  // The copy gives the call program a path of its own; run from /usr/bin/pacat it would share its
  // identity with the player of the user's speech.
  std::filesystem::copy_file("/usr/bin/pacat", program,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // Already playing when start() selects it by identity, so the application has a stream to be
  // captured.
  tp::Player call_app("speakers", timeline_file_, program.string(), "Call app");
  const std::string id = audio::normalize_identity(base::utf8_to_utf16_lossy(program.string()));
  ASSERT_NO_FATAL_FAILURE(start(core::CallScope::Both, id));
  play_speech();

  const auto rec = peer_->record();
  EXPECT_EQ(rec.connections.size(), 2u) << "one session for each side";
  // 2 * 3 - 1 = 5: one turn may be missing, because the call program plays before the engine runs
  // and its first phrase, at 0.3 s, can pass uncaptured.
  EXPECT_GE(rec.turns.size(), 2 * kTexts.size() - 1);
  EXPECT_FALSE(tp::tone_order(on_cable_, kReplyHz).empty()) << "no answer on the cable";
  // The speakers also carry the call program's own speech, so loudness proves nothing; the power
  // at the reply pitches is summed instead.
  double speakers_tone = 0;
  for (const double hz : kReplyHz) speakers_tone += tp::power_at(on_speakers_, hz);
  EXPECT_GT(speakers_tone, 1e-5) << "no answer on the speakers";
  std::printf("program CPU while translating both sides of a call: %.1f %% of one core\n",
              cpu_percent_);
  // The player is ended before its executable is removed.
  call_app.end();
  std::filesystem::remove(program);
  finish();
}

}  // namespace
}  // namespace quorel::desktop
