#pragma once
// The Engine record: everything live, owned by the thread "quorel-engine". Nothing else touches it;
// other threads reach it through EngineCommand records, the SharedSnapshot and EngineEvent records.
//
// Every operation runs on the engine thread. A command or a tick queues events and replies; the
// publish that follows hands them out after the snapshot, so whoever receives a reply already finds
// the command's effects in the SharedSnapshot and on the event channel.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "quorel/base/channel.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/engine/app_volume.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/config.hpp"
#include "quorel/core/engine/device_streams.hpp"
#include "quorel/core/engine/event_forwarder.hpp"
#include "quorel/core/engine/events.hpp"
#include "quorel/core/engine/session_machine.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/core/metrics/envelope_trace.hpp"
#include "quorel/core/metrics/usage_meter.hpp"
#include "quorel/core/pipeline/downlink.hpp"
#include "quorel/core/pipeline/recording_tap.hpp"
#include "quorel/core/pipeline/uplink.hpp"
#include "quorel/core/pipeline/whole_sentence.hpp"

namespace quorel::core {

// The counters of a run's playback summary, as the direction's status keeps them.
struct PlaybackCounters {
  std::uint64_t gaps = 0;
  std::uint64_t gap_ms = 0;
  std::uint64_t end_stream_requests = 0;
  std::uint64_t end_stream_cut_ins = 0;

  friend bool operator==(const PlaybackCounters&, const PlaybackCounters&) = default;
};

// One translation direction: its status, usage and counters, its audio pipeline and streams, and
// its session machine.
struct DirectionBlock {
  DirectionBlock(Direction d, const EngineTimings& timings);

  Direction direction;
  bool wanted = false;          // active: the mode's assembly and the translation switch want it
  bool continuous = false;      // the uplink runs continuously (inbound, listen mode only)
  bool told_speaking = false;   // the speech state the session machine was last told

  DirectionStatus status;
  bool changed = false;       // published at the next status step
  bool slow_changed = false;  // published at most once a second
  std::optional<ErrorCode> device_error;  // the last device error (10-15), kept over later ones

  UsageTotals usage;  // running tokens and sent audio of this direction; no cost here
  bool usage_changed = false;
  PlaybackCounters counters;  // kept current by the status evaluation
  PlaybackCounters run_baseline;  // `counters` when translation was switched on
  base::Duration stalled;          // output stall duration, kept by the status evaluation
  base::Duration longest_backlog;  // since translation was switched on

  Downlink downlink;
  EnvelopeTrace envelope;
  SentenceConfig sentence_config;
  std::unique_ptr<WholeSentence> sentence;  // outbound only: by sentence or on request
  base::Duration recording_limit;
  std::optional<RecordingTap> recording;  // outbound only, while a recording runs
  std::unique_ptr<SessionMachine> machine;  // none without a language pair
  DirectionStreams streams;
  Uplink uplink;  // with the latency, quality and untranslated measures
};

// The run's figures from the direction's counters; a millisecond value that does not fit is the
// largest u64.
EngineEvent::PlaybackSummary playback_summary(const DirectionBlock& b);

class Engine final : private UplinkHost {
 public:
  // Builds the engine from its services; never fails: a load that fails becomes an Error event and
  // a default. The events wait in the engine until the first publish.
  Engine(EngineConfig config, const EngineTimings& timings);
  // Hands saved application volumes back first.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The worker loop; returns once the engine stopped or every command sender is gone.
  void run(base::Receiver<EngineCommand>& commands, SharedSnapshot& shared, EventForwarder& events);

  // Performs one command, then the status step; a stopped engine only releases it.
  void handle_command(EngineCommand command);
  // Swaps the snapshot in when it changed, hands out the queued events, then the replies.
  void publish(SharedSnapshot& shared, EventForwarder& events);
  // One 10 ms step.
  void tick();
  bool stopped() const { return stopped_; }

  void queue_event(EngineEvent event) { pending_events_.push_back(std::move(event)); }
  void queue_error(std::optional<Direction> direction, ErrorCode code) {
    queue_event(EngineEvent::Error{direction, code});
  }
  void queue_reply(ByteReply reply, std::uint8_t byte) {
    pending_replies_.push_back({std::move(reply), byte});
  }

