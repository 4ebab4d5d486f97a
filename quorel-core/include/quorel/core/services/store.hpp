#pragma once
// The local store as the engine sees it: the API keys, the settings file, the volume-restore
// journal, the deferred usage writer and the local calendar. The store implements them; the
// engine gets them in its EngineConfig and tests use the fakes in quorel/testing. Every operation
// answers a value or an ErrorCode and logs nothing: the caller decides what to report.

#include <expected>
#include <optional>
#include <span>

#include "quorel/base/secret_bytes.hpp"
#include "quorel/core/engine/volume_journal.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/metrics/usage_periods.hpp"
#include "quorel/core/settings.hpp"

namespace quorel::core {

// Success, or the ErrorCode of the failure (0xff on the wire for success).
using StoreOutcome = std::expected<void, ErrorCode>;

template <class T>
using StoreResult = std::expected<T, ErrorCode>;

// The two API keys. Blocking system calls: callers on the asynchronous runtime use its blocking
// pool. Every buffer that held key bytes is zeroed before it is freed.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The key; none when the slot holds nothing (or only white space); api_key_rejected for a key
  // outside printable ASCII; secret_store_unavailable for any other failure.
  virtual StoreResult<std::optional<base::SecretBytes>> read_key(KeySlot slot) = 0;
  virtual StoreOutcome write_key(KeySlot slot, std::span<const std::uint8_t> key) = 0;
  // Deleting a slot that holds nothing succeeds.
  virtual StoreOutcome delete_key(KeySlot slot) = 0;
  // Present or absent, or the failure of the read.
  virtual StoreResult<bool> has_key(KeySlot slot) = 0;
};

class SettingsFile {
 public:
  virtual ~SettingsFile() = default;
  // None when settings.json does not exist; settings_unavailable when it cannot be read or
  // checked (the file is then left as it is).
  virtual StoreResult<std::optional<Settings>> load() = 0;
  // Writes the whole record atomically; settings_unavailable when it could not (the previous file
  // stays). Called on the engine thread.
  virtual StoreOutcome save(const Settings& settings) = 0;
};

class VolumeRestoreFile {
 public:
  virtual ~VolumeRestoreFile() = default;
  // Empty when the file does not exist; volume_journal_unavailable when it cannot be read (it
  // then stays in place) or its content is bad (it is then set aside, so the next load finds
  // none).
  virtual StoreResult<VolumeJournal> load() = 0;
  virtual StoreOutcome save(const VolumeJournal& entries) = 0;
};

class DeferredUsage {
 public:
  virtual ~DeferredUsage() = default;
  // Reads usage.json at once: none when it does not exist; usage_invalid when it is not a valid
  // record (it is then set aside, never overwritten); usage_unavailable when it cannot be read.
  virtual StoreResult<std::optional<UsagePeriods>> load() = 0;
  // Never waits on the disk: hands a copy to the writer thread and answers the outcome of the
  // previous write (then forgets it).
  virtual StoreOutcome save(const UsagePeriods& periods) = 0;
};

class LocalCalendar {
 public:
  virtual ~LocalCalendar() = default;
  // Today in the system's local time zone. Cannot fail and keeps nothing.
  virtual LocalDate today() = 0;
};

}  // namespace quorel::core
