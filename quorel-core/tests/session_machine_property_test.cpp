// Both directions' machines under random inputs, random session behaviour and random time steps.
// After every step: a session opens only while a place is free, at most one direction holds the
// overlap token, every fake session delivers at most one end and nothing after it, and the
// published state is the one the phase shows.
//
// Reproduce a failure with QUOREL_SESSION_SEED=<seed>; QUOREL_SESSION_SEEDS=<n> runs more seeds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "session_test_support.hpp"

namespace quorel::core::session_test {
namespace {

// Joins several lambdas into one visitor by inheriting their call operators. std::visit compiles
// only if every phase is accepted, so a new phase has to be given its state here.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// What each phase must publish, written out apart from the machine.
SessionState state_for(const SessionMachine& m) {
  using P = MachinePhase;
  // Waiting for a place and connecting publish the same state, and a block without a reason shows
  // as off.
  return std::visit(
      Overloaded{
          [](const P::Off&) { return SessionState::off(); },
          [](const P::Dormant&) { return SessionState::dormant(); },
          [](const P::Waiting&) { return SessionState::connecting(); },
          [](const P::Connecting&) { return SessionState::connecting(); },
          [](const P::Backoff&) { return SessionState::backoff(); },
          [](const LivePhase& l) {
            // A renewal under way comes first, whether or not the session is streaming.
            if (l.renewal_opened_at) return SessionState::renewing();
            return l.streaming ? SessionState::streaming() : SessionState::idle();
          },
          [&m](const P::Blocked&) {
            return m.block_reason() ? SessionState::blocked(*m.block_reason()) : SessionState::off();
          },
      },
      m.phase());
}

struct Side {
  Side(std::shared_ptr<FakeClock> clock, std::shared_ptr<OverlapToken> token, std::string n)
      : d(std::move(clock), std::move(token)), name(std::move(n)) {}
  Direction d;
  std::string name;
};

// Drives both directions from one generator, so a seed replays the same scenario. The sides share
// a clock and an overlap token, which is what makes them compete for the second place.
class Scenario {
 public:
  // The callbacks set here keep the address of this object and of the side, so a Scenario must
  // stay where it was built.
  explicit Scenario(std::uint64_t seed) : rng_(seed) {
    for (Side* s : {&a_, &b_}) watch(*s);
  }

  // Empty when every invariant held; otherwise what broke first.
  std::string run(int steps) {
    // Each step moves time, lets one to three actions happen, runs the engine tick and only then
    // checks, since the machines may be behind their sessions until they are pumped.
    for (step_ = 0; step_ < steps; ++step_) {
      advance_time();
      const int actions = uniform(1, 3);
      for (int i = 0; i < actions; ++i) act(coin() ? a_ : b_);
      engine_tick();
      if (auto broken = check(); !broken.empty()) return broken;
    }
    // Switched off, everything closes and is let go within the closing limit.
    for (Side* s : {&a_, &b_}) s->d.feed(In::Disable{});
    // 600 ticks of 10 ms give 6 s to close. Some fake sessions never end by themselves, so the
    // machine has to let go of those on its own.
    for (int i = 0; i < 600; ++i) {
      clock_->advance(10_ms);
      engine_tick();
      if (auto broken = check(); !broken.empty()) return broken;
    }
    for (Side* s : {&a_, &b_}) {
      if (s->d.state() != SessionState::off()) return fail(*s, "not off after switching off");
      for (const auto& f : s->d.connector->sessions()) {
        if (!f->released()) return fail(*s, "session " + std::to_string(f->index()) + " kept");
      }
    }
    if (token_->is_held()) return "token still held at the end";
    return {};
  }

 private:
  // Both bounds are included, which is why the callers pass a count less one for the upper bound.
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool coin() { return uniform(0, 1) == 1; }
  bool chance(int percent) { return uniform(0, 99) < percent; }

  std::string fail(const Side& s, const std::string& what) const {
    std::ostringstream o;
    o << "step " << step_ << ", " << s.name << ": " << what;
    return o.str();
  }

  void watch(Side& s) {
    // Runs at the moment of opening, because by the next check a place may be free again. One
    // session still closing fills the only place without the token, but leaves one of two with it.
    s.d.connector->on_open = [this, &s](FakeLiveSession& f) {
      const SessionMachine& m = *s.d.machine;
      const std::size_t in_use = m.closing().size() + (m.carried() ? 1 : 0);
      const std::size_t places = m.holds_overlap_token() ? 2 : 1;
      // A callback cannot end the run, so the first violation is stored for check() and later ones
      // do not overwrite it.
      if (in_use >= places && open_violation_.empty()) {
        open_violation_ = fail(s, "opened with " + std::to_string(in_use) + " in use and " +
                                      std::to_string(places) + " places");
      }
      const int behaviour = uniform(0, 9);
      f.set_end_on_close(behaviour < 7);  // else it ends when the script says so, or never
    };
  }