  // The engine's own, live record (not the published copy).
  const EngineSnapshot& snapshot() const { return snapshot_; }
  const std::deque<EngineEvent>& pending_events() const { return pending_events_; }
  std::uint64_t status_steps() const { return status_steps_; }
  float original_gain() const { return original_gain_; }
  const SessionMachine* session_machine(Direction d) const {
    return (d == Direction::Outbound ? outbound_ : inbound_).machine.get();
  }

 private:
  friend struct EngineProbe;  // tests reach the live directions through it

  struct PendingReply {
    ByteReply reply;
    std::uint8_t byte;
  };

  DirectionBlock& block(Direction d) { return d == Direction::Outbound ? outbound_ : inbound_; }
  const DirectionBlock& block(Direction d) const {
    return d == Direction::Outbound ? outbound_ : inbound_;
  }
  EngineMode mode() const { return snapshot_.mode; }
  const Settings& settings() const { return snapshot_.settings; }
  void mark_dirty() { snapshot_dirty_ = true; }
  void deliver_replies();

  // ---- dispatch: one handler per command kind, in tag order ----
  void on(EngineCommand::SetTranslationEnabled& c);
  void on(EngineCommand::ToggleTranslation& c);
  void on(EngineCommand::SetCallScope& c);
  void on(EngineCommand::SetLanguages& c);
  void on(EngineCommand::SetVoice& c);
  void on(EngineCommand::SelectMicrophone& c);
  void on(EngineCommand::SelectHeadphones& c);
  void on(EngineCommand::SelectCallApp& c);
  void on(EngineCommand::SelectListenApp& c);
  void on(EngineCommand::SetOriginalVolume& c);
  void on(EngineCommand::SetDailyCap& c);
  void on(EngineCommand::SetMonthlyCap& c);
  void on(EngineCommand::SetStopAtCap& c);
  void on(EngineCommand::SetNotifySpending& c);
  void on(EngineCommand::SetCheckUpdates& c);
  void on(EngineCommand::DismissUsageReset& c);
  void on(EngineCommand::SetStartMode& c);
  void on(EngineCommand::SetToggleShortcut& c);
  void on(EngineCommand::SetCurrency& c);
  void on(EngineCommand::SetUiLanguage& c);
  void on(EngineCommand::SetPillVisible& c);
  void on(EngineCommand::SetFavoriteLanguages& c);
  void on(EngineCommand::SetFavoriteVoices& c);
  void on(EngineCommand::SetCloseAction& c);
  void on(EngineCommand::SetBubbleStyle& c);
  void on(EngineCommand::SetSpeakerMode& c);
  void on(EngineCommand::SetTranslationVolume& c);
  void on(EngineCommand::SetHearOwnTranslation& c);
  void on(EngineCommand::SetTheme& c);
  void on(EngineCommand::SetOnboardingDone& c);
  void on(EngineCommand::SetConsentAccepted& c);
  void on(EngineCommand::PutApiKey& c);
  void on(EngineCommand::StoreApiKey& c);
  void on(EngineCommand::ClearApiKey& c);
  void on(EngineCommand::SelectApiKey& c);
  void on(EngineCommand::SetLevelsSubscribed& c);
  void on(EngineCommand::SetMode& c);
  void on(EngineCommand::FinishTryVoice& c);
  void on(EngineCommand::SetSpeakOutput& c);
  void on(EngineCommand::SetSpeakPlayback& c);
  void on(EngineCommand::SetSpeakEchoGuard& c);
  void on(EngineCommand::SetRecordingFolder& c);
  void on(EngineCommand::TakeRecording& c);
  void on(EngineCommand::DiscardRecording& c);
  void on(EngineCommand::RecordingSaved& c);
  void on(EngineCommand::SetRecordingSaving& c);
  void on(EngineCommand::Shutdown& c);

  // ---- settings changes and the mode's assembly (settings_commands.cpp) ----
  // Copies the record, lets `change` set the field, and when that changed anything: saves, stores,
  // refreshes the assembly and announces. Answers whether the record changed.
  bool apply_settings_change(const std::function<void(Settings&)>& change);
  template <class T>
  bool set_setting(T Settings::*field, std::type_identity_t<T> value) {
    return apply_settings_change([&](Settings& s) { s.*field = std::move(value); });
  }
  // Refuses (with locked_while_live) a change of the application or speak output in use.
  bool live_locked(EngineMode uses, bool unchanged);
  void refresh_assembly();
  void apply_assembly();
  void rebuild_directions();
  void release_app_volumes();
  // The outbound own-sound mute: the voice part's original, pass without a voice part.
  void reapply_own_sound();
  void speak_reapply();
  void set_direction_wanted(Direction d, bool wanted);
  void set_continuous_mode(bool continuous);
  void set_sentence_player(std::optional<SentenceKind> kind);
  void close_recording_tap();

