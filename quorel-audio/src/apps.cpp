#include "quorel/audio/apps.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "quorel/audio/audio_error.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/audio/identity.hpp"
#include "quorel/audio/processes.hpp"
#include "quorel/base/text.hpp"

namespace quorel::audio {

namespace reg = platform::registry;

namespace {

// One session seen while listing.
struct AppSessionEntry {
  std::u16string display_name;
  std::optional<std::u16string> exe_path;
  std::uint32_t process_id = 0;
  bool active = false;
};

// The executable a session belongs to: its process's image path, unless the session's identifier
// names another file; the identifier's path when the image path cannot be read.
std::optional<std::u16string> choose_exe_path(std::optional<std::u16string> image_path,
                                              std::optional<std::u16string> identity) {
  if (!image_path) return identity;
  if (identity && !same_file_name(*identity, *image_path)) return std::nullopt;
  return image_path;
}

std::optional<AppSessionEntry> read_session(pr::ProcessTable& processes,
                                            ca::AudioSessionControl& session) {
  const auto state = session.get_state();
  if (!state || *state == ca::SessionState::Expired) return std::nullopt;
  const auto pid = session.get_process_id();
  if (!pid) return std::nullopt;
  AppSessionEntry entry;
  entry.process_id = *pid;
  entry.active = *state == ca::SessionState::Active;
  if (*pid == 0) return entry;  // never listed

  std::optional<std::u16string> image_path;
  {
    auto live = open_live_process(processes, *pid);
    if (!live) return std::nullopt;
    image_path = std::move(live->image_path);
  }
  std::optional<std::u16string> identity;
  if (const auto id = valid_text(session.get_session_identifier())) {
    identity = identity_from_session_id(*id);
  }
  entry.exe_path = choose_exe_path(std::move(image_path), std::move(identity));
  if (!entry.exe_path) return std::nullopt;
  entry.display_name = valid_text(session.get_display_name()).value_or(std::u16string());
  return entry;
}

void add_once(std::vector<std::uint32_t>& ids, std::uint32_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The program's own executable, by its process's image path or else its module's file name.
std::optional<std::string> own_executable_id(pr::ProcessTable& processes) {
  if (auto path = process_image_path(processes, processes.current_process_id())) {
    return normalize_identity(*path);
  }
  if (auto path = processes.module_file_name(kImagePathUnits)) {
    return normalize_identity(base::utf8_to_utf16_lossy(base::utf16_to_utf8_lossy(*path)));
  }
  return std::nullopt;
}

std::vector<AppGroup> group_sessions(const std::vector<AppSessionEntry>& sessions,
                                     const std::optional<std::string>& own_exe,
                                     const std::set<std::string>& browsers) {
  std::vector<AppGroup> groups;
  for (const AppSessionEntry& s : sessions) {
    if (s.process_id == 0 || !s.exe_path) continue;
    std::string id = normalize_identity(*s.exe_path);
    if (own_exe && *own_exe == id) continue;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const AppGroup& g) { return g.id == id; });
    if (group == groups.end()) {
      AppGroup g;
      g.display_name = base::utf16_to_utf8_lossy(file_stem(*s.exe_path));
      g.is_browser = browsers.contains(id);
      g.id = std::move(id);
      groups.push_back(std::move(g));
      group = std::prev(groups.end());
    }
    // A name starting with "@" is a reference to a resource, not a name.
    const std::u16string_view name = base::trim_white_space(s.display_name);
    if (!name.empty() && name.front() != u'@' && !group->named_by_session) {
      group->display_name = base::utf16_to_utf8_lossy(name);
      group->named_by_session = true;
    }
    add_once(group->session_process_ids, s.process_id);
    if (s.active) add_once(group->active_process_ids, s.process_id);
  }
  return groups;
}

// Playing first, then by name without regard to case, then by id.
void sort_groups(std::vector<AppGroup>& groups) {
  struct Keyed {
    AppGroup group;
    std::string name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(groups.size());
  for (auto& g : groups) {
    std::string name = lower_case_text(g.display_name);
    keyed.push_back({std::move(g), std::move(name)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    const bool a_idle = a.group.active_process_ids.empty();
    const bool b_idle = b.group.active_process_ids.empty();
    if (a_idle != b_idle) return b_idle;
    if (a.name != b.name) return a.name < b.name;
    return a.group.id < b.group.id;
  });
  groups.clear();
  for (auto& k : keyed) groups.push_back(std::move(k.group));
}

// The executable of a browser's open command: the quoted path, or the text up to the first
// ".exe" in any letter case.
std::optional<std::u16string> browser_path(std::u16string_view command) {
  const std::u16string_view cmd = base::trim_white_space(command);
  if (cmd.empty()) return std::nullopt;
  if (cmd.front() == u'"') {
    const std::size_t close = cmd.find(u'"', 1);
    if (close == std::u16string_view::npos) return std::nullopt;
    const std::u16string_view path = base::trim_white_space(cmd.substr(1, close - 1));
    if (path.empty()) return std::nullopt;
    return std::u16string(path);
  }
  constexpr std::u16string_view kExe = u".exe";
  for (std::size_t at = 0; at + kExe.size() <= cmd.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < kExe.size() && match; ++i) {
      const char16_t c = cmd[at + i];
      const char16_t lower = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
      match = lower == kExe[i];
    }
    if (match) return std::u16string(cmd.substr(0, at + kExe.size()));
  }
  return std::nullopt;
}

constexpr std::uint32_t kKeyNameUnits = 256;
constexpr std::size_t kCommandBytes = 8192;

}  // namespace

std::optional<std::u16string> valid_text(ca::Result<std::u16string> text) {
  if (!text || !base::utf16_to_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

void for_each_session(ca::Device& endpoint, const SessionVisitor& visit) {
  auto manager = present(endpoint.activate_session_manager());
  if (!manager) return;
  auto sessions = present((*manager)->get_session_enumerator());
  if (!sessions) return;
  const auto n = (*sessions)->get_count();
  if (!n) return;
  for (std::uint32_t j = 0; j < *n; ++j) {
    auto session = present((*sessions)->get_session(j));
    if (session) visit(std::move(*session));
  }
}

void for_each_session(ca::DeviceCollection& endpoints, const SessionVisitor& visit) {
  const auto count = endpoints.get_count();
  if (!count) return;
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (auto device = present(endpoints.item(i))) for_each_session(**device, visit);
  }
}

std::set<std::string> installed_browsers(reg::Registry& registry) {
  struct Location {
    reg::Hive hive;
    std::u16string_view key;
  };
  static constexpr std::array<Location, 3> kLocations{{
      {reg::Hive::LocalMachine, u"SOFTWARE\\Clients\\StartMenuInternet"},
      {reg::Hive::LocalMachine, u"SOFTWARE\\WOW6432Node\\Clients\\StartMenuInternet"},
      {reg::Hive::CurrentUser, u"SOFTWARE\\Clients\\StartMenuInternet"},
  }};
  std::set<std::string> browsers;
  for (const Location& at : kLocations) {
    std::vector<std::u16string> names;
    {
      auto key = registry.open_key(at.hive, at.key, 0, reg::kKeyRead);
      if (!key) continue;
      for (std::uint32_t i = 0;; ++i) {
        auto name = (*key)->enum_key(i, kKeyNameUnits);
        if (!name) break;
        if (base::utf16_to_utf8(*name)) names.push_back(std::move(*name));
      }
    }
    for (const auto& name : names) {
      std::u16string path(at.key);
      path.append(u"\\").append(name).append(u"\\shell\\open\\command");
      std::vector<std::uint8_t> buffer(kCommandBytes, 0);
      const auto bytes = registry.get_value(at.hive, path, u"", reg::kRestrictToText, buffer);
      if (!bytes) continue;
      std::u16string command;
      const std::size_t units = std::min<std::size_t>(*bytes / 2, kCommandBytes / 2);
      for (std::size_t i = 0; i < units; ++i) {
        const auto u = static_cast<char16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8);
        if (u == 0) break;
        command.push_back(u);
      }
      if (!base::utf16_to_utf8(command)) continue;
      if (const auto exe = browser_path(command)) browsers.insert(normalize_identity(*exe));
    }
  }
  return browsers;
}

std::expected<std::vector<AppGroup>, ErrorCode> list_apps(const AudioContext& ctx) {
  pr::ProcessTable& processes = *ctx.processes;
  std::vector<AppSessionEntry> sessions;
  {
    auto enumerator = create_enumerator(*ctx.system);
    if (!enumerator) return std::unexpected(enumerator.error());
    auto endpoints = present(
        (*enumerator)->enum_audio_endpoints(ca::DataFlow::Render, ca::kDeviceStateActive));
    if (!endpoints) return std::unexpected(error_code_from_hresult(endpoints.error()));
    for_each_session(**endpoints, [&](std::shared_ptr<ca::AudioSessionControl> session) {
      if (auto entry = read_session(processes, *session)) sessions.push_back(std::move(*entry));
    });
  }

  const ParentMap parents = process_parent_map(processes).value_or(ParentMap{});
  const std::set<ProcessId> own = own_process_tree(processes, processes.current_process_id(),
                                                   ctx.own_processes->copy(), parents);
  std::erase_if(sessions, [&](const AppSessionEntry& s) { return own.contains(s.process_id); });

  std::vector<AppGroup> groups =
      group_sessions(sessions, own_executable_id(processes), installed_browsers(*ctx.registry));
  sort_groups(groups);
  return groups;
}

std::expected<std::vector<core::AppEntry>, ErrorCode> list_app_entries(const AudioContext& ctx) {
  ComScope com(*ctx.system);
  if (!com) return std::unexpected(ErrorCode::Internal);
  auto groups = list_apps(ctx);
  if (!groups) return std::unexpected(groups.error());
  std::vector<core::AppEntry> entries;
  entries.reserve(groups->size());
  for (const auto& g : *groups) entries.push_back(g.entry());
  return entries;
}

}  // namespace quorel::audio
