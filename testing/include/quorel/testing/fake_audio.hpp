/*
 * Stands in for the audio devices, application capture, application volume and virtual microphone
 * probe without touching real hardware. Opening a stream creates a FakeStreamState, files it under
 * the device or application id and wraps it in a small handle for the engine; the test fetches the
 * same state with stream(id). Both sides own it through shared_ptr, so the test can still inspect
 * it after the engine drops the handle. Each service guards its answers with its own mutex, and
 * calls that have a gate pass it before taking that mutex.
 */
#pragma once
// Scriptable fakes of the audio services and streams. A stream's state is shared with the test, so
// the test can feed a capture stream, read what a render stream was given and change either's
// status after the engine took it. Every service can be told to fail and can hold calls at a Gate.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorel/core/services/audio.hpp"
#include "quorel/testing/gate.hpp"

namespace quorel::testing {

// The test's side of a fake stream.
struct FakeStreamState {
  // Guards the fields below, which the test and the engine's threads may touch at once. Hold it
  // when reading them directly, but not around push, play or set_status: they lock it themselves,
  // and a std::mutex cannot be taken twice by one thread.
  std::mutex mutex;
  std::deque<float> waiting;   // capture: samples the engine may read
  std::vector<float> written;  // render: samples the engine wrote
  std::size_t ring_capacity = 9600;
  std::size_t ring_fill = 0;  // render: written and not yet played (see `play`)
  // Adds to the capacity that queued() reports, but not to the room that write() offers.
  std::size_t device_buffer = 960;
  core::StreamStatus status{0, core::kStreamRunning};
  core::Listener data_listener;
  bool released = false;

  // Only appends the samples. It does not call data_listener, so a test that wants the reader
  // notified has to call that itself.
  void push(std::span<const float> samples) {
    std::lock_guard lock(mutex);
    waiting.insert(waiting.end(), samples.begin(), samples.end());
  }
  // Render: the device takes `n` samples out of the ring.
  void play(std::size_t n) {
    std::lock_guard lock(mutex);
    // Clamped because the count is unsigned: playing 480 with 100 in the ring leaves 0 instead of
    // wrapping to a huge number.
    ring_fill -= n < ring_fill ? n : ring_fill;
  }
  void set_status(core::StreamStatus s) {
    std::lock_guard lock(mutex);
    status = s;
  }
};

class FakeCaptureStream final : public core::CaptureStream {
 public:
  explicit FakeCaptureStream(std::shared_ptr<FakeStreamState> s) : s_(std::move(s)) {}
  // Marks the state so the test can see that the engine let go of the stream. The guard unlocks at
  // the end of the body, before s_ is destroyed, so the mutex is free even if this was the last
  // owner.
  ~FakeCaptureStream() override {
    std::lock_guard lock(s_->mutex);
    s_->released = true;
  }
  // Does not wait for samples: with 3 waiting and room for 5 it returns 3 and leaves the last two
  // elements of out untouched.
  std::size_t read(std::span<float> out) override {
    std::lock_guard lock(s_->mutex);
    std::size_t n = 0;
    for (; n < out.size() && !s_->waiting.empty(); ++n) {
      out[n] = s_->waiting.front();
      s_->waiting.pop_front();
    }
    return n;
  }
  std::size_t available() const override {
    std::lock_guard lock(s_->mutex);
    return s_->waiting.size();
  }
  void set_data_listener(core::Listener listener) override {
    std::lock_guard lock(s_->mutex);
    s_->data_listener = std::move(listener);
  }
  core::StreamStatus status() const override {
    std::lock_guard lock(s_->mutex);
    return s_->status;
  }