  // ---- API keys (keys.cpp) ----
  void use_key_slot(KeySlot slot, bool persist);
  std::uint8_t store_api_key(KeySlot slot, const base::SecretBytes& key);
  void clear_api_key(KeySlot slot);
  std::uint8_t select_api_key(KeySlot slot);
  void restart_for_key();
  bool key_change_busy() const;
  bool slot_present(KeySlot slot) const;
  void set_slot_presence(KeySlot slot, bool present);
  void announce_key_state();

  // ---- translation control and the status step (translation_control.cpp) ----
  void toggle_translation(bool wanted);
  void set_translation_enabled(bool enabled);
  void update_translation_volume();
  // Empties the machine's output queue into the direction's status, the events and the taker of
  // its audio (the sentence player, else a running recording, else the downlink).
  void dispatch_outputs(Direction d);
  // DirectionStatus::set_state: a state set from outside the machine.
  void set_direction_state(Direction d, SessionState state);
  void status_step(base::Instant now);
  // Reads usage.json again; true when it gave a record.
  bool retry_saved_usage(base::Instant now);
  void spending_stop();
  void reset_status_pacing();

  // ---- modes and the voice trial (modes.cpp) ----
  void set_mode(EngineMode mode);
  void finish_try_voice();
  void end_trial_by_tick();
  void end_trial_on_outcome();

  // ---- usage periods and caps (usage.cpp) ----
  void start_usage(std::optional<UsagePeriods> stored, LocalDate today);
  void take_usage_totals();
  void clear_session_usage();
  bool roll_usage_to(LocalDate today);
  void merge_saved_usage(UsagePeriods stored);
  UsageView usage_view() const;
  void spending_check();
  bool usage_unsaved() const;
  void mark_usage_saved();
  void cap_changed(SpendingPeriod period);
  void dismiss_usage_reset();
  bool budget_reached() const;

  // ---- devices, streams and application volume (devices.cpp) ----
  void install_change_listeners();
  void maybe_refresh_devices();
  bool devices_incomplete() const;
  void refresh_devices();
  void check_streams(Direction d);
  void release_streams(Direction d);
  void clear_render_error(Direction d);
  bool voice_output_resolves_to_cable(const Assembly& assembly) const;
  bool direction_has_stream(Direction d) const;
  // Where the outbound direction's translation goes: nowhere, into memory, or a render device
  // (none when it is missing, with the code that reports it).
  struct VoiceTarget {
    enum class Kind : std::uint8_t { None, Memory, Render } kind = Kind::None;
    std::optional<std::string> render_id;
    ErrorCode missing = ErrorCode::DeviceNotFound;
  };
  VoiceTarget voice_target(const Assembly& assembly) const;
  void open_streams(Direction d, const std::optional<CaptureSource>& source,
                    const std::optional<std::string>& render_id, ErrorCode missing_render);
  void open_capture_only(Direction d, const std::optional<CaptureSource>& source);
  bool open_capture(Direction d, const std::optional<CaptureSource>& source);
  void report_stream_code(Direction d, ErrorCode code);
  void clear_device_problem(Direction d);
  void prime_render(Direction d);
  AppVolumeServices app_volume_services() const {
    return {*config_.app_volume, *config_.volume_journal};
  }
  std::optional<ErrorCode> restore_volume_journal();
  std::optional<ErrorCode> restore_lowered_app_volumes();
  void app_volume_step();
  void release_app_volumes_on_drop();

  // ---- the uplink (uplink.cpp) ----
  void uplink_step(Direction d);
  bool uplink_speaking(Direction d) const;
  bool played_loud_last_tick(Direction d) const;
  PeakPair take_level_peaks(Direction d);
  void reset_app_gain_compensation(Direction d);
  // The last frame of a sentence that stops playing, through the direction's output path.
  void write_playback_frame(Direction d, std::span<const float, kFrameSamples> frame);

