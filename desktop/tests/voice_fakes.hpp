#pragma once
// Fakes around `Voices`: the voice list and the sample service (each held at a gate, counting its
// calls), the commands' shared state with a snapshot the test writes, and render streams that
// record what they were given.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quorel/desktop/voices.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/gate.hpp"

namespace quorel::desktop::fakes {

inline gemini::VoiceEntry voice(std::string id) {
  gemini::VoiceEntry e;
  e.id = std::move(id);
  return e;
}

class FakeVoiceList final : public gemini::VoiceList {
 public:
  std::expected<std::vector<std::string>, core::ErrorCode> voice_names() override { return {}; }
  std::expected<void, core::ErrorCode> check_access() override { return {}; }
  std::expected<std::vector<gemini::VoiceEntry>, core::ErrorCode> voices() override {
    ++calls;
    gate.pass();
    std::lock_guard lock(mutex);
    return answer;
  }
  void set(std::expected<std::vector<gemini::VoiceEntry>, core::ErrorCode> a) {
    std::lock_guard lock(mutex);
    answer = std::move(a);
  }

  testing::Gate gate;
  std::atomic<int> calls{0};

 private:
  std::mutex mutex;
  std::expected<std::vector<gemini::VoiceEntry>, core::ErrorCode> answer =
      std::vector{voice("Kore"), voice("Puck"), voice("Charon"), voice("Fenrir")};
};

// A sound per voice: its samples all hold the voice's number, so a test can tell them apart.
class FakeVoicePreview final : public gemini::VoicePreview {
 public:
  std::expected<std::vector<std::int16_t>, core::ErrorCode> preview_voice(
      std::string_view voice, std::string_view sentence) override {
    {
      std::lock_guard lock(mutex);
      asked.push_back({std::string(voice), std::string(sentence)});
    }
    ++calls;
    gate.pass();
    std::lock_guard lock(mutex);
    if (failure) return std::unexpected(*failure);
    return std::vector<std::int16_t>(samples, static_cast<std::int16_t>(100 + asked.size()));
  }
  std::vector<std::pair<std::string, std::string>> requests() {
    std::lock_guard lock(mutex);
    return asked;
  }
  void fail_with(std::optional<core::ErrorCode> code) {
    std::lock_guard lock(mutex);
    failure = code;
  }

  testing::Gate gate;
  std::atomic<int> calls{0};
  std::size_t samples = 2'400;  // 100 ms

 private:
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> asked;  // (voice, sentence)
  std::optional<core::ErrorCode> failure;
};

// Paid and free keys stored, the free one in use, headphones and the cable listed.
inline core::EngineSnapshot snapshot_with_keys() {
  core::EngineSnapshot s;
  s.api_keys.free_present = true;
  s.api_keys.paid_present = true;
  s.devices.render = {
      {"cable-in", "CABLE Input", core::DeviceFlow::Render, true, core::DeviceKind::Virtual},
      {"headphones", "Headphones", core::DeviceFlow::Render, true, core::DeviceKind::Physical},
  };
  s.devices.virtual_mic = core::VirtualMicInfo{"cable-in", false};
  return s;
}

class FakeHost final : public VoiceHost {
 public:
  core::EngineSnapshot snapshot() const override {
    std::lock_guard lock(mutex);
    return snap;
  }
  KeyStamp active_key_entry() const override {
    std::lock_guard lock(mutex);
    return {snap.settings.active_key, changes, 0};
  }
  bool send_command(core::EngineCommand command) const override {
    std::lock_guard lock(mutex);
    sent.push_back(std::move(command));
    return engine_running;
  }

  void edit(const std::function<void(core::EngineSnapshot&)>& change) {
    std::lock_guard lock(mutex);
    change(snap);
  }
  void bump_key() {
    std::lock_guard lock(mutex);
    ++changes;
  }
  // The voices sent with SetVoice, in order; none for the reproduced voice.
  std::vector<std::optional<std::string>> voices_sent() const {
    std::lock_guard lock(mutex);
    std::vector<std::optional<std::string>> out;
    for (const auto& c : sent) {
      if (auto* v = std::get_if<core::EngineCommand::SetVoice>(&c.kind)) out.push_back(v->voice);
    }
    return out;
  }

  bool engine_running = true;

 private:
  mutable std::mutex mutex;
  core::EngineSnapshot snap = snapshot_with_keys();
  std::uint64_t changes = 0;
  mutable std::vector<core::EngineCommand> sent;
};

// A stream that takes at most `take` samples per write and reports `lead` samples waiting once it
// drained (all written ones while `drains` is false).
struct StreamLog {
  std::mutex mutex;
  std::vector<std::string> opened;  // device ids
  std::vector<float> written;
  std::size_t take = SIZE_MAX;
  bool drains = true;
  std::size_t lead = 0;
  std::uint8_t code = core::kStreamRunning;
  std::optional<core::ErrorCode> open_error;
  int open_streams = 0;
};

class FakeRenderStream final : public core::RenderStream {
 public:
  explicit FakeRenderStream(std::shared_ptr<StreamLog> log) : log_(std::move(log)) {}
  ~FakeRenderStream() override {
    std::lock_guard lock(log_->mutex);
    --log_->open_streams;
  }
  std::size_t write(std::span<const float> samples) override {
    std::lock_guard lock(log_->mutex);
    const std::size_t n = std::min(samples.size(), log_->take);
    log_->written.insert(log_->written.end(), samples.begin(), samples.begin() + n);
    mine_ += n;
    return n;
  }
  core::RenderQueue queued() const override {
    std::lock_guard lock(log_->mutex);
    return {log_->drains ? log_->lead : mine_, 9'600};
  }
  core::StreamStatus status() const override {
    std::lock_guard lock(log_->mutex);
    return {0, log_->code};
  }

 private:
  std::shared_ptr<StreamLog> log_;
  std::size_t mine_ = 0;
};

inline StreamFactory recording_streams(std::shared_ptr<StreamLog> log) {
  return [log](std::string_view device)
             -> std::expected<std::unique_ptr<core::RenderStream>, core::ErrorCode> {
    std::lock_guard lock(log->mutex);
    log->opened.emplace_back(device);
    if (log->open_error) return std::unexpected(*log->open_error);
    ++log->open_streams;
    return std::make_unique<FakeRenderStream>(log);
  };
}

inline store::VoiceSentences sentences() {
  store::VoiceSentences s;
  s.sentences = {{"de", "Hallo."}, {"en", "Hello."}, {"fr", "Bonjour."}, {"pt-BR", "Olá."}};
  s.english = "Hello.";
  return s;
}

// `Voices` over all of the fakes above, on a fake clock.
struct VoicesRig {
  std::shared_ptr<FakeVoiceList> list_ = std::make_shared<FakeVoiceList>();
  std::shared_ptr<FakeVoicePreview> samples_ = std::make_shared<FakeVoicePreview>();
  std::shared_ptr<StreamLog> streams_ = std::make_shared<StreamLog>();
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  Voices voices_{list_, samples_, recording_streams(streams_), sentences(), clock_};
  FakeHost host_;
  std::uint64_t number_ = 0;
};

}  // namespace quorel::desktop::fakes