 private:
  std::shared_ptr<FakeStreamState> s_;
};

class FakeRenderStream final : public core::RenderStream {
 public:
  explicit FakeRenderStream(std::shared_ptr<FakeStreamState> s) : s_(std::move(s)) {}
  ~FakeRenderStream() override {
    std::lock_guard lock(s_->mutex);
    s_->released = true;
  }
  // Takes what fits and drops nothing silently: with 9500 of 9600 filled, a write of 480 stores
  // 100 and returns 100. The written samples stay recorded after play(), which only lowers
  // ring_fill.
  std::size_t write(std::span<const float> samples) override {
    std::lock_guard lock(s_->mutex);
    const std::size_t room = s_->ring_capacity - s_->ring_fill;
    const std::size_t n = samples.size() < room ? samples.size() : room;
    s_->written.insert(s_->written.end(), samples.begin(), samples.begin() + n);
    s_->ring_fill += n;
    return n;
  }
  core::RenderQueue queued() const override {
    std::lock_guard lock(s_->mutex);
    // With the default sizes the second number is 9600 + 960 = 10560, so a full ring still reports
    // less than this capacity.
    return {s_->ring_fill, s_->ring_capacity + s_->device_buffer};
  }
  core::StreamStatus status() const override {
    std::lock_guard lock(s_->mutex);
    return s_->status;
  }

 private:
  std::shared_ptr<FakeStreamState> s_;
};

// What both fake audio services share: the listener they were given and the streams they opened.
class FakeListenerAndStreams {
 public:
  // The state of the last stream opened on `key` (a device or application id), if any.
  std::shared_ptr<FakeStreamState> stream(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(key);
    return it == streams_.end() ? nullptr : it->second;
  }
  // Calls the listener as the watcher thread would.
  void notify_change() {
    core::Listener l;
    {
      // The listener is copied under the lock and called after it is released, because it may call
      // back into this service, whose methods take the same mutex.
      std::lock_guard lock(mutex_);
      l = listener_;
    }
    if (l) (*l)();
  }
  bool has_listener() const {
    std::lock_guard lock(mutex_);
    return listener_ != nullptr;
  }

 protected:
  void keep_listener(core::Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }
  // Called with mutex_ held.
  std::shared_ptr<FakeStreamState> new_stream_locked(std::string_view key) {
    auto s = std::make_shared<FakeStreamState>();
    // Opening the same key again replaces the entry. An older stream keeps working on its own
    // state, but stream(key) no longer finds that state.
    streams_[std::string(key)] = s;
    return s;
  }

  mutable std::mutex mutex_;

 private:
  std::map<std::string, std::shared_ptr<FakeStreamState>> streams_;
  core::Listener listener_;
};

// Devices by flow, the streams it opened (by device id) and the listener it was given.
class FakeAudioDevices final : public core::AudioDevices, public FakeListenerAndStreams {
 public:
  void set_devices(std::vector<core::DeviceInfo> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
  }
  // Makes default_device_id fail as well as list_devices, until it is called with no code. Opening
  // streams is not affected.
  void fail_listing(std::optional<core::ErrorCode> code) {
    std::lock_guard lock(mutex_);
    list_failure_ = code;
  }
  // Opening this id fails with the code (none: opens again).
  void fail_open(const std::string& id, std::optional<core::ErrorCode> code) {
    std::lock_guard lock(mutex_);
    if (code) {
      open_failures_[id] = *code;
    } else {
      open_failures_.erase(id);
    }
  }
  // Counts attempts that got past open_gate, including those that were then refused.
  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  Gate list_gate, open_gate;

