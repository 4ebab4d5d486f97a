/*
 * Builds the engine from its stored settings, keys and usage, then lets a worker loop drive it.
 * run wraps the engine in an adapter through which the loop calls handle_command, tick and
 * publish. Commands and ticks change the snapshot and queue events and replies; publish hands
 * these out, the snapshot first and the replies last. now_ is the time shared by the steps of one
 * tick, so it is read before they run. Once shutdown has set stopped_, ticks do nothing.
 */
#include "quorel/core/engine/engine.hpp"

#include <algorithm>

#include "quorel/core/engine/loop.hpp"

namespace quorel::core {

namespace {

using namespace base::literals;

// Call leaves through the final return, so a value outside the enum also starts in Call mode.
EngineMode mode_for_start(StartMode start) {
  switch (start) {
    case StartMode::Listen:
      return EngineMode::Listen;
    case StartMode::Speak:
      return EngineMode::Speak;
    case StartMode::Call:
      break;
  }
  return EngineMode::Call;
}

// Prices are held as whole millionths and shown as units: 2500000 becomes 2.5.
PricingView pricing_view(const PriceTable& table) {
  return {table.retrieved, static_cast<double>(table.input_price) / 1e6,
          static_cast<double>(table.output_price) / 1e6, table.free_input_tokens_per_minute};
}

// Drives the worker loop on one engine with its snapshot cell and event channel.
class EngineLoop final : public LoopBody {
 public:
  EngineLoop(Engine& engine, SharedSnapshot& shared, EventForwarder& events)
      : engine_(engine), shared_(shared), events_(events) {}
  void handle_command(EngineCommand command) override {
    engine_.handle_command(std::move(command));
  }
  void publish() override { engine_.publish(shared_, events_); }
  void tick() override { engine_.tick(); }
  bool stopped() const override { return engine_.stopped(); }

