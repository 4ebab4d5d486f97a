/*
 * Implements the store interfaces in memory so a test can script their answers and inspect what
 * reached them. Each store operation passes its Gate first and only then takes the mutex, so a
 * test can still change or read the fake while a call is held. The scripted failure is therefore
 * looked up after the gate opens, and one set during the hold applies to the held call. The
 * file-like fakes share ScriptedFile, whose scripted_load and scripted_save do the work behind
 * their overrides. The calendar has no gate or failure, just a date under a lock.
 */
#pragma once
// Scriptable fakes of the store services: each keeps what it was given, can be told to fail, and
// can hold its calls at a Gate. Safe to script from a test thread while the engine thread calls.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "quorel/core/services/store.hpp"
#include "quorel/testing/gate.hpp"

namespace quorel::testing {

class FakeCredentialStore final : public core::CredentialStore {
 public:
  // Test-side seeding: it passes no gate, ignores a set failure and leaves calls() unchanged.
  void put(core::KeySlot slot, std::string_view key) {
    std::lock_guard lock(mutex_);
    keys_[slot] = base::SecretBytes::from_text(key);
  }
  bool holds(core::KeySlot slot) const {
    std::lock_guard lock(mutex_);
    return keys_.contains(slot);
  }
  // Every operation fails with this code while it is set.
  void fail_with(std::optional<core::ErrorCode> code) {
    std::lock_guard lock(mutex_);
    failure_ = code;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // To hold a call, close the gate, start the call on another thread, then use wait_held before
  // scripting. calls() does not yet include the held call.
  Gate read_gate, write_gate, delete_gate;

  core::StoreResult<std::optional<base::SecretBytes>> read_key(core::KeySlot slot) override {
    read_gate.pass();
    std::lock_guard lock(mutex_);
    ++calls_;
    if (failure_) return std::unexpected(*failure_);
    const auto it = keys_.find(slot);
    // A missing key is a successful read holding an empty optional; an error comes only from
    // failure_.
    if (it == keys_.end()) return std::optional<base::SecretBytes>();
    // The clone lets the caller own its bytes while the map keeps its entry for later reads.
    return std::optional<base::SecretBytes>(it->second.clone());
  }
  core::StoreOutcome write_key(core::KeySlot slot, std::span<const std::uint8_t> key) override {
    write_gate.pass();
    std::lock_guard lock(mutex_);
    ++calls_;
    if (failure_) return std::unexpected(*failure_);
    keys_[slot] = base::SecretBytes(key);
    return {};
  }
  core::StoreOutcome delete_key(core::KeySlot slot) override {
    delete_gate.pass();
    std::lock_guard lock(mutex_);
    ++calls_;
    if (failure_) return std::unexpected(*failure_);
    // Erasing an absent slot does nothing, so deleting twice succeeds both times.
    keys_.erase(slot);
    return {};
  }
  core::StoreResult<bool> has_key(core::KeySlot slot) override {
    // Goes through read_key, so it waits at read_gate, adds one to calls() and reports the same
    // failure.
    auto key = read_key(slot);
    if (!key) return std::unexpected(key.error());
    return key->has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::map<core::KeySlot, base::SecretBytes> keys_;
  std::optional<core::ErrorCode> failure_;
  int calls_ = 0;
};

// A file's content with scriptable failures and a log of every save, the failed ones included.
// `T` is what load answers, `Saved` what save takes.
template <class T, class Saved = T>
class ScriptedFile {
 public:
  // Sets the content directly, without an entry in saves().
  void store(T value) {
    std::lock_guard lock(mutex_);
    stored_ = std::move(value);
  }
  void fail_load(std::optional<core::ErrorCode> code) {
    std::lock_guard lock(mutex_);
    load_failure_ = code;
  }
  // Save answers this failure while it is set (for the deferred writer: the "previous write").
  void fail_save(std::optional<core::ErrorCode> code) {
    std::lock_guard lock(mutex_);
    save_failure_ = code;
  }
  std::vector<Saved> saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }
  T stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  int loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }

  Gate load_gate, save_gate;

 protected:
  core::StoreResult<T> scripted_load() {
    load_gate.pass();
    std::lock_guard lock(mutex_);
    ++loads_;
    if (load_failure_) return std::unexpected(*load_failure_);
    return stored_;
  }
  core::StoreOutcome scripted_save(const Saved& value) {
    save_gate.pass();
    std::lock_guard lock(mutex_);
    // Logged before the failure check. With A stored and a failure set, saving B leaves saves()
    // ending in B while stored() and the next load still give A.
    saves_.push_back(value);
    if (save_failure_) return std::unexpected(*save_failure_);
    stored_ = value;
    return {};
  }

 private:
  mutable std::mutex mutex_;
  // Value-initialised, so an optional T starts as no content. Saved must be assignable to T.
  T stored_{};
  std::optional<core::ErrorCode> load_failure_;
  std::optional<core::ErrorCode> save_failure_;
  std::vector<Saved> saves_;
  int loads_ = 0;
};

// No stored settings means no settings.json.
class FakeSettingsFile final : public core::SettingsFile,
                               public ScriptedFile<std::optional<core::Settings>, core::Settings> {
 public:
  core::StoreResult<std::optional<core::Settings>> load() override { return scripted_load(); }
  core::StoreOutcome save(const core::Settings& s) override { return scripted_save(s); }
};

// T is not optional here, so a load before any save answers a default VolumeJournal, not an absent
// one.
class FakeVolumeRestoreFile final : public core::VolumeRestoreFile,
                                    public ScriptedFile<core::VolumeJournal> {
 public:
  core::StoreResult<core::VolumeJournal> load() override { return scripted_load(); }
  core::StoreOutcome save(const core::VolumeJournal& entries) override {
    return scripted_save(entries);
  }
};

// Nothing is deferred here: a successful save is visible to load as soon as it returns.
class FakeDeferredUsage final
    : public core::DeferredUsage,
      public ScriptedFile<std::optional<core::UsagePeriods>, core::UsagePeriods> {
 public:
  core::StoreResult<std::optional<core::UsagePeriods>> load() override { return scripted_load(); }
  core::StoreOutcome save(const core::UsagePeriods& periods) override {
    return scripted_save(periods);
  }
};

class FakeLocalCalendar final : public core::LocalCalendar {
 public:
  explicit FakeLocalCalendar(core::LocalDate today = {2026, 1, 15}) : today_(today) {}
  void set(core::LocalDate d) {
    std::lock_guard lock(mutex_);
    today_ = d;
  }
  core::LocalDate today() override {
    std::lock_guard lock(mutex_);
    return today_;
  }

 private:
  std::mutex mutex_;
  core::LocalDate today_;
};

}  // namespace quorel::testing