  // Mixes scales so that short and long timers both get hit: mostly 10 to 200 ms on the 10 ms
  // grid, then up to 3 s, up to 15 s, and rarely 30 to 400 s in one jump.
  void advance_time() {
    const int r = uniform(0, 99);
    Duration d;
    if (r < 60) {
      d = Duration::from_millis(10 * static_cast<std::uint64_t>(uniform(1, 20)));
    } else if (r < 85) {
      d = Duration::from_millis(static_cast<std::uint64_t>(uniform(200, 3000)));
    } else if (r < 97) {
      d = Duration::from_millis(static_cast<std::uint64_t>(uniform(3000, 15000)));
    } else {
      d = Duration::from_secs(static_cast<std::uint64_t>(uniform(30, 400)));
    }
    clock_->advance(d);
  }

  // A session of this side that has not ended, the newest ones more often.
  FakeLiveSession* live_session(Side& s) {
    std::vector<FakeLiveSession*> open;
    for (const auto& f : s.d.connector->sessions()) {
      if (f->phase() != SessionPhase::Ended) open.push_back(f.get());
    }
    if (open.empty()) return nullptr;
    const int n = static_cast<int>(open.size());
    // The newest is picked outright 60 times in 100; otherwise the draw is over all the open ones,
    // the newest included.
    return open[static_cast<std::size_t>(chance(60) ? n - 1 : uniform(0, n - 1))];
  }