  core::AudioResult<std::vector<core::DeviceInfo>> list_devices(core::DeviceFlow flow) override {
    // Passed before locking, so the test can still call the setters while a call is held here. The
    // call then answers with whatever is set when it gets through.
    list_gate.pass();
    std::lock_guard lock(mutex_);
    if (list_failure_) return std::unexpected(*list_failure_);
    std::vector<core::DeviceInfo> out;
    for (const auto& d : devices_) {
      if (d.flow == flow) out.push_back(d);
    }
    return out;
  }
  core::AudioResult<std::optional<std::string>> default_device_id(core::DeviceFlow flow) override {
    std::lock_guard lock(mutex_);
    if (list_failure_) return std::unexpected(*list_failure_);
    for (const auto& d : devices_) {
      if (d.flow == flow && d.is_default) return std::optional<std::string>(d.id);
    }
    // An empty optional is a success that means no default device for this flow, distinct from the
    // error returned above.
    return std::optional<std::string>();
  }
  core::AudioResult<std::unique_ptr<core::CaptureStream>> open_capture(
      std::string_view id) override {
    auto s = open(id);
    if (!s) return std::unexpected(s.error());
    return std::make_unique<FakeCaptureStream>(*s);
  }
  core::AudioResult<std::unique_ptr<core::RenderStream>> open_render(std::string_view id) override {
    auto s = open(id);
    if (!s) return std::unexpected(s.error());
    return std::make_unique<FakeRenderStream>(*s);
  }
  void set_change_listener(core::Listener listener) override { keep_listener(std::move(listener)); }

 private:
  core::AudioResult<std::shared_ptr<FakeStreamState>> open(std::string_view id) {
    open_gate.pass();
    std::lock_guard lock(mutex_);
    ++opens_;
    const std::string key(id);
    // Scripted failures come before the lookup, so an id that is not in the device list still
    // reports its scripted code and not DeviceNotFound.
    if (const auto it = open_failures_.find(key); it != open_failures_.end()) {
      return std::unexpected(it->second);
    }
    bool known = false;
    for (const auto& d : devices_) known = known || d.id == key;
    // Only the id is compared, not the flow. With no devices set, every id without a scripted
    // failure ends here.
    if (!known) return std::unexpected(core::ErrorCode::DeviceNotFound);
    return new_stream_locked(key);
  }

  std::vector<core::DeviceInfo> devices_;
  std::optional<core::ErrorCode> list_failure_;
  std::map<std::string, core::ErrorCode> open_failures_;
  int opens_ = 0;
};

class FakeAppAudio final : public core::AppAudio, public FakeListenerAndStreams {
 public:
  void set_supported(bool s) {
    std::lock_guard lock(mutex_);
    supported_ = s;
  }
  void set_apps(std::vector<core::AppEntry> apps) {
    std::lock_guard lock(mutex_);
    apps_ = std::move(apps);
  }
  void fail_listing(std::optional<core::ErrorCode> code) {
    std::lock_guard lock(mutex_);
    list_failure_ = code;
  }
  Gate list_gate, open_gate;

  bool app_capture_supported() override {
    std::lock_guard lock(mutex_);
    return supported_;
  }
  core::AudioResult<std::vector<core::AppEntry>> list_apps() override {
    list_gate.pass();
    std::lock_guard lock(mutex_);
    if (list_failure_) return std::unexpected(*list_failure_);
    return apps_;
  }
  core::AudioResult<std::unique_ptr<core::CaptureStream>> open_app_capture(
      std::string_view app_id) override {
    open_gate.pass();
    std::lock_guard lock(mutex_);
    // Support is checked before the id, so an unknown application also gets AppCaptureUnsupported
    // while capture is off. A listing failure does not affect this call, and list_apps does not
    // look at supported_.
    if (!supported_) return std::unexpected(core::ErrorCode::AppCaptureUnsupported);
    bool known = false;
    for (const auto& a : apps_) known = known || a.id == app_id;
    if (!known) return std::unexpected(core::ErrorCode::AppNotFound);
    return std::make_unique<FakeCaptureStream>(new_stream_locked(app_id));
  }
  void set_change_listener(core::Listener listener) override { keep_listener(std::move(listener)); }

 private:
  bool supported_ = true;
  std::vector<core::AppEntry> apps_;
  std::optional<core::ErrorCode> list_failure_;
};

// Applications' levels as the volume thread would see them, and a log of every call.
class FakeAppVolume final : public core::AppVolume {
 public:
  // The levels are the plan or saved values the caller passed, and stay default for Read.
  // keep_result carries information only for ApplyDetached.
  struct Call {
    enum class Kind { Read, Apply, ApplyDetached, Restore } kind;
    std::string app_id;
    core::AppLevels levels;
    bool keep_result = false;
  };

