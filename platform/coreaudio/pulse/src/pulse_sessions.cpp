// The audio sessions of a sink, one per sink input: its control, its volume and its events.
#include <algorithm>

#include "pulse_impl.hpp"
#include "quorel/base/text.hpp"
#include "quorel/platform/process.hpp"

namespace quorel::platform::coreaudio::pulse {

namespace {

// ---- sessions ----------------------------------------------------------------------------------

class PulseVolume final : public SimpleAudioVolume {
 public:
  PulseVolume(std::shared_ptr<PulseAudio::Impl> impl, std::uint32_t input)
      : impl_(std::move(impl)), input_(input) {}

  Result<float> get_master_volume() override {
    Reply reply;
    // Each read is a round trip to the server, so a sink input that has ended gives an error here,
    // not an old level.
    if (const HResult hr = read(reply); failed(hr)) return std::unexpected(hr);
    return reply.input.level;
  }

  HResult set_master_volume(float level, const Guid*) override {
    // Written as a negated range so that NaN, which fails both comparisons, is refused along with
    // values outside 0 to 1.
    if (!(level >= 0.0f && level <= 1.0f)) return kInvalidArg;
    // The channels keep their balance; the loudest reads back as the level set.
    Reply reply;
    if (const HResult hr = read(reply); failed(hr)) return hr;
    pa_cvolume volume = reply.volume;
    // The level is linear, while the server's scale is cubic: 0.5 becomes 52016 of 65536. Channels
    // at 65536 and 32768 then become 52016 and 26008. If all channels are at zero there is no
    // ratio to keep, and the library sets each of them to the new value.
    pa_cvolume_scale(&volume, pa_sw_volume_from_linear(double{level}));
    // Declared outside the block below because the callback writes to it after the lock has been
    // released.
    Reply done;
    pa_operation* op = nullptr;
    {
      // The lock covers only the request. The callback runs on the loop thread, which the lock
      // holds off, so the wait comes after the block.
      LoopLock lock(impl_->loop.get());
      pa_context* c = impl_->ready_context();
      if (c == nullptr) return kDeviceInvalidated;
      op = pa_context_set_sink_input_volume(
          c, input_, &volume,
          [](pa_context*, int success, void* u) { static_cast<Reply*>(u)->finish(success != 0); },
          &done);
    }
    if (!impl_->await(op, done) || !done.ok) return kDeviceInvalidated;
    return kOk;
  }

 private:
  // Asks the server, not the last view: a level set just now reads back as set.
  HResult read(Reply& reply) {
    pa_operation* op = nullptr;
    {
      LoopLock lock(impl_->loop.get());
      pa_context* c = impl_->ready_context();
      if (c == nullptr) return kDeviceInvalidated;
      op = pa_context_get_sink_input_info(
          c, input_,
          [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
            auto* r = static_cast<Reply*>(u);
            // The callback comes once with the entry and once more with a nonzero eol. The entry
            // is only stored; the closing call finishes the reply.
            if (eol == 0 && i != nullptr) {
              r->input = input_of(*i);
              r->volume = i->volume;
              return;
            }
            // A negative eol is an error. The index check also fails a list that ended without
            // delivering an entry.
            r->finish(eol > 0 && r->input.index != PA_INVALID_INDEX);
          },
          &reply);
    }
    if (!impl_->await(op, reply) || !reply.ok) return kDeviceInvalidated;
    return kOk;
  }

  std::shared_ptr<PulseAudio::Impl> impl_;
  std::uint32_t input_;
};

// Holds only the input's index and the sink's name and looks the input up again on each query, so
// a session may outlive its stream.
class PulseSession final : public AudioSessionControl {
 public:
  PulseSession(std::shared_ptr<PulseAudio::Impl> impl, std::uint32_t input, std::string sink)
      : impl_(std::move(impl)), input_(input), sink_(std::move(sink)) {}