  void script(FakeLiveSession& f) {
    const int r = uniform(0, 99);
    if (r < 30) {
      f.ready();
    } else if (r < 60) {
      const auto n = static_cast<std::size_t>(uniform(1, 4800));
      f.audio(coin() ? loud(n, static_cast<std::int16_t>(uniform(33, 20000))) : quiet(n));
    } else if (r < 70) {
      f.go_away(Duration::from_millis(static_cast<std::uint64_t>(uniform(0, 120'000))));
    } else if (r < 76) {
      // Usage is reported as running totals, so they are kept per session and only grow.
      auto& [prompt, response] = usage_[&f];
      prompt += static_cast<std::uint64_t>(uniform(0, 50));
      response += static_cast<std::uint64_t>(uniform(0, 50));
      f.usage(prompt, response);
    } else if (r < 86) {
      // Mostly the failures that keep the direction going.
      const bool soft = chance(70);
      static const ServiceFailure kSoft[] = {ServiceFailure::Inactivity, ServiceFailure::Deadline,
                                             ServiceFailure::Network, ServiceFailure::Local,
                                             ServiceFailure::Protocol};
      f.end(soft ? kSoft[uniform(0, 4)]
                 : static_cast<ServiceFailure>(uniform(0, static_cast<int>(kServiceFailureCount) - 1)));
    } else if (r < 90) {
      f.drop_audio(static_cast<std::uint64_t>(uniform(1, 3)));
    } else if (r < 95) {
      // Half of the time this lifts an earlier refusal, so a session does not stay refusing for
      // good.
      f.refuse_sends(coin() ? std::optional{SendRefusal::Full} : std::nullopt);
    } else {
      f.refuse_stream_ends(coin() ? std::optional{SendRefusal::Full} : std::nullopt);
    }
  }

  SessionRequest random_request() {
    static const char* const kLanguages[] = {"fr", "de", "es"};
    SessionRequest r{kLanguages[uniform(0, 2)], std::nullopt};
    if (coin()) r.voice = "Kore";
    return r;
  }

  // 40 in 100 actions go to a session's behaviour, the others to the machine's inputs and
  // settings. If no session is open, the first kind does nothing.
  void act(Side& s) {
    SessionMachine& m = *s.d.machine;
    const int r = uniform(0, 99);
    if (r < 40) {
      if (FakeLiveSession* f = live_session(s)) script(*f);
    } else if (r < 49) {
      m.feed(In::SpeechStarted{});
    } else if (r < 57) {
      m.feed(In::SpeechEnded{});
    } else if (r < 64) {
      m.feed(In::Enable{});
    } else if (r < 66) {
      m.feed(In::Disable{});
    } else if (r < 70) {
      // This input makes sense only while the first audio window is open and audio is being sent,
      // so it is held to that condition.
      if (m.first_audio_window_open() && m.send_target().mode == SendMode::Send) {
        m.feed(In::SendQueueDrained{});
      }
    } else if (r < 72) {
      m.feed(In::Block{static_cast<BlockReason>(uniform(0, kBlockReasonCount - 1))});
    } else if (r < 73) {
      m.block_quietly(static_cast<BlockReason>(uniform(0, kBlockReasonCount - 1)));
    } else if (r < 79) {
      m.feed(In::Unblock{});
    } else if (r < 80) {
      m.feed(In::QuotaRetryReset{});
    } else if (r < 85) {
      m.set_request(random_request());
    } else if (r < 88) {
      m.set_continuous(coin());
    } else if (r < 99) {
      // The sender can be null, in which case nothing is sent.
      if (AudioSender* sender = m.sender()) sender->send_audio(loud(1600));
    } else {
      // Replaces the machine in the middle of its life. The new one receives the old one and
      // shares its connector, clock and token, so the invariants must hold across the change as
      // well.
      s.d.machine = std::make_unique<SessionMachine>(
          random_request(), SessionServices{s.d.connector, clock_, token_}, SessionTimings{},
          std::move(s.d.machine));
    }
  }

  // Pumps each side and passes a quota block on to the other, which is pumped again if it took the
  // block, so both have settled before check() looks.
  void engine_tick() {
    for (auto [d, o] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
      d->d.pump();
      if (propagate_quota(*d->d.machine, *o->d.machine)) o->d.pump();
    }
    // The checks read only state, so the outputs are dropped rather than left to pile up.
    for (Side* s : {&a_, &b_}) s->d.out.clear();
  }

  std::string check() {
    if (!open_violation_.empty()) return open_violation_;
    const bool a_holds = a_.d.machine->holds_overlap_token();
    const bool b_holds = b_.d.machine->holds_overlap_token();
    if (a_holds && b_holds) return "both directions hold the overlap token";
    // Catches a token that was not given back as well as a holder the token does not know of.
    if (token_->is_held() != (a_holds || b_holds)) return "token flag and holders disagree";
    for (const Side* s : {&a_, &b_}) {
      const SessionMachine& m = *s->d.machine;
      if (m.published_state() != state_for(m)) {
        return fail(*s, "published state " + std::to_string(m.published_state().byte()) +
                            ", phase shows " + std::to_string(state_for(m).byte()));
      }
      if (m.overlap() == OverlapState::Held && !m.holds_overlap_token()) {
        return fail(*s, "counts two places without the token");
      }
      // Sessions already asked to close do not count as running; two that are both still wanted
      // need the token.
      std::size_t running = 0;
      for (const auto& e : m.sessions()) running += e.close_requested ? 0 : 1;
      if (running >= 2 && !m.holds_overlap_token()) {
        return fail(*s, std::to_string(running) + " sessions run without the token");
      }
      for (const auto& f : s->d.connector->sessions()) {
        const std::string which = "session " + std::to_string(f->index());
        if (f->ended_delivered() > 1) return fail(*s, which + " delivered two ends");
        if (f->reads_after_end() > 0) return fail(*s, which + " was read after its end");
        // Once the end has been delivered, the machine must have released the session and nothing
        // may be left waiting in it.
        if (f->ended_delivered() == 1 && (!f->released() || f->waiting() != 0)) {
          return fail(*s, which + " kept after its end");
        }
      }
    }
    return {};
  }

  std::mt19937_64 rng_;
  // Clock and token must be declared before the two sides: members are initialised in the order of
  // declaration, and the sides copy both pointers.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<OverlapToken> token_ = std::make_shared<OverlapToken>();
  Side a_{clock_, token_, "outbound"};
  Side b_{clock_, token_, "inbound"};
  std::map<const FakeLiveSession*, std::pair<std::uint64_t, std::uint64_t>> usage_;
  std::string open_violation_;
  int step_ = 0;
};

// A single seed takes precedence over a count; without either variable the seeds are 1 to 150. A
// value that is not a number makes std::stoull throw.
std::vector<std::uint64_t> seeds() {
  if (const char* one = std::getenv("QUOREL_SESSION_SEED")) return {std::stoull(one)};
  std::uint64_t count = 150;
  if (const char* n = std::getenv("QUOREL_SESSION_SEEDS")) count = std::stoull(n);
  std::vector<std::uint64_t> r;
  for (std::uint64_t i = 1; i <= count; ++i) r.push_back(i);
  return r;
}

TEST(SessionMachineProperty, RandomInputsKeepTheInvariants) {
  for (const std::uint64_t seed : seeds()) {
    Scenario scenario(seed);
    const std::string broken = scenario.run(400);
    if (!broken.empty()) {
      // Names the seed to replay and stops at the first one that fails.
      ADD_FAILURE() << "seed " << seed << " (QUOREL_SESSION_SEED=" << seed << "): " << broken;
      return;
    }
  }
}

}  // namespace
}  // namespace quorel::core::session_test
