/*
 * Looks up variables through the Environment interface, from the process or from a map; outside
 * Windows, an unset or empty LOCALAPPDATA is answered from the XDG or home folder.
 */
#include "quorel/store/environment.hpp"

#include <cstdlib>

namespace quorel::store {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

class SystemEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string key(name);
    auto value = variable(key.c_str());
#ifndef _WIN32
    if (name == "LOCALAPPDATA" && (!value || value->empty())) {
      // A relative XDG_DATA_HOME is passed over and HOME is tried instead.
      if (auto xdg = variable("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return xdg;
      if (auto home = variable("HOME"); home && !home->empty()) return *home + "/.local/share";
    }
#endif
    return value;
  }
};

}  // namespace

const Environment& system_environment() {
  static SystemEnvironment environment;
  return environment;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorel::store
