/*
 * Runs the simulator's own controls and its system-level calls: it fills packet queues and padding
 * scripts, hands back what was rendered, counts COM initialisations and plays process-loopback
 * activation. The data lives in one State behind one mutex, which clients, events and activation
 * operations share through pointers of their own. A call that can be faulted goes through
 * State::enter first and acts on the Entry it gets back. Changes that could alter when an event
 * fires notify the clock, and activation handlers run with the mutex released, because they come
 * back in through get_activate_result.
 */
#include "quorel/platform/coreaudio/sim_audio.hpp"

#include "sim_state.hpp"

namespace quorel::platform::coreaudio {

namespace {

using State = SimAudio::State;

// ---- activation ------------------------------------------------------------------------------

class SimOperation final : public ActivationOperation {
 public:
  SimOperation(std::shared_ptr<State> s, ActivateResult result)
      : s_(std::move(s)), result_(std::move(result)) {}

  // An injected failure wins over everything else, even before completion. Without one, the call
  // is illegal until complete() has run, and a null-object fault then reports kOk with no client
  // in place of the stored result.
  Result<ActivateResult> get_activate_result() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry =
        s_->enter(lock, SimCall::GetActivateResult, utf8(kProcessLoopbackDevicePath));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (!completed_) return std::unexpected(kIllegalMethodCall);
    if (entry.null_object) return ActivateResult{kOk, nullptr};
    return result_;
  }

  // Takes the state's mutex itself, so callers must have let go of it. It has to run before the
  // handler is told, or the handler's get_activate_result answers kIllegalMethodCall.
  void complete() {
    std::lock_guard lock(s_->mutex);
    completed_ = true;
  }

 private:
  // Owning the state makes a cycle while the operation sits in State::pending; emptying that list
  // breaks it.
  std::shared_ptr<State> s_;
  ActivateResult result_;
  bool completed_ = false;
};

}  // namespace

// ---- SimAudio --------------------------------------------------------------------------------

std::string_view sim_call_name(SimCall call) {
  // There is no default case, so a compiler that warns about unhandled enumerators points at a new
  // SimCall without a name.
  switch (call) {
    case SimCall::CoInitialize:
      return "co_initialize";
    case SimCall::CoUninitialize:
      return "co_uninitialize";
    case SimCall::CreateEnumerator:
      return "create_enumerator";
    case SimCall::CreateEvent:
      return "create_event";
    case SimCall::ActivateAsync:
      return "activate_async";
    case SimCall::GetActivateResult:
      return "get_activate_result";
    case SimCall::GetDevice:
      return "get_device";
    case SimCall::GetDefaultEndpoint:
      return "get_default_endpoint";
    case SimCall::EnumEndpoints:
      return "enum_endpoints";
    case SimCall::RegisterEndpointNotification:
      return "register_endpoint_notification";
    case SimCall::UnregisterEndpointNotification:
      return "unregister_endpoint_notification";
    case SimCall::CollectionGetCount:
      return "collection_get_count";
    case SimCall::CollectionItem:
      return "collection_item";
    case SimCall::DeviceGetId:
      return "device_get_id";
    case SimCall::OpenPropertyStore:
      return "open_property_store";
    case SimCall::PropertyGetValue:
      return "property_get_value";
    case SimCall::GetDataFlow:
      return "get_data_flow";
    case SimCall::ActivateAudioClient:
      return "activate_audio_client";
    case SimCall::GetMixFormat:
      return "get_mix_format";
    case SimCall::Initialize:
      return "initialize";
    case SimCall::SetEventHandle:
      return "set_event_handle";
    case SimCall::GetBufferSize:
      return "get_buffer_size";
    case SimCall::GetCurrentPadding:
      return "get_current_padding";
    case SimCall::GetCaptureClient:
      return "get_capture_client";
    case SimCall::GetRenderClient:
      return "get_render_client";
    case SimCall::Start:
      return "start";
    case SimCall::Stop:
      return "stop";
    case SimCall::GetNextPacketSize:
      return "get_next_packet_size";
    case SimCall::CaptureGetBuffer:
      return "capture_get_buffer";
    case SimCall::CaptureReleaseBuffer:
      return "capture_release_buffer";
    case SimCall::RenderGetBuffer:
      return "render_get_buffer";
    case SimCall::RenderReleaseBuffer:
      return "render_release_buffer";
    case SimCall::EventWait:
      return "event_wait";
    case SimCall::ActivateSessionManager:
      return "activate_session_manager";
    case SimCall::GetSessionEnumerator:
      return "get_session_enumerator";
    case SimCall::SessionCount:
      return "session_count";
    case SimCall::GetSession:
      return "get_session";
    case SimCall::RegisterSessionNotification:
      return "register_session_notification";
    case SimCall::UnregisterSessionNotification:
      return "unregister_session_notification";
    case SimCall::GetSessionState:
      return "get_session_state";
    case SimCall::GetDisplayName:
      return "get_display_name";
    case SimCall::GetProcessId:
      return "get_process_id";
    case SimCall::GetSessionIdentifier:
      return "get_session_identifier";
    case SimCall::GetSessionInstanceIdentifier:
      return "get_session_instance_identifier";
    case SimCall::RegisterSessionEvents:
      return "register_session_events";
    case SimCall::UnregisterSessionEvents:
      return "unregister_session_events";
    case SimCall::GetSimpleVolume:
      return "get_simple_volume";
    case SimCall::GetMasterVolume:
      return "get_master_volume";
    case SimCall::SetMasterVolume:
      return "set_master_volume";
  }
  return "?";
}

