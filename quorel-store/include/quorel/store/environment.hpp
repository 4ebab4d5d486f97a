#pragma once
// Where the store reads environment variables, so that a test can hand in its own values (the
// Windows values of LOCALAPPDATA and USERPROFILE included).

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::store {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; none when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process's environment. Where LOCALAPPDATA is not a variable of the system (Linux), it reads
// as the per-user data folder of the desktop there: XDG_DATA_HOME when it is an absolute path, else
// HOME followed by .local/share.
const Environment& system_environment();

// A fixed set of variables.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> values)
      : values_(std::move(values)) {}
  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace quorel::store
