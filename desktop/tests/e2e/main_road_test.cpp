// The main road, end to end and in real time: speech from a simulated microphone reaches a
// loopback live service as paced 16 kHz chunks, the service's answers play on the virtual cable,
// a go-away renews the session, usage is counted and saved, and everything stops cleanly.
//
// QUOREL_TEST_LIVE_URL and QUOREL_TEST_LIVE_CA point the same test at another implementation of
// the service's side; what only the loopback peer can report or produce (its counts, its tones,
// their length) is then not checked: every answer is heard on the cable after its turn, in order,
// and nothing on the headphones.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include "../desktop_world.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/events.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "quorel/platform/coreaudio/sim_audio.hpp"
#include "quorel/store/embedded_documents.hpp"
#include "quorel/store/usage_file.hpp"
#include "quorel/testing/live_peer.hpp"
#include "speech_fixture.hpp"

namespace quorel::desktop::e2e {
namespace {

namespace ca = platform::coreaudio;
using namespace base::literals;
using core::EngineCommand;
using core::EngineEvent;
using testing::LivePeerRecord;

constexpr std::string_view kModel = "models/e2e-live-translate";  // not the configured default
constexpr std::string_view kVoice = "Kore";
const core::LanguagePair kLanguages{"en-US", "fr-FR"};

// What the microphone hears: short turns of speech. Turn k starts at kTurnAt[k] from the start
// of the microphone's timeline; the pauses let the stream go idle after each answer, which the
// switch to a renewed session waits for.
const std::vector<std::string> kTexts = {"Good morning, how are you?",
                                         "The weather is lovely today.", "See you tomorrow."};
const std::vector<base::Duration> kTurnAt = {300_ms, 6500_ms, 11'500_ms};
constexpr base::Duration kTimelineEnd = 13'500_ms;

// Each answer is a tone of its own, so the order on the cable can be read after resampling,
// fades and drift correction.
const std::vector<double> kReplyHz = {400.0, 700.0, 1000.0};
constexpr std::size_t kReplySamples = 19'200;     // 0.8 s at 24 kHz
constexpr base::Duration kGoAwayTimeLeft = 20_s;  // the switch may wait for a pause

constexpr std::size_t kPacketFrames = 480;  // 10 ms at 48 kHz
constexpr double kSpeechRms = 0.02;         // the peer's threshold, full scale 1.0

std::vector<std::int16_t> reply_tone(std::size_t turn) {
  const double hz = kReplyHz[turn % kReplyHz.size()];
  std::vector<std::int16_t> out(kReplySamples);
  const std::size_t fade = 120;  // 5 ms
  for (std::size_t i = 0; i < out.size(); ++i) {
    double g = 1.0;
    if (i < fade) g = static_cast<double>(i) / fade;
    if (out.size() - i < fade) g = static_cast<double>(out.size() - i) / fade;
    out[i] = static_cast<std::int16_t>(
        9000.0 * g * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 24000.0));
  }
  return out;
}

double rms(std::span<const float> s) {
  double sum = 0;
  for (const float x : s) sum += static_cast<double>(x) * x;
  return s.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// The power of one frequency in `s` (Goertzel), at 48 kHz.
double power_at(std::span<const float> s, double hz) {
  const double w = 2.0 * std::numbers::pi * hz / 48000.0;
  const double c = 2.0 * std::cos(w);
  double s1 = 0;
  double s2 = 0;
  for (const float x : s) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// A run of audible 10 ms frames in a rendered signal (48 kHz mono).
struct Segment {
  std::size_t first_sample = 0;  // the first sample that is not silent
  std::size_t end_sample = 0;
  std::optional<std::size_t> tone;  // the index of the reply tone it carries, if one clearly
};

std::vector<Segment> audible_segments(const std::vector<float>& mono) {
  constexpr std::size_t kFrame = 480;
  constexpr std::size_t kJoinFrames = 10;  // gaps shorter than 100 ms belong to the segment
  std::vector<Segment> out;
  std::optional<Segment> open;
  std::size_t quiet = 0;
  for (std::size_t at = 0; at + kFrame <= mono.size(); at += kFrame) {
    const bool loud = rms(std::span(mono).subspan(at, kFrame)) >= 0.01;
    if (loud) {
      if (!open) {
        std::size_t first = at;
        while (first > 0 && std::fabs(mono[first - 1]) > 1e-5f) --first;
        open = Segment{first, 0, {}};
      }
      open->end_sample = at + kFrame;
      quiet = 0;
    } else if (open && ++quiet > kJoinFrames) {
      out.push_back(*open);
      open.reset();
    }
  }
  if (open) out.push_back(*open);
  std::erase_if(out, [](const Segment& s) { return s.end_sample - s.first_sample < 4800; });
  for (auto& s : out) {
    // The middle, away from fades and crossfades.
    const std::size_t len = s.end_sample - s.first_sample;
    const auto middle = std::span(mono).subspan(s.first_sample + len / 4, len / 2);
    std::vector<double> p;
    for (const double hz : kReplyHz) p.push_back(power_at(middle, hz));
    const auto best = static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
    bool clear = true;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (i != best && p[i] * 20 > p[best]) clear = false;
    }
    if (clear) s.tone = best;
  }
  return out;
}

// The first channel of what was written to an endpoint, and the time of the release that wrote
// each sample's buffer.
struct Rendered {
  std::vector<float> mono;
  std::vector<std::pair<std::size_t, base::Instant>> releases;  // (first sample, time)

  base::Instant time_of(std::size_t sample) const {
    base::Instant t;
    for (const auto& [first, at] : releases) {
      if (first > sample) break;
      t = at;
    }
    return t;
  }
};

Rendered rendered(const ca::SimAudio& sim, std::string_view id, std::size_t channels) {
  Rendered r;
  const auto all = sim.rendered(world::u16(id));
  for (std::size_t i = 0; i + channels <= all.size(); i += channels) r.mono.push_back(all[i]);
  std::size_t at = 0;
  for (const auto& w : sim.writes(world::u16(id))) {
    r.releases.emplace_back(at, w.at);
    at += w.frames;
  }
  return r;
}

// Reads the engine's events for the whole test, as the bridge would, with their arrival times.
// Released before the engine (a test that stops early), it stops reading within 50 ms.
class EventLog {
 public:
  EventLog(base::Receiver<EngineEvent> events, std::shared_ptr<const base::Clock> clock)
      : clock_(std::move(clock)) {
    reader_ = std::thread([this, rx = std::move(events)]() mutable {
      while (!stop_) {
        auto e = rx.recv_timeout(*clock_, 50_ms);
        if (!e && e.error() == base::RecvError::Timeout) continue;
        std::lock_guard lock(mutex_);
        if (!e) {
          closed_ = true;
          changed_.notify_all();
          return;
        }
        events_.push_back({clock_->elapsed(), std::move(*e)});
        changed_.notify_all();
      }
    });
  }
  ~EventLog() {
    stop_ = true;
    reader_.join();
  }

  struct Entry {
    base::Instant at;
    EngineEvent event;
  };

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
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    for (const auto& e : events_) out.push_back({e.at, EngineEvent(e.event)});
    return out;
  }

 private:
  std::shared_ptr<const base::Clock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> events_;
  bool closed_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

std::string ms(base::Duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", d.as_secs_f64() * 1000.0);
  return buf;
}

class MainRoad : public ::testing::Test {
 protected:
  MainRoad() {
    if (auto target = testing::live_target_from_environment()) {
      live_url_ = target->url;
      root_ = target->root_der;
    } else {
      testing::LivePeerOptions o;
      o.api_key = std::string(world::kApiKey);
      o.reply = reply_tone;
      o.go_away_after_turn = 0;
      o.go_away_time_left = kGoAwayTimeLeft;
      peer_.emplace(ca_.issue_localhost(), std::move(o), w_.clock);
      live_url_ = peer_->url();
      root_ = ca_.root_der();
    }
  }

  // The microphone's timeline from `start`: silence, with the turns at their offsets, as 10 ms
  // packets. Answers the onset of each turn: its first 10 ms frame loud enough to count as speech.
  std::vector<base::Instant> play_microphone(base::Instant start,
                                             const std::vector<std::vector<float>>& turns) {
    const std::size_t total = kTimelineEnd.as_micros() * kMicRate / 1'000'000;
    std::vector<float> timeline(total, 0.0f);
    std::vector<base::Instant> onsets;
    for (std::size_t k = 0; k < turns.size(); ++k) {
      const std::size_t at = kTurnAt[k].as_micros() * kMicRate / 1'000'000;
      std::copy(turns[k].begin(), turns[k].end(),
                timeline.begin() + static_cast<std::ptrdiff_t>(at));
      for (std::size_t f = 0; f + kPacketFrames <= turns[k].size(); f += kPacketFrames) {
        if (rms(std::span(turns[k]).subspan(f, kPacketFrames)) >= kSpeechRms) {
          onsets.push_back(start + base::Duration::from_micros((at + f) * 1'000'000 / kMicRate));
          break;
        }
      }
    }
    w_.sim->queue_packets(world::u16(world::kMic), mic_packets(start, timeline));
    return onsets;
  }

  world::DesktopWorld w_{core::KeySlot::Paid};
  std::shared_ptr<gemini::ModelSlot> model_slot_ =
      std::make_shared<gemini::ModelSlot>(std::string(kModel));
  testing::TestCa ca_;
  std::optional<testing::LivePeer> peer_;
  std::string live_url_;
  std::vector<std::uint8_t> root_;
};

TEST_F(MainRoad, SpeechIsTranslatedOntoTheCableCountedSavedAndEverythingStops) {
  const auto speech = speak(kTexts, w_.data.path);

  auto started = start_engine(w_.data.path, model_slot_, w_.services(live_url_, {root_}));
  ASSERT_TRUE(started.has_value()) << core::error_code_name(started.error());
  EngineStart start = std::move(*started);
  EventLog events(std::move(start.events), w_.clock);

  EXPECT_EQ(world::threads_named("quorel-client"), kClientWorkers);
  for (const auto name : world::kStartThreads) EXPECT_EQ(world::threads_named(name), 1u) << name;

  // The choices of a call in which only the user's voice is translated, then the switch.
  auto& engine = *start.engine;
  ASSERT_TRUE(engine.send_command(EngineCommand::SetLanguages{kLanguages}));
  ASSERT_TRUE(engine.send_command(EngineCommand::SetVoice{std::string(kVoice)}));
  ASSERT_TRUE(engine.send_command(EngineCommand::SetMode{core::EngineMode::Call}));
  ASSERT_TRUE(engine.send_command(EngineCommand::SetCallScope{core::CallScope::Mine}));
  ASSERT_TRUE(engine.send_command(EngineCommand::SetTranslationEnabled{true}));
  ASSERT_TRUE(events.wait_for(
      [](const EventLog::Entry& e) {
        const auto* c = e.event.get_if<EngineEvent::TranslationEnabledChanged>();
        return c && c->enabled;
      },
      5_s));

  // The microphone plays once its capture runs.
  ASSERT_TRUE(world::eventually(
      *w_.clock, 5_s, [&] { return w_.sim->count(ca::SimCall::Start, world::kMic) > 0; }));
  const base::Instant mic_start = w_.clock->elapsed() + 100_ms;
  const auto onsets = play_microphone(mic_start, speech);
  ASSERT_EQ(onsets.size(), kTexts.size());

  // Every turn answered, and every answer played out on the cable. The loopback peer's answers
  // are its tones of 0.8 s; another server's are whatever it says.
  const auto cable_segments = [&] {
    const auto r = rendered(*w_.sim, world::kCableIn, 2);
    auto s = audible_segments(r.mono);
    std::erase_if(s, [&](const Segment& x) {
      const bool whole = !peer_ || (x.tone && x.end_sample - x.first_sample >= 33'600);  // 0.7 s
      return !whole || r.mono.size() - x.end_sample < 14'400;  // still playing
    });
    return s.size();
  };
  ASSERT_TRUE(world::eventually(*w_.clock, kTimelineEnd + 6_s,
                                [&] { return cable_segments() >= kTexts.size(); }))
      << "answers played on the cable: " << cable_segments();
  if (peer_) {
    ASSERT_TRUE(peer_->wait_until(
        [](const LivePeerRecord& r) {
          return r.connections.size() >= 2 && r.connections[0].ended_at &&
                 std::all_of(r.turns.begin(), r.turns.end(),
                             [](const auto& t) { return t.usage_sent; });
        },
        10_s));
  }
  // The service's counts, as far as the loopback peer can tell.
  std::uint64_t prompt = 0;
  std::uint64_t response = 0;
  if (peer_) {
    for (const auto& t : peer_->record().turns) {
      prompt += t.prompt_tokens;
      response += t.response_tokens;
    }
  }
  const auto counted = [&](const core::UsageTotals& u) {
    return peer_ ? u.input_tokens == prompt && u.output_tokens == response
                 : u.input_tokens > 0 && u.output_tokens > 0;
  };

  // Usage is in the snapshot while translation runs (it is announced once a second).
  EXPECT_TRUE(
      world::eventually(*w_.clock, 5_s, [&] { return counted(engine.snapshot().usage.session); }))
      << "the snapshot's usage: " << engine.snapshot().usage.session.input_tokens << " in, "
      << engine.snapshot().usage.session.output_tokens << " out";
  ASSERT_TRUE(engine.send_command(EngineCommand::SetTranslationEnabled{false}));
  ASSERT_TRUE(events.wait_for(
      [](const EventLog::Entry& e) {
        const auto* c = e.event.get_if<EngineEvent::TranslationEnabledChanged>();
        return c && !c->enabled;
      },
      5_s));
  const auto snapshot = engine.snapshot();

  // ---- the cable, the headphones ----
  const auto cable = rendered(*w_.sim, world::kCableIn, 2);
  const auto segments = audible_segments(cable.mono);
  if (peer_) {
    std::vector<std::size_t> tones;
    for (const auto& s : segments) {
      ASSERT_TRUE(s.tone.has_value())
          << "audible audio on the cable that is no answer, at sample " << s.first_sample;
      tones.push_back(*s.tone);
      const double seconds = static_cast<double>(s.end_sample - s.first_sample) / 48000.0;
      EXPECT_NEAR(seconds, 0.8, 0.06) << "answer " << *s.tone;
    }
    EXPECT_EQ(tones, (std::vector<std::size_t>{0, 1, 2}));
  } else {
    // Each turn's answer is heard after the turn was spoken, one after the other.
    ASSERT_GE(segments.size(), onsets.size());
    std::size_t turn = 0;
    for (const auto& s : segments) {
      if (turn < onsets.size() && cable.time_of(s.first_sample) > onsets[turn]) ++turn;
    }
    EXPECT_EQ(turn, onsets.size()) << "a turn whose answer was not heard after it";
  }
  const auto headphones = rendered(*w_.sim, world::kHeadphones, 2);
  EXPECT_LT(rms(headphones.mono), 1e-6) << "translation reached the headphones";

  // ---- what the service saw ----
  if (peer_) {
    const auto rec = peer_->record();
    ASSERT_EQ(rec.turns.size(), kTexts.size());
    ASSERT_EQ(rec.connections.size(), 2u) << "one renewal after the goAway";
    for (const auto& c : rec.connections) {
      EXPECT_TRUE(c.problems.empty()) << c.problems.front();
      EXPECT_EQ(c.model, kModel);
      EXPECT_EQ(c.language, kLanguages.theirs);
      EXPECT_EQ(c.voice, kVoice);
      EXPECT_EQ(c.api_key, world::kApiKey);
      for (const auto& chunk : c.chunks) {
        EXPECT_EQ(chunk.mime_type, "audio/pcm;rate=16000");
        EXPECT_EQ(chunk.samples, 1600u) << "a chunk of another length than 100 ms at 16 kHz";
      }
    }
    const auto& old = rec.connections[0];
    const auto& renewed = rec.connections[1];
    ASSERT_TRUE(old.go_away_sent_at);
    EXPECT_GT(renewed.accepted_at, *old.go_away_sent_at);
    EXPECT_EQ(old.client_close_code, 1000) << "the old session was not closed by the program";
    EXPECT_FALSE(old.closed_by_peer);
    EXPECT_EQ(rec.turns.front().connection, 0u);
    EXPECT_EQ(rec.turns.back().connection, 1u) << "the renewed session never took over";

    EXPECT_TRUE(counted(snapshot.usage.today));
    EXPECT_TRUE(counted(snapshot.usage.month));
    // ---- latencies, from this test's own time stamps ----
    ASSERT_EQ(segments.size(), rec.turns.size());
    for (std::size_t k = 0; k < rec.turns.size(); ++k) {
      const auto& t = rec.turns[k];
      const auto uplink = since(t.first_speech_chunk_at, onsets[k]);
      const auto downlink = since(cable.time_of(segments[k].first_sample), *t.first_block_sent_at);
      std::printf(
          "turn %zu%s: speech onset at the microphone -> first chunk on the websocket %s; "
          "first answer block sent -> its first sample written to the cable %s\n",
          k, k == 0 ? " (with connecting)" : "", ms(uplink).c_str(), ms(downlink).c_str());
      if (k == 0) {
        const auto& first = rec.connections[t.connection];
        std::printf("turn 0: the session was accepted %s %s the speech onset, ready %s after it\n",
                    ms(first.accepted_at < onsets[0] ? onsets[0] - first.accepted_at
                                                     : first.accepted_at - onsets[0])
                        .c_str(),
                    first.accepted_at < onsets[0] ? "before" : "after",
                    first.setup_complete_sent_at
                        ? ms(since(*first.setup_complete_sent_at, onsets[0])).c_str()
                        : "never");
      }
      RecordProperty("uplink_ms_turn_" + std::to_string(k), static_cast<int>(uplink.as_millis()));
      RecordProperty("downlink_ms_turn_" + std::to_string(k),
                     static_cast<int>(downlink.as_millis()));
      EXPECT_LT(uplink, 5_s);
      EXPECT_LT(downlink, 2_s);
    }
  }
  // The paid key is in use: its tokens cost money, at the compiled-in prices.
  EXPECT_TRUE(counted(snapshot.usage.session));
  EXPECT_GT(snapshot.usage.session.cost_usd_micros, 0u);
  if (peer_) {
    const auto prices = store::read_pricing(store::embedded_pricing_document());
    ASSERT_TRUE(prices.has_value());
    EXPECT_EQ(snapshot.usage.session.cost_usd_micros,
              (prompt * prices->input_price + response * prices->output_price) / 1'000'000);
  }

  // ---- usage.json, written by the deferred writer once translation went off ----
  store::UsageFile usage_file(w_.data.path);
  std::optional<core::UsagePeriods> saved;
  EXPECT_TRUE(world::eventually(*w_.clock, 5_s, [&] {
    auto loaded = usage_file.load();
    if (loaded && *loaded && counted((*loaded)->today)) saved = **loaded;
    return saved.has_value();
  })) << "usage.json does not hold the day's totals";
  if (saved) {
    EXPECT_TRUE(counted(saved->month));
    EXPECT_EQ(saved->today.cost_usd_micros, engine.snapshot().usage.today.cost_usd_micros);
  }

  // ---- the stop ----
  start.engine.reset();  // Shutdown, then the join of "quorel-engine"
  for (const auto name : world::kStartThreads) {
    EXPECT_TRUE(world::thread_ended(*w_.clock, name))
        << name << " still runs after the engine's release";
  }
  EXPECT_TRUE(events.wait_closed(5_s)) << "the event channel stayed open";
  for (const auto& e : events.entries()) {
    if (const auto* error = e.event.get_if<EngineEvent::Error>()) {
      ADD_FAILURE() << "engine error " << core::error_code_name(error->code) << " at " << ms(e.at);
    }
  }
  EXPECT_EQ(start.snapshot->clone().dropped_events, 0u);
  start.runtime.reset();  // its shutdown ends the workers
  EXPECT_TRUE(world::thread_ended(*w_.clock, "quorel-client"));
}

}  // namespace
}  // namespace quorel::desktop::e2e
