#pragma once
// The journal of application volumes the engine turned down, so a later run can hand them back:
// data only.

#include <string>
#include <vector>

#include "quorel/core/services/audio.hpp"

namespace quorel::core {

struct VolumeJournalEntry {
  std::string app_id;
  AppLevels levels;  // what the application had before it was turned down

  friend bool operator==(const VolumeJournalEntry&, const VolumeJournalEntry&) = default;
};

// One entry per application, in the engine's order.
using VolumeJournal = std::vector<VolumeJournalEntry>;

}  // namespace quorel::core