  // Passing no levels removes the application: read_levels then succeeds with an empty optional
  // and apply_levels returns 0.
  void set_levels(const std::string& app_id, std::optional<core::AppLevels> levels) {
    std::lock_guard lock(mutex_);
    if (levels) {
      levels_[app_id] = *levels;
    } else {
      levels_.erase(app_id);
    }
  }
  // Applies to all four volume calls until cleared by passing no code.
  void fail_with(std::optional<core::ErrorCode> code) {
    std::lock_guard lock(mutex_);
    failure_ = code;
  }
  void set_detached_answer(std::uint8_t answer) {
    std::lock_guard lock(mutex_);
    detached_answer_ = answer;
  }
  void set_restore_answer(core::RestoreOutcome answer) {
    std::lock_guard lock(mutex_);
    restore_answer_ = answer;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Gate gate;

  core::AudioResult<std::optional<core::AppLevels>> read_levels(std::string_view app_id) override {
    gate.pass();
    std::lock_guard lock(mutex_);
    // Logged before the failure check, so refused calls show up in calls() too. A call still held
    // at the gate is not listed yet.
    calls_.push_back({Call::Kind::Read, std::string(app_id), {}, false});
    if (failure_) return std::unexpected(*failure_);
    const auto it = levels_.find(std::string(app_id));
    if (it == levels_.end()) return std::optional<core::AppLevels>();
    return std::optional<core::AppLevels>(it->second);
  }
  core::AudioResult<std::uint8_t> apply_levels(std::string_view app_id,
                                               const core::AppLevels& plan) override {
    gate.pass();
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::Apply, std::string(app_id), plan, false});
    if (failure_) return std::unexpected(*failure_);
    const auto it = levels_.find(std::string(app_id));
    if (it == levels_.end()) return std::uint8_t{0};
    // The plan replaces the stored levels, so a later read_levels returns it.
    it->second = plan;
    return std::uint8_t{1};
  }
  // Does not pass the gate, so holding the gate does not stop it. It also leaves levels_ alone,
  // and a later read_levels still gives the earlier values.
  std::uint8_t apply_levels_detached(std::string_view app_id, bool keep_result,
                                     const core::AppLevels& plan) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::ApplyDetached, std::string(app_id), plan, keep_result});
    // The failure byte is returned even when keep_result is false; kNoResult is for calls without
    // a scripted failure.
    if (failure_) return core::to_byte(*failure_);
    return keep_result ? detached_answer_ : core::detached_outcome::kNoResult;
  }
  core::AudioResult<core::RestoreOutcome> restore_levels(std::string_view app_id,
                                                         const core::AppLevels& saved) override {
    gate.pass();
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::Restore, std::string(app_id), saved, false});
    if (failure_) return std::unexpected(*failure_);
    // The outcome is whatever the test chose. The saved levels are logged but not written to
    // levels_.
    return restore_answer_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, core::AppLevels> levels_;
  std::optional<core::ErrorCode> failure_;
  std::uint8_t detached_answer_ = core::detached_outcome::kApplied;
  core::RestoreOutcome restore_answer_ = core::RestoreOutcome::Restored;
  std::vector<Call> calls_;
};

class FakeVirtualMicProbe final : public core::VirtualMicProbe {
 public:
  void set(core::AudioResult<std::optional<core::VirtualMicInfo>> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  core::AudioResult<std::optional<core::VirtualMicInfo>> probe() override {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the same answer repeats until set() changes it.
    return answer_;
  }

 private:
  std::mutex mutex_;
  // By default the probe succeeds and finds nothing.
  core::AudioResult<std::optional<core::VirtualMicInfo>> answer_ =
      std::optional<core::VirtualMicInfo>();
};

}  // namespace quorel::testing