std::vector<std::uint8_t> sim_device_format(std::uint16_t channels) {
  return wave_format_bytes(float_format(channels));
}

SimAudio::SimAudio(std::shared_ptr<const base::Clock> clock)
    : state_(std::make_shared<State>(std::move(clock))) {}

SimAudio::~SimAudio() {
  // Activations that never completed hold the world; they go with it, outside the lock.
  decltype(state_->pending) pending;
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    // Swapping into a local declared outside the block destroys the handlers and operations after
    // the unlock, so a destructor that calls back in cannot meet a held mutex. The dropped
    // handlers are never told of a completion.
    pending.swap(state_->pending);
  }
  state_->clock->notify_all(state_->changed);
}

void SimAudio::set_process_id(std::uint32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->pid = pid;
}

void SimAudio::queue_packets(std::u16string_view source, std::vector<SimPacket> packets) {
  std::lock_guard lock(state_->mutex);
  // The queue is made on first use, so packets can be scripted before any client of the source
  // exists.
  auto& q = state_->packets[std::u16string(source)];
  for (auto& p : packets) {
    // Readers stop at the first packet that is still in the future, so the queue must stay sorted
    // by time. upper_bound puts equal times in queueing order: with packets at 10 and 20 ms
    // waiting, another at 10 ms goes between them.
    auto at =
        std::upper_bound(q.begin(), q.end(), p.at,
                         [](Instant t, const State::QueuedPacket& x) { return t < x.packet.at; });
    // Clients remember what they have read by sequence number, since positions shift with each
    // insertion.
    q.insert(at, State::QueuedPacket{state_->next_packet_seq++, std::move(p)});
  }
  // A waiting event chose its wake-up time from the old queue and must look again.
  state_->clock->notify_all(state_->changed);
}

// Counts the packets no client has released as read. Taken packets stay in the queue, so that
// other clients of the same source can still read them; an unknown source counts as 0.
std::size_t SimAudio::packets_left(std::u16string_view source) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->packets.find(source);
  if (it == state_->packets.end()) return 0;
  return static_cast<std::size_t>(std::count_if(
      it->second.begin(), it->second.end(), [](const State::QueuedPacket& q) { return !q.taken; }));
}

// The text is plain ASCII, so widening it character by character is exact: 42 gives "process:42".
// Activation uses the same key for its client's source.
std::u16string SimAudio::process_source(std::uint32_t pid) {
  const std::string s = "process:" + std::to_string(pid);
  return std::u16string(s.begin(), s.end());
}

void SimAudio::script_padding(std::u16string_view id, std::vector<std::uint32_t> padding) {
  std::lock_guard lock(state_->mutex);
  auto& script = state_->must_find(id).padding_script;
  script.insert(script.end(), padding.begin(), padding.end());
}

// A running client keeps the tick already planned and uses the new period after it: going from 10
// to 5 ms with a tick due at 20 ms fires at 20, then 25. The notification lets waiting events
// recompute their wake-up.
void SimAudio::set_render_period(std::u16string_view id, Duration period) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).render_period = period;
  state_->clock->notify_all(state_->changed);
}

std::vector<float> SimAudio::rendered(std::u16string_view id) const {
  std::lock_guard lock(state_->mutex);
  return state_->must_find(id).rendered;
}

std::vector<SimWrite> SimAudio::writes(std::u16string_view id) const {
  std::lock_guard lock(state_->mutex);
  return state_->must_find(id).writes;
}