  // ---- latency, connection quality and untranslated speech (quality.cpp) ----
  void reset_latency_and_untranslated(Direction d);
  void set_latency_mark(Direction d, base::Instant at);
  void latency_speech_started(Direction d, base::Instant at);
  void quality_session_state(Direction d, SessionState state);
  void quality_count_failure(Direction d);
  void quality_session_failed(Direction d, ServiceFailure failure);
  void untranslated_translation(Direction d, bool loud);

  // ---- directions: session machines and pipelines (directions.cpp) ----
  // Gives the direction a machine for the current languages: a new one (adopting the sessions of
  // `taken`) or the existing one with the new request.
  void ensure_session_machine(Direction d, std::optional<BlockReason> block = std::nullopt,
                              std::unique_ptr<SessionMachine> taken = nullptr);
  void install_session_machine(Direction d, std::unique_ptr<SessionMachine> machine,
                               std::optional<BlockReason> block);
  std::unique_ptr<SessionMachine> take_session_machine(Direction d);
  // Takes the machine out and gives the direction a new one that adopts its sessions.
  void restart_direction(Direction d, std::optional<BlockReason> block);
  // Pumps the machine, counts the silence it sent and dispatches its outputs.
  void pump_machine(Direction d) override;
  // As pump_machine, then publishes the state the machine's phase gives.
  void run_machine(Direction d);
  void tell_speech_started(Direction d, base::Instant at) override;
  MicClosing mic_closing(Direction d) const override;
  void stop_direction(Direction d);
  void direction_step(Direction d);
  bool direction_heard_activity(Direction d) const;
  bool recording_full() const;

  // ---- construction, tick and shutdown (engine.cpp) ----
  void idle_stop_step();
  void shutdown();

  EngineConfig config_;
  EngineTimings timings_;
  base::Instant now_;         // the time of the command or tick being handled
  base::Instant started_at_;  // the start of the usage periods and the engine

  EngineSnapshot snapshot_;     // the live record: its settings are the engine's settings
  bool snapshot_dirty_ = true;  // so the first publish copies it
  std::deque<EngineEvent> pending_events_;
  std::vector<PendingReply> pending_replies_;

  bool stopped_ = false;
  bool levels_subscribed_ = false;
  bool recording_saving_ = false;
  TrialOutcome last_trial_outcome_ = TrialOutcome::None;
  RecordingRef finished_recording_;
  float original_gain_ = 0.25f;  // applied to the ducked application while its translation plays

  Assembly assembly_;

  base::OptInstant enabled_since_;  // set while translation is switched on
  bool usage_dirty_ = false;
  bool usage_flush_ = false;  // take and save the usage at the next status step
  bool usage_save_failing_ = false;
  bool status_dirty_ = false;  // slow status changes wait for their once-a-second publication
  bool budget_seen_ = false;   // the spending cap was found reached at the previous step
  base::OptInstant usage_announced_at_;
  base::OptInstant calendar_read_at_;
  base::OptInstant usage_load_tried_at_;
  base::OptInstant usage_saved_at_;
  base::OptInstant status_published_at_;
  base::OptInstant levels_at_;
  base::OptInstant envelope_at_;
  std::uint64_t announced_elapsed_secs_ = 0;
  base::OptInstant idle_since_;

  std::shared_ptr<std::atomic<bool>> devices_changed_;
  base::OptInstant last_device_refresh_;

  // Unknown (none) while the store could not tell.
  std::optional<bool> free_present_;
  std::optional<bool> paid_present_;
  KeySlot key_in_use_ = KeySlot::Free;
  bool key_in_use_present_ = false;

  UsageMeter usage_{PriceTable{}, UsagePeriods{}};
  AppVolumeState app_volume_;

  std::shared_ptr<OverlapToken> overlap_token_ = std::make_shared<OverlapToken>();
  DirectionBlock outbound_;
  DirectionBlock inbound_;

  std::uint64_t status_steps_ = 0;
};

// The original-sound gain for a volume setting: at least 5 %, at most 1.
float original_gain_for(std::uint8_t percent);

// The route plan of a mode under the given settings.
Assembly build_assembly(EngineMode mode, const Settings& settings);

// A favourite list as it is stored: duplicates dropped (the first spelling kept), at most 50.
std::vector<std::string> prepare_favorites(std::vector<std::string> items, bool ignore_ascii_case);
inline constexpr std::size_t kMaxFavorites = 50;

}  // namespace quorel::core