  Result<SessionState> get_state() override {
    const auto rec = current();
    // An input that has ended and one that has moved to another sink look the same here. One that
    // moves back is found again.
    if (!rec) return SessionState::Expired;
    return rec->corked ? SessionState::Inactive : SessionState::Active;
  }
  Result<std::u16string> get_display_name() override {
    const auto rec = current();
    // Without a live input the name is empty, not an error.
    return base::utf8_to_utf16_lossy(rec ? rec->app_name : std::string());
  }
  Result<std::uint32_t> get_process_id() override {
    const auto rec = current();
    return rec ? rec->pid : pid_;
  }
  Result<std::u16string> get_session_identifier() override {
    const auto rec = current();
    // current() must run first, as it refreshes pid_; the fallback is 0 if no lookup has ever
    // found the input.
    const std::uint32_t pid = rec ? rec->pid : pid_;
    const auto path = pid == 0 ? std::nullopt : process::linux_exe_path(pid);
    return session_identifier_for(path.value_or(std::string()));
  }
  Result<std::u16string> get_session_instance_identifier() override {
    auto id = get_session_identifier();
    // Inputs of one executable share the session identifier, and the index tells them apart: input
    // 42 adds "|pulse-sink-input-42".
    id->append(u"|pulse-sink-input-").append(base::utf8_to_utf16_lossy(std::to_string(input_)));
    return id;
  }
  HResult register_audio_session_notification(std::shared_ptr<AudioSessionEvents> events) override {
    // Taken before the call: arguments have no fixed order of evaluation, so a test beside the
    // move could see an emptied pointer.
    const bool present = events != nullptr;
    return add_registration(*impl_, impl_->events_regs, {input_, sink_, std::move(events)},
                            present);
  }
  HResult unregister_audio_session_notification(
      const std::shared_ptr<AudioSessionEvents>& events) override {
    // Both fields must match, so the same events object registered for another input stays
    // registered.
    return remove_registration(*impl_, impl_->events_regs, [&](const auto& r) {
      return r.input == input_ && r.events == events;
    });
  }
  Result<std::shared_ptr<SimpleAudioVolume>> get_simple_audio_volume() override {
    return std::make_shared<PulseVolume>(impl_, input_);
  }

 private:
  // The sink input while it plays on this session's sink.
  std::optional<InputRec> current() {
    // The view is a local copy that must outlive the iterator and the sink pointer below; the
    // record is returned by value.
    const ServerView v = impl_->snapshot();
    const auto it = v.inputs.find(input_);
    if (it == v.inputs.end()) return std::nullopt;
    const DeviceRec* sink = v.sink_by_index(it->second.sink);
    // Indexes join an input to its sink within one view, but the session is bound to the sink by
    // name.
    if (sink == nullptr || sink->name != sink_) return std::nullopt;
    pid_ = it->second.pid;
    return it->second;
  }

  std::shared_ptr<PulseAudio::Impl> impl_;
  std::uint32_t input_;
  std::string sink_;
  std::uint32_t pid_ = 0;  // the last one seen
};

// The list is fixed when the enumerator is made. Later inputs need a new one, and sessions whose
// input has gone stay in it and report Expired.
class PulseSessionEnumerator final : public AudioSessionEnumerator, Snapshot<AudioSessionControl> {
 public:
  using Snapshot::Snapshot;
  Result<std::uint32_t> get_count() override { return count(); }
  Result<std::shared_ptr<AudioSessionControl>> get_session(std::uint32_t index) override {
    return at(index);
  }
};

class PulseSessionManager final : public AudioSessionManager {
 public:
  // `sink` empty: a capture endpoint, which has no sessions here.
  PulseSessionManager(std::shared_ptr<PulseAudio::Impl> impl, std::string sink)
      : impl_(std::move(impl)), sink_(std::move(sink)) {}

  Result<std::shared_ptr<AudioSessionEnumerator>> get_session_enumerator() override {
    std::vector<std::shared_ptr<AudioSessionControl>> sessions;
    const ServerView v = impl_->snapshot();
    for (const auto& [index, input] : v.inputs) {
      const DeviceRec* sink = v.sink_by_index(input.sink);
      // An empty sink_ matches nothing, so a capture endpoint gets an empty list and no error. An
      // input whose sink is not in the view is skipped.
      if (!sink_.empty() && sink != nullptr && sink->name == sink_) {
        sessions.push_back(impl_->make_session(index, sink_));
      }
    }
    return std::make_shared<PulseSessionEnumerator>(std::move(sessions));
  }
  HResult register_session_notification(
      std::shared_ptr<AudioSessionNotification> notification) override {
    const bool present = notification != nullptr;
    return add_registration(*impl_, impl_->created_regs, {sink_, std::move(notification)}, present);
  }
  HResult unregister_session_notification(
      const std::shared_ptr<AudioSessionNotification>& notification) override {
    return remove_registration(*impl_, impl_->created_regs, [&](const auto& r) {
      // The sink is compared too, so one notification object can be registered with managers of
      // several sinks and removed from just one.
      return r.sink == sink_ && r.notification == notification;
    });
  }

 private:
  std::shared_ptr<PulseAudio::Impl> impl_;
  std::string sink_;
};

}  // namespace

std::shared_ptr<AudioSessionManager> make_session_manager(std::shared_ptr<PulseAudio::Impl> impl,
                                                          std::string sink) {
  return std::make_shared<PulseSessionManager>(std::move(impl), std::move(sink));
}

std::shared_ptr<AudioSessionControl> PulseAudio::Impl::make_session(std::uint32_t input,
                                                                    std::string sink) {
  auto impl = self.lock();
  // The lock fails once the last owner has let go, even while the destructor is still running, so
  // callers must allow for null.
  if (!impl) return nullptr;
  return std::make_shared<PulseSession>(std::move(impl), input, std::move(sink));
}

}  // namespace quorel::platform::coreaudio::pulse
