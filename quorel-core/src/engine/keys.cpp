// The API key state: which slots hold a key and which slot is in use.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

namespace {

// Block causes that come with a key (missing, rejected, unverified, billing, quota); budget and
// configuration outlast a key change.
bool belongs_to_key(BlockReason r) { return to_byte(r) <= to_byte(BlockReason::Quota); }

}  // namespace

bool Engine::slot_present(KeySlot slot) const {
  return (slot == KeySlot::Free ? free_present_ : paid_present_).value_or(false);
}

// Records what the store now holds for `slot`; announces the key state when a presence changed.
void Engine::set_slot_presence(KeySlot slot, bool present) {
  std::optional<bool>& known = slot == KeySlot::Free ? free_present_ : paid_present_;
  if (known == present) return;
  known = present;
  announce_key_state();
}

void Engine::announce_key_state() {
  const bool was = key_in_use_present_;
  key_in_use_present_ = slot_present(key_in_use_);
  snapshot_.api_keys = {slot_present(KeySlot::Free), slot_present(KeySlot::Paid), key_in_use_};
  snapshot_.api_key_present = key_in_use_present_;
  mark_dirty();
  queue_event(EngineEvent::ApiKeysChanged{snapshot_.api_keys.free_present,
                                          snapshot_.api_keys.paid_present, key_in_use_});
  if (was != key_in_use_present_) {
    queue_event(EngineEvent::ApiKeyPresenceChanged{key_in_use_present_});
  }
}

bool Engine::key_change_busy() const {
  if (!enabled_since_ && !assembly_.is_voice_trial()) return false;
  for (const DirectionBlock* b : {&outbound_, &inbound_}) {
    if (b->wanted && !b->status.state.is_blocked()) return true;
  }
  return false;
}

void Engine::use_key_slot(KeySlot slot, bool persist) {
  take_usage_totals();  // what was used so far counts for the old key
  config_.key_cell->store(slot);
  if (persist) {
    set_setting(&Settings::active_key, slot);
  } else if (settings().active_key != slot) {
    snapshot_.settings.active_key = slot;
    mark_dirty();
    queue_event(EngineEvent::SettingsChanged{settings()});
  }
  if (slot == key_in_use_) return;
  key_in_use_ = slot;
  announce_key_state();
}

std::uint8_t Engine::store_api_key(KeySlot slot, const base::SecretBytes& key) {
  const bool in_use_held = key_in_use_present_;
  if (slot == key_in_use_ && in_use_held && key_change_busy()) {
    return to_byte(ErrorCode::KeySwitchBusy);
  }
  if (auto written = config_.credentials->write_key(slot, key.bytes()); !written) {
    return to_byte(written.error());
  }
  set_slot_presence(slot, true);
  if (slot != key_in_use_) {
    if (in_use_held) return kNoError;  // the key in use did not change
    use_key_slot(slot, true);
  }
  restart_for_key();
  return kNoError;
}

void Engine::clear_api_key(KeySlot slot) {
  const bool in_use_held = slot == key_in_use_ && key_in_use_present_;
  if (in_use_held) {
    if (key_change_busy()) {
      queue_error(std::nullopt, ErrorCode::KeySwitchBusy);
      return;
    }
    // Sessions that connect during the deletion already read the other key.
    config_.key_cell->store(other_slot(slot));
  }
  if (auto deleted = config_.credentials->delete_key(slot); !deleted) {
    if (in_use_held) config_.key_cell->store(slot);
    queue_error(std::nullopt, deleted.error());
    return;
  }
  set_slot_presence(slot, false);
  if (slot != key_in_use_) return;
  if (in_use_held) {
    use_key_slot(other_slot(slot), true);
    restart_for_key();
    return;
  }
  // The slot in use held no key before either: nothing can connect until one is stored.
  for (const Direction d : {Direction::Outbound, Direction::Inbound}) {
    DirectionBlock& b = block(d);
    if (!b.machine) continue;
    b.machine->feed(MachineInput::Block{BlockReason::KeyMissing});
    run_machine(d);
  }
}

std::uint8_t Engine::select_api_key(KeySlot slot) {
  if (!slot_present(slot)) return to_byte(ErrorCode::ApiKeyMissing);
  if (slot == key_in_use_) return kNoError;
  if (key_change_busy()) return to_byte(ErrorCode::KeySwitchBusy);
  Settings next = settings();
  next.active_key = slot;
  if (auto saved = config_.settings_file->save(next); !saved) return to_byte(saved.error());
  use_key_slot(slot, false);
  restart_for_key();
  return kNoError;
}

void Engine::restart_for_key() {
  for (const Direction d : {Direction::Outbound, Direction::Inbound}) {
    DirectionBlock& b = block(d);
    std::optional<BlockReason> keep = b.machine ? b.machine->block_reason() : std::nullopt;
    if (keep && belongs_to_key(*keep)) keep.reset();
    restart_direction(d, keep);
    // An error of the old key is not this key's; a device error still holds.
    // (The codes 0-6 are the bytes of the block reasons.)
    if (const auto shown = block_reason_from_byte(b.status.last_error);
        shown && belongs_to_key(*shown)) {
      b.status.last_error = to_byte(b.device_error);
      b.changed = true;
    }
  }
  queue_event(EngineEvent::KeyInUseChanged{});
}

}  // namespace quorel::core
