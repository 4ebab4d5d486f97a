/*
 * Stores each application's volume level and its session levels as JSON, and reads them back as
 * values that can be applied. Reading has two grades of failure: a bad entry or session level is
 * dropped while the rest is kept, but a document that is not JSON or has the wrong outer shape is
 * moved aside and reported as an error. Entries are written as given; the filtering and clamping
 * happen on load.
 */
#include "quorel/store/volume_restore_file.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json_reading.hpp"

namespace quorel::store {

namespace {

using base::json::OrderedJson;
using base::json::Value;
using core::ErrorCode;

// Any JSON number, as the nearest 32-bit float (which may be infinite). The writer puts null for a
// level that is not a number, so null reads back as one, and the checks below drop it.
std::optional<float> read_level(const Value& v) {
  if (v.is_null()) return std::numeric_limits<float>::quiet_NaN();
  if (!v.is_number()) return std::nullopt;
  return static_cast<float>(v.number().f64);
}

// Takes an object or a two-item list such as ["a", 0.5]. Pointers left null stand for anything
// missing, so one check covers both forms.
std::optional<core::SessionLevel> read_session(const Value& v) {
  const Value* id = nullptr;
  const Value* level = nullptr;
  if (v.is_object()) {
    id = v.find("id");
    level = v.find("level");
  } else if (v.is_array() && v.items().size() == 2) {
    id = &v.items()[0];
    level = &v.items()[1];
  }
  if (id == nullptr || level == nullptr || !id->is_string()) return std::nullopt;
  const auto l = read_level(*level);
  if (!l) return std::nullopt;
  return core::SessionLevel{id->string(), *l};
}

// The sessions are optional: without them the entry has only its default level. If present they
// must be a list, or the entry is refused.
std::optional<core::VolumeJournalEntry> read_entry(const Value& v) {
  const Value* app = nullptr;
  const Value* level = nullptr;
  const Value* sessions = nullptr;
  if (v.is_object()) {
    app = v.find("app");
    level = v.find("level");
    sessions = v.find("sessions");
  } else if (v.is_array() && (v.items().size() == 2 || v.items().size() == 3)) {
    app = &v.items()[0];
    level = &v.items()[1];
    if (v.items().size() == 3) sessions = &v.items()[2];
  }
  if (app == nullptr || level == nullptr || !app->is_string()) return std::nullopt;
  const auto l = read_level(*level);
  if (!l) return std::nullopt;
  // The empty inner braces are the session list, filled below; the second value is the default
  // level.
  core::VolumeJournalEntry entry{app->string(), {{}, *l}};
  if (sessions != nullptr) {
    if (!sessions->is_array()) return std::nullopt;
    for (const Value& s : sessions->items()) {
      auto session = read_session(s);
      // A malformed session costs the whole entry, unlike a null or infinite level, which passes
      // here and is later removed alone by usable.
      if (!session) return std::nullopt;
      entry.levels.levels.push_back(std::move(*session));
    }
  }
  return entry;
}

// Gives 0 for -0.2 and 1 for 1.7. A NaN would not be brought into range, so callers test for
// finite levels first.
float clamp_level(float level) { return std::clamp(level, 0.0f, 1.0f); }

// Keeps what can be handed back: a named application with a finite level, and its sessions
// with finite levels, all clamped into 0..1.
std::optional<core::VolumeJournalEntry> usable(core::VolumeJournalEntry entry) {
  if (entry.app_id.empty() || !std::isfinite(entry.levels.default_level)) return std::nullopt;
  entry.levels.default_level = clamp_level(entry.levels.default_level);
  auto& sessions = entry.levels.levels;
  // Must run before the clamping, which would turn an infinite level into 1, full volume.
  std::erase_if(sessions, [](const core::SessionLevel& s) { return !std::isfinite(s.level); });
  for (auto& s : sessions) s.level = clamp_level(s.level);
  return entry;
}

}  // namespace

// The keys here must match those looked up by read_volume_journal, read_entry and read_session.
OrderedJson volume_journal_document(const core::VolumeJournal& entries) {
  OrderedJson doc = OrderedJson::object();
  doc["version"] = 1;
  OrderedJson list = OrderedJson::array();
  for (const auto& e : entries) {
    OrderedJson entry = OrderedJson::object();
    entry["app"] = e.app_id;
    entry["level"] = base::json::f32_number(e.levels.default_level);
    OrderedJson sessions = OrderedJson::array();
    for (const auto& s : e.levels.levels) {
      OrderedJson session = OrderedJson::object();
      session["id"] = s.key;
      session["level"] = base::json::f32_number(s.level);
      sessions.push_back(std::move(session));
    }
    // Written even when empty, so a saved entry always has all three keys.
    entry["sessions"] = std::move(sessions);
    list.push_back(std::move(entry));
  }
  doc["entries"] = std::move(list);
  return doc;
}

// Returns nothing only when the outer shape or version is wrong. An empty list, or one whose
// entries were all dropped, is still a valid, empty journal. The order is kept, and repeated
// applications are not merged.
std::optional<core::VolumeJournal> read_volume_journal(const Value& document) {
  if (!document.is_object()) return std::nullopt;
  const Value* version = document.find("version");
  const Value* entries = document.find("entries");
  if (version == nullptr || detail::read_unsigned(*version) != 1u) return std::nullopt;
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  core::VolumeJournal journal;
  for (const Value& item : entries->items()) {
    auto entry = read_entry(item);
    // Skips only this entry, so the other applications can still be restored.
    if (!entry) continue;
    if (auto kept = usable(std::move(*entry))) journal.push_back(std::move(*kept));
  }
  return journal;
}

VolumeRestoreFile::VolumeRestoreFile(const Path& data_folder, Files& files)
    : path_(data_folder / kVolumeRestoreFileName), files_(files) {}

// A missing file is an empty journal, not an error. Unreadable, malformed and wrongly shaped files
// all give the same error code, but only the last two are moved aside.
core::StoreResult<core::VolumeJournal> VolumeRestoreFile::load() {
  // A level may be any JSON number: one beyond a double is not finite, which drops only its own
  // session or entry.
  base::json::ReadOptions options;
  options.beyond_double = base::json::BeyondDouble::Infinite;
  const StoreRead read = read_store_value(path_, files_, options);
  switch (read.outcome) {
    case StoreRead::Outcome::Missing:
      return core::VolumeJournal{};
    case StoreRead::Outcome::Unreadable:
      // Nothing is known about the content yet: a later load may read it.
      return std::unexpected(ErrorCode::VolumeJournalUnavailable);
    case StoreRead::Outcome::NotJson:
      // Leaves the switch for the quarantine below, as does a parsed document that is not a
      // journal.
      break;
    case StoreRead::Outcome::Parsed:
      if (auto journal = read_volume_journal(read.value)) return std::move(*journal);
      break;
  }
  // Once the file is moved, a later load finds none and starts from an empty journal.
  quarantine();
  return std::unexpected(ErrorCode::VolumeJournalUnavailable);
}

// The document is built from entries by reference when save_store_document calls the lambda.
core::StoreOutcome VolumeRestoreFile::save(const core::VolumeJournal& entries) {
  return save_store_document(lock_, path_, ErrorCode::VolumeJournalUnavailable, files_,
                             [&] { return volume_journal_document(entries); });
}

// Uses one fixed name in the same folder, where the usage file looks for a free one. The rename
// result is dropped because load returns the same error either way.
void VolumeRestoreFile::quarantine() {
  Path aside = path_;
  aside.replace_filename(kVolumeRestoreAsideName);
  (void)files_.rename_replace(path_, aside);
}

}  // namespace quorel::store
