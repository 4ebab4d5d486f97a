#pragma once
// A scriptable live connector and its sessions. The test plays the session's task (ready, audio,
// go-away, usage, end) and reads back what the engine side did (sent chunks, ends of stream,
// closes, releases). The handles answer like real ones: NotReady before ready, Closed once closing
// or ended, and a forced refusal (Full) when the test asks for it. `Ended` is queued exactly once
// and nothing after it.
//
// Single-threaded: the test and the code under test call everything from one thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/core/services/live.hpp"

namespace quorel::testing {

class FakeLiveSession {
 public:
  FakeLiveSession(core::SessionRequest request, std::size_t index, bool end_on_close);

  // The task's side. Each answers whether the event was queued (nothing is after the end).
  bool ready();
  bool audio(std::vector<std::int16_t> samples);
  bool go_away(base::Duration time_left);
  // Running totals; a Usage still waiting is overwritten in place.
  bool usage(std::uint64_t prompt_tokens, std::uint64_t response_tokens);
  bool end(core::ServiceFailure failure);
  // Received audio blocks lost because the event queue was full.
  void drop_audio(std::uint64_t blocks) { dropped_audio_ += blocks; }

  // Answers. A forced refusal applies while the session would otherwise accept.
  void refuse_sends(std::optional<core::SendRefusal> refusal) { refuse_sends_ = refusal; }
  void refuse_stream_ends(std::optional<core::SendRefusal> refusal) { refuse_ends_ = refusal; }
  // When true (the default of the connector), a close ends the session with Local at once;
  // otherwise the session stays until the test ends it, or forever.
  void set_end_on_close(bool v) { end_on_close_ = v; }

  const core::SessionRequest& request() const { return request_; }
  std::size_t index() const { return index_; }
  core::SessionPhase phase() const { return phase_; }
  bool close_requested() const { return close_requested_; }
  std::size_t close_calls() const { return close_calls_; }
  const std::vector<std::vector<std::int16_t>>& sent() const { return sent_; }
  std::size_t send_attempts() const { return send_attempts_; }
  std::size_t stream_ends() const { return stream_ends_; }
  std::size_t stream_end_attempts() const { return stream_end_attempts_; }
  bool audio_released() const { return audio_released_; }
  bool events_released() const { return events_released_; }
  bool released() const { return audio_released_ && events_released_; }
  std::size_t waiting() const { return events_.size(); }
  std::size_t delivered() const { return delivered_; }
  std::size_t ended_delivered() const { return ended_delivered_; }
  // try_next calls made after the end had been delivered.
  std::size_t reads_after_end() const { return reads_after_end_; }
  std::size_t notifier_sets() const { return notifier_sets_; }

  // The handles' side (called by the fake handles).
  core::SendResult on_send(std::span<const std::int16_t> samples);
  core::SendResult on_end_stream();
  void on_close();
  std::optional<core::SessionEvent> on_try_next();
  void on_set_notifier(std::function<void()> notifier);
  std::uint64_t on_dropped() const { return dropped_audio_; }
  void on_release_audio();
  void on_release_events();

 private:
  bool push(core::SessionEvent event);
  core::SendResult check(std::optional<core::SendRefusal> forced) const;

  core::SessionRequest request_;
  std::size_t index_;
  bool end_on_close_;
  core::SessionPhase phase_ = core::SessionPhase::Connecting;
  bool close_requested_ = false;
  std::deque<core::SessionEvent> events_;
  std::function<void()> notifier_ = [] {};
  std::uint64_t dropped_audio_ = 0;
  std::optional<core::SendRefusal> refuse_sends_;
  std::optional<core::SendRefusal> refuse_ends_;

  std::size_t close_calls_ = 0;
  std::vector<std::vector<std::int16_t>> sent_;
  std::size_t send_attempts_ = 0;
  std::size_t stream_ends_ = 0;
  std::size_t stream_end_attempts_ = 0;
  bool audio_released_ = false;
  bool events_released_ = false;
  std::size_t delivered_ = 0;
  std::size_t ended_delivered_ = 0;
  std::size_t reads_after_end_ = 0;
  std::size_t notifier_sets_ = 0;
};

class FakeLiveConnector final : public core::LiveConnector {
 public:
  core::LiveSession open_live_session(const core::SessionRequest& request) override;

  std::size_t opened() const { return sessions_.size(); }
  // In the order they were opened.
  FakeLiveSession& session(std::size_t index) { return *sessions_.at(index); }
  FakeLiveSession& last() { return *sessions_.back(); }
  const std::vector<std::shared_ptr<FakeLiveSession>>& sessions() const { return sessions_; }

  // Called for each new session before `open_live_session` returns.
  std::function<void(FakeLiveSession&)> on_open;
  // What new sessions do when asked to close.
  bool end_on_close = true;

 private:
  std::vector<std::shared_ptr<FakeLiveSession>> sessions_;
};

}  // namespace quorel::testing
