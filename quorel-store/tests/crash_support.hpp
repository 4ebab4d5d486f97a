#pragma once
// Crash-point checks over CrashFiles: run one operation on a recording tree, then look at the tree
// every crash of that operation can leave.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "quorel/store/crash_files.hpp"

namespace quorel::store::testing {

inline const Path kDataFolder = "/home/a/AppData/Local/Quorel";

// Runs `operation` on `files` while recording, then `check` on every tree a crash during it can
// leave. Gives how many crash points were checked.
inline std::size_t for_every_crash(CrashFiles& files, const std::function<void(Files&)>& operation,
                                   const std::function<void(CrashFiles&)>& check) {
  files.start_recording();
  operation(files);
  const auto points = files.crash_points();
  for (const CrashPoint& point : points) {
    SCOPED_TRACE(describe(point));
    CrashFiles after = files.after_crash(point);
    check(after);
    if (::testing::Test::HasFailure()) {
      std::string log;
      for (const std::string& line : files.step_log()) log += "\n  " + line;
      ADD_FAILURE() << "the steps of the operation:" << log;
      break;
    }
  }
  return points.size();
}

// A temporary file an atomic write of `target` leaves behind: "<target>.<pid>.<n>.tmp".
inline bool is_temporary_of(const std::string& path, const Path& target) {
  const std::string t = target.generic_string();
  static const std::regex kTail(R"(\.[0-9]+\.[0-9]+\.tmp)");
  return path.size() > t.size() && path.starts_with(t) &&
         std::regex_match(path.substr(t.size()), kTail);
}

// The bytes of `path` in the tree, or none.
inline std::optional<std::string> bytes_of(const std::map<std::string, std::string>& tree,
                                           const Path& path) {
  const auto it = tree.find(path.generic_string());
  if (it == tree.end()) return std::nullopt;
  return it->second;
}

// Every file of `before` other than the `changing` ones is in `after`, whole; every file of
// `after` that `before` lacks is one of the `changing` ones or a temporary file of one.
inline void expect_nothing_else_changed(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after,
                                        const std::vector<Path>& changing) {
  const auto is_changing = [&](const std::string& path) {
    for (const Path& c : changing) {
      if (path == c.generic_string() || is_temporary_of(path, c)) return true;
    }
    return false;
  };
  for (const auto& [path, bytes] : before) {
    if (is_changing(path)) continue;
    const auto it = after.find(path);
    EXPECT_TRUE(it != after.end() && it->second == bytes) << path << " lost or changed";
  }
  for (const auto& [path, bytes] : after) {
    EXPECT_TRUE(before.contains(path) || is_changing(path)) << "unexpected file " << path;
  }
}

// Runs `save` on `files`, recording, and checks every crash of it: `target` holds `old_bytes`
// (none: it is absent) or `new_bytes`, whole; every other file is as it was, leftover temporary
// files of the target aside (`leftover` says which names count as such; by default those of an
// atomic write); then `reload` looks at the tree, told whether the target is the new file.
inline void expect_old_or_new(
    CrashFiles& files, const Path& target, const std::optional<std::string>& old_bytes,
    const std::string& new_bytes, const std::function<void(Files&)>& save,
    const std::function<void(CrashFiles&, bool is_new)>& reload,
    const std::function<bool(const std::string&)>& leftover = {}) {
  const auto before = files.files();
  for_every_crash(files, save, [&](CrashFiles& after) {
    const auto tree = after.files();
    const auto bytes = bytes_of(tree, target);
    ASSERT_TRUE(bytes == old_bytes || bytes == new_bytes) << target << " is neither whole";
    for (const auto& [path, content] : before) {
      if (path == target.generic_string()) continue;
      EXPECT_EQ(bytes_of(tree, path), content) << path << " lost or changed";
    }
    for (const auto& [path, content] : tree) {
      const bool known = before.contains(path) || path == target.generic_string();
      const bool temporary = leftover ? leftover(path) : is_temporary_of(path, target);
      EXPECT_TRUE(known || temporary) << "unexpected file " << path;
    }
    reload(after, bytes == new_bytes);
  });
}

// Files of other parts of the data folder, to see that a save touches none of them.
inline void put_neighbours(CrashFiles& files) {
  files.put_file(kDataFolder / "windows.json", "{\n  \"version\": 1\n}\n");
  files.put_file(kDataFolder / "languages.json", R"({"schema": 1, "languages": []})");
  files.put_file(kDataFolder / "logs" / "quorel.log", "2024-01-01 start\n");
}

}  // namespace quorel::store::testing