// The mode is read when an activation starts. Clients already made keep the initialize failure
// they were given, and held activations stay held.
void SimAudio::set_process_loopback(SimLoopback mode, HResult failure) {
  std::lock_guard lock(state_->mutex);
  state_->loopback = mode;
  state_->loopback_failure = failure;
}

std::size_t SimAudio::pending_activations() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}

void SimAudio::complete_pending_activations() {
  decltype(state_->pending) pending;
  {
    std::lock_guard lock(state_->mutex);
    // Works on a private list, so a handler may start another activation; if that one is held too,
    // it waits for the next call of this method.
    pending.swap(state_->pending);
  }
  for (auto& [handler, op] : pending) {
    // The cast relies on the pending list holding nothing but SimOperation objects.
    static_cast<SimOperation&>(*op).complete();
    handler->activate_completed(op);
  }
}

int SimAudio::com_balance() const {
  std::lock_guard lock(state_->mutex);
  int total = 0;
  for (const auto& [id, n] : state_->com) total += n;
  return total;
}

HResult SimAudio::co_initialize_multithreaded() {
  std::unique_lock lock(state_->mutex);
  const Entry entry = state_->enter(lock, SimCall::CoInitialize, {});
  if (entry.failed()) return entry.hr;
  // Counts per thread, and only calls that were not made to fail. Three calls on one thread answer
  // kOk, kFalse, kFalse and need three co_uninitialize calls to balance.
  int& n = state_->com[std::this_thread::get_id()];
  return n++ == 0 ? kOk : kFalse;
}

void SimAudio::co_uninitialize() {
  std::unique_lock lock(state_->mutex);
  // The entry is ignored because there is no status to return; the count goes down even when a
  // failure rule hits.
  state_->enter(lock, SimCall::CoUninitialize, {});
  --state_->com[std::this_thread::get_id()];
}

Result<std::shared_ptr<ActivationOperation>> SimAudio::activate_audio_interface_async(
    std::u16string_view device_path, const PropVariant& params,
    std::shared_ptr<ActivationHandler> handler) {
  std::shared_ptr<SimOperation> op;
  {
    std::unique_lock lock(state_->mutex);
    const Entry entry = state_->enter(lock, SimCall::ActivateAsync, utf8(device_path));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (device_path != kProcessLoopbackDevicePath || !handler) return std::unexpected(kInvalidArg);
    if (params.type != VarType::Blob) return std::unexpected(kInvalidArg);
    const auto p = process_loopback_from_bytes(params.blob);
    if (!p || p->activation_type != kActivationTypeProcessLoopback) {
      return std::unexpected(kInvalidArg);
    }
    ActivateResult result;
    switch (state_->loopback) {
      case SimLoopback::ActivationFails:
        // The async call itself still succeeds; the failure travels inside the result, to be found
        // through get_activate_result.
        result.activate = state_->loopback_failure;
        break;
      case SimLoopback::NotAnAudioClient:
        break;
      case SimLoopback::Supported:
      case SimLoopback::InitializeFails:
      case SimLoopback::NeverCompletes: {
        auto c = std::make_shared<ClientState>();
        c->source = process_source(p->target_process_id);
        // With no endpoint behind it, the client is exempt from the invalidation checks and reads
        // packets by its process source alone.
        c->on_endpoint = false;
        if (state_->loopback == SimLoopback::InitializeFails) {
          c->initialize_failure = state_->loopback_failure;
        }
        result.audio_client = sim_detail::make_audio_client(state_, std::move(c));
        break;
      }
    }
    op = std::make_shared<SimOperation>(state_, std::move(result));
    // The client is already built at this point, so a late completion delivers a working one.
    // Until then the state keeps the handler and the operation, and the caller gets the operation
    // back uncompleted.
    if (state_->loopback == SimLoopback::NeverCompletes) {
      state_->pending.emplace_back(std::move(handler), op);
      return op;
    }
  }
  // The platform completes on a thread of its own; here on the caller's, outside the lock.
  op->complete();
  // The handler runs before this function returns, so it must use the operation passed to it and
  // not count on the caller having stored one.
  handler->activate_completed(op);
  return op;
}

Result<std::shared_ptr<AudioEvent>> SimAudio::create_event() {
  std::unique_lock lock(state_->mutex);
  const Entry entry = state_->enter(lock, SimCall::CreateEvent, {});
  if (entry.failed()) return std::unexpected(entry.hr);
  // The event belongs to no client until set_event_handle attaches it; a wait before that can only
  // time out or fail.
  return sim_detail::make_event(state_);
}

std::uint32_t SimAudio::current_process_id() {
  std::lock_guard lock(state_->mutex);
  return state_->pid;
}

}  // namespace quorel::platform::coreaudio
