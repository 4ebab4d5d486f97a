#pragma once
// Test support for the engine: a clock that jumps to whatever time is waited for, so a loop runs
// in virtual time on one thread, and one set of fake services with the EngineConfig over them.

#include <memory>
#include <mutex>

#include "quorel/base/clock.hpp"
#include "quorel/core/engine/config.hpp"
#include "quorel/testing/fake_audio.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/fake_store.hpp"

namespace quorel::testing {

// Time moves only when someone waits: a wait until t sets the time to t and returns. Code under
// test can also be made slow by `advance` from inside it.
class JumpClock final : public base::Clock {
 public:
  base::Instant elapsed() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&,
                  base::Instant deadline) const override {
    std::lock_guard lock(mutex_);
    if (deadline > now_) now_ = deadline;
  }
  void advance(base::Duration d) {
    std::lock_guard lock(mutex_);
    now_ = now_ + d;
  }

 private:
  mutable std::mutex mutex_;
  mutable base::Instant now_;
};

struct FakeEngineServices {
  // Any clock: a FakeClock for the engine thread, a JumpClock for a loop on the test's thread.
  std::shared_ptr<base::Clock> clock = std::make_shared<FakeClock>();
  core::PriceTable pricing{"2026-12-15", 3'500'000, 21'000'000, 20'000};
  std::shared_ptr<FakeAudioDevices> audio_devices = std::make_shared<FakeAudioDevices>();
  std::shared_ptr<FakeAppAudio> app_audio = std::make_shared<FakeAppAudio>();
  std::shared_ptr<FakeVirtualMicProbe> virtual_mic = std::make_shared<FakeVirtualMicProbe>();
  std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<core::KeyCell> key_cell = std::make_shared<core::KeyCell>();
  std::shared_ptr<FakeSettingsFile> settings_file = std::make_shared<FakeSettingsFile>();
  std::shared_ptr<FakeAppVolume> app_volume = std::make_shared<FakeAppVolume>();
  std::shared_ptr<FakeVolumeRestoreFile> volume_journal = std::make_shared<FakeVolumeRestoreFile>();
  std::shared_ptr<FakeDeferredUsage> usage_store = std::make_shared<FakeDeferredUsage>();
  std::shared_ptr<FakeLocalCalendar> calendar = std::make_shared<FakeLocalCalendar>();

  // The services; the live connector stays empty until the session tests bring their fake.
  core::EngineConfig config() const {
    return core::EngineConfig{pricing,        clock,       nullptr,  audio_devices, app_audio,
                              virtual_mic,    credentials, key_cell, settings_file, app_volume,
                              volume_journal, usage_store, calendar};
  }
};

}  // namespace quorel::testing