 private:
  // These references own nothing. run creates the adapter on its stack, so all three outlive it.
  Engine& engine_;
  SharedSnapshot& shared_;
  EventForwarder& events_;
};

}  // namespace

// Maps 0 to 0.05, 40 to 0.4 and 150 to 1.0. The floor is repeated here because the constructor
// passes the percentage from the settings file, which did not go through the SetOriginalVolume
// handler.
float original_gain_for(std::uint8_t percent) {
  return std::min(static_cast<float>(std::max<std::uint8_t>(percent, 5)) / 100.0f, 1.0f);
}

EngineTimings default_engine_timings() {
  using base::Duration;
  // Designated initializers must follow the order in which EngineTimings declares its fields. Some
  // values depend on each other: renew_after comes 180 s before session_deadline, and
  // idle_after_speech is shorter than its hard counterpart.
  return EngineTimings{
      .speech_hold = 2_s,
      .reply_gap = 2_s,
      .idle_after_speech = 4_s,
      .idle_hard_after_speech = 20_s,
      .continuous_window = 30_s,
      .continuous_idle_stop = 300_s,
      .idle_disconnect = 90_s,
      .idle_stop_after = 600_s,
      .session_ready_timeout = 10_s,
      .connect_silence = 3_s,
      .renew_after = 3300_s,
      .session_deadline = 3480_s,
      .switch_pause = 300_ms,
      .switch_urgent_margin = 10_s,
      .drain_quiet_min = 2_s,
      .drain_quiet_short = 1500_ms,
      .drain_quiet = 3_s,
      .drain_max = 10_s,
      .drain_deadline_margin = 2_s,
      .held_audio_max = 30_s,
      .request_debounce = 400_ms,
      .closing_forget = 5_s,
      .first_audio_window = 3_s,
      .quota_retry = 60_s,
      .latency_limit = 4_s,
      .backlog_limit = 4_s,
      .backlog_for = 3_s,
      .backlog_hold = 5_s,
      .failure_window = 120_s,
      .quality_hold = 15_s,
      .queue_limit = 10,
      .slow_latencies_needed = 2,
      .streaks_for_weak = 3,
      .failures_for_unavailable = 2,
      .recording_max = 3600_s,
      .backoff_base = 500_ms,
      .backoff_cap = 30_s,
      .uplink_rate = 4,
      .audible_threshold = 32,
  };
}

// Failures while loading are queued as errors and construction goes on, so they reach the listener
// with the first publish. Later steps rely on earlier ones, so the order matters.
Engine::Engine(EngineConfig config, const EngineTimings& timings)
    : config_(std::move(config)),
      timings_(timings),
      devices_changed_(std::make_shared<std::atomic<bool>>(true)),
      outbound_(Direction::Outbound, timings),
      inbound_(Direction::Inbound, timings) {
  // Settings: a file that cannot be read is reported and left alone; the defaults run.
  Settings settings;
  bool settings_usable = true;  // read, or no file: the key choice may then save
  if (auto loaded = config_.settings_file->load()) {
    if (*loaded) settings = std::move(**loaded);
  } else {
    queue_error(std::nullopt, loaded.error());
    settings_usable = false;
  }

  // Key presence: a slot whose query failed stays unknown; one failing store is one Error.
  if (auto free = config_.credentials->has_key(KeySlot::Free)) {
    free_present_ = *free;
  } else {
    queue_error(std::nullopt, free.error());
  }
  if (auto paid = config_.credentials->has_key(KeySlot::Paid)) {
    paid_present_ = *paid;
  } else if (free_present_.has_value()) {
    queue_error(std::nullopt, paid.error());
  }
  config_.key_cell->store(settings.active_key);

  install_change_listeners();

  std::optional<UsagePeriods> stored_usage;
  SavedUsage saved_usage = SavedUsage::Read;
  if (auto usage = config_.usage_store->load()) {
    stored_usage = std::move(*usage);
  } else {
    queue_error(std::nullopt, usage.error());
    // Only content reported as invalid counts as a reset. Any other failure is Unread, and the
    // time of this attempt is then noted below, once now_ is set.
    saved_usage = usage.error() == ErrorCode::UsageInvalid ? SavedUsage::Reset : SavedUsage::Unread;
  }
  snapshot_.pricing = pricing_view(config_.pricing);
  start_usage(std::move(stored_usage), config_.calendar->today());
  // The counts read from the file show from the first publish, before anything is counted anew.
  snapshot_.usage = usage_view();
  started_at_ = now_ = config_.clock->elapsed();
  if (saved_usage == SavedUsage::Unread) usage_load_tried_at_ = now_;

  snapshot_.mode = mode_for_start(settings.start_mode);
  snapshot_.saved_usage = saved_usage;
  key_in_use_ = settings.active_key;
  key_in_use_present_ = slot_present(key_in_use_);
  snapshot_.api_keys = {slot_present(KeySlot::Free), slot_present(KeySlot::Paid), key_in_use_};
  snapshot_.api_key_present = key_in_use_present_;
  snapshot_.translation_enabled = false;
  original_gain_ = original_gain_for(settings.original_volume_percent);
  inbound_.downlink.set_translation_volume(settings.translation_volume_percent);
  // The local settings are empty after this move, so everything above reads them first. The
  // assembly and the machines below need them in the snapshot.
  snapshot_.settings = std::move(settings);

  refresh_assembly();
  reapply_own_sound();

  // Start on the slot that holds a key when the chosen one is known to be empty.
  const KeySlot other = other_slot(key_in_use_);
  const auto presence = [&](KeySlot s) {
    return s == KeySlot::Free ? free_present_ : paid_present_;
  };
  // Presence is optional, and an unknown slot equals neither true nor false. With Free chosen,
  // known empty and Paid known present, the engine switches to Paid; if the query for either slot
  // failed, it stays on Free.
  if (presence(key_in_use_) == false && presence(other) == true)
    use_key_slot(other, settings_usable);

  if (auto failed = restore_volume_journal()) queue_error(std::nullopt, *failed);

  // Comes after the settings and the key choice are in place. Without chosen languages both calls
  // return and no machine exists yet.
  ensure_session_machine(Direction::Outbound);
  ensure_session_machine(Direction::Inbound);

  now_ = config_.clock->elapsed();
  // Cleared before the refresh, not after it, so a change signalled while devices are being read
  // is still seen by the next tick.
  devices_changed_->store(false);
  last_device_refresh_ = now_;
  refresh_devices();
  status_step(now_);
}

// Covers an engine that is destroyed without a Shutdown command, so other apps do not keep a
// changed volume.
Engine::~Engine() { release_app_volumes_on_drop(); }

void Engine::run(base::Receiver<EngineCommand>& commands, SharedSnapshot& shared,
                 EventForwarder& events) {
  EngineLoop loop(*this, shared, events);
  run_engine_loop(loop, commands, *config_.clock);
}

// The order counts: the snapshot is replaced before events and replies go out, so whoever is woken
// by one of them can already read the new state.
void Engine::publish(SharedSnapshot& shared, EventForwarder& events) {
  if (snapshot_dirty_) {
    snapshot_dirty_ = false;
    EngineSnapshot copy = snapshot_.clone();  // copied before the lock is taken
    copy.dropped_events = events.dropped();
    shared.replace(std::move(copy));
  }
  events.flush();
  while (!pending_events_.empty()) {
    events.forward(std::move(pending_events_.front()));
    pending_events_.pop_front();
  }
  // Forwarding may have dropped more events since the snapshot was copied, and without a dirty
  // snapshot no count was copied at all. This brings the shared count up to date.
  if (events.take_changed()) shared.set_dropped_events(events.dropped());
  deliver_replies();
}

void Engine::deliver_replies() {
  for (auto& pending : pending_replies_) pending.reply.send(pending.byte);
  pending_replies_.clear();
}

// Both directions are stepped before the recording and idle checks, which therefore judge this
// tick's sound. The status step comes last so that it sees a stop caused by either check.
void Engine::tick() {
  if (stopped_) return;
  now_ = config_.clock->elapsed();
  check_streams(Direction::Outbound);
  check_streams(Direction::Inbound);
  maybe_refresh_devices();
  direction_step(Direction::Outbound);
  direction_step(Direction::Inbound);
  app_volume_step();
  end_trial_by_tick();
  if (recording_full()) {
    queue_error(std::nullopt, ErrorCode::RecordingFull);
    set_translation_enabled(false);
  }
  idle_stop_step();
  status_step(now_);
}

void Engine::maybe_refresh_devices() {
  constexpr base::Duration kIncompleteRetry = 1_s;
  // exchange reads and clears in one step, so a signal arriving just afterwards is kept for the
  // next tick.
  const bool flagged = devices_changed_->exchange(false);
  const bool retry_due =
      !last_device_refresh_ || since(now_, *last_device_refresh_) >= kIncompleteRetry;
  // A signalled change refreshes at once. Otherwise a refresh needs both missing devices and a
  // full second since the last one, which keeps a device that stays absent from being searched for
  // on every tick.
  if (flagged || (retry_due && devices_incomplete())) {
    last_device_refresh_ = now_;
    refresh_devices();
  }
}

void Engine::idle_stop_step() {
  // Translation being off counts as activity, which clears idle_since_, so switching on begins a
  // fresh count.
  const bool activity = !enabled_since_ || direction_heard_activity(Direction::Outbound) ||
                        direction_heard_activity(Direction::Inbound);
  if (activity) {
    idle_since_.reset();
    return;
  }
  // The first quiet tick starts the count. With the default of 600 s, silence from 100 s on stops
  // translation at 700 s; a single active tick before that starts it over.
  if (!idle_since_) idle_since_ = now_;
  if (since(now_, *idle_since_) >= timings_.idle_stop_after) {
    queue_error(std::nullopt, ErrorCode::IdleStopped);
    set_translation_enabled(false);
    idle_since_.reset();
  }
}

void Engine::shutdown() {
  // A voice trial is left first, while the machines and streams still exist; stop_direction
  // removes them below.
  if (assembly_.is_voice_trial()) set_mode(EngineMode::Call);
  set_translation_enabled(false);
  release_app_volumes();
  now_ = config_.clock->elapsed();
  stop_direction(Direction::Outbound);
  stop_direction(Direction::Inbound);
  reset_status_pacing();
  // Set last, because from here on tick and handle_command return at once.
  stopped_ = true;
}

}  // namespace quorel::core
