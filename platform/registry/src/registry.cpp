#include "quorel/platform/registry.hpp"

#include <mutex>
#include <variant>
#include <vector>

namespace quorel::platform::registry {

namespace {

char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::vector<std::u16string_view> split(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    const std::size_t at = path.find(u'\\');
    parts.push_back(path.substr(0, at));
    if (at == std::u16string_view::npos) break;
    path.remove_prefix(at + 1);
  }
  return parts;
}

struct Value {
  std::u16string name;
  std::variant<std::u16string, std::uint32_t> data;
};

struct Key {
  std::u16string name;
  std::vector<std::unique_ptr<Key>> children;  // in the order made
  std::vector<Value> values;

  Key* child(std::u16string_view n) const {
    for (const auto& c : children) {
      if (same_name(c->name, n)) return c.get();
    }
    return nullptr;
  }
};

}  // namespace

struct SimRegistry::State {
  mutable std::mutex mutex;
  Key local_machine;
  Key current_user;
  std::size_t open_keys = 0;
  struct OpenFailure {
    Hive hive;
    std::u16string path;
    std::uint32_t error;
  };
  std::vector<OpenFailure> open_failures;

  Key& root(Hive h) { return h == Hive::LocalMachine ? local_machine : current_user; }

  Key* find(Hive h, std::u16string_view path) {
    Key* k = &root(h);
    for (auto part : split(path)) {
      k = k->child(part);
      if (k == nullptr) return nullptr;
    }
    return k;
  }

  Key& make(Hive h, std::u16string_view path) {
    Key* k = &root(h);
    for (auto part : split(path)) {
      Key* next = k->child(part);
      if (next == nullptr) {
        k->children.push_back(std::make_unique<Key>());
        next = k->children.back().get();
        next->name = std::u16string(part);
      }
      k = next;
    }
    return *k;
  }

  void set(Hive h, std::u16string_view path, std::u16string_view name,
           std::variant<std::u16string, std::uint32_t> data) {
    Key& k = make(h, path);
    for (auto& v : k.values) {
      if (same_name(v.name, name)) {
        v.data = std::move(data);
        return;
      }
    }
    k.values.push_back({std::u16string(name), std::move(data)});
  }
};

namespace {

// A handle on a key: it names the key by its path, so a key changed behind it is read as it is.
class SimKey final : public RegistryKey {
 public:
  SimKey(std::shared_ptr<SimRegistry::State> s, Hive hive, std::u16string path)
      : s_(std::move(s)), hive_(hive), path_(std::move(path)) {}
  ~SimKey() override {
    std::lock_guard lock(s_->mutex);
    --s_->open_keys;
  }

  Result<std::u16string> enum_key(std::uint32_t index, std::uint32_t capacity) override {
    std::lock_guard lock(s_->mutex);
    const Key* k = s_->find(hive_, path_);
    if (k == nullptr) return std::unexpected(kErrorFileNotFound);
    if (index >= k->children.size()) return std::unexpected(kErrorNoMoreItems);
    const std::u16string& name = k->children[index]->name;
    if (name.size() >= capacity) return std::unexpected(kErrorMoreData);
    return name;
  }

 private:
  std::shared_ptr<SimRegistry::State> s_;
  Hive hive_;
  std::u16string path_;
};

}  // namespace

SimRegistry::SimRegistry() : state_(std::make_shared<State>()) {}
SimRegistry::~SimRegistry() = default;

void SimRegistry::add_key(Hive hive, std::u16string_view path) {
  std::lock_guard lock(state_->mutex);
  state_->make(hive, path);
}

void SimRegistry::set_text(Hive hive, std::u16string_view path, std::u16string_view name,
                           std::u16string text) {
  std::lock_guard lock(state_->mutex);
  state_->set(hive, path, name, std::move(text));
}

void SimRegistry::set_number(Hive hive, std::u16string_view path, std::u16string_view name,
                             std::uint32_t number) {
  std::lock_guard lock(state_->mutex);
  state_->set(hive, path, name, number);
}

void SimRegistry::fail_open(Hive hive, std::u16string_view path, std::uint32_t error) {
  std::lock_guard lock(state_->mutex);
  state_->open_failures.push_back({hive, std::u16string(path), error});
}

std::size_t SimRegistry::open_keys() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_keys;
}

Result<std::unique_ptr<RegistryKey>> SimRegistry::open_key(Hive hive, std::u16string_view path,
                                                           std::uint32_t, std::uint32_t access) {
  std::lock_guard lock(state_->mutex);
  for (const auto& f : state_->open_failures) {
    if (f.hive == hive && same_name(f.path, path)) return std::unexpected(f.error);
  }
  // Query access is the least an open needs.
  if ((access & kKeyQueryValue) == 0) return std::unexpected(kErrorAccessDenied);
  if (state_->find(hive, path) == nullptr) return std::unexpected(kErrorFileNotFound);
  ++state_->open_keys;
  return std::make_unique<SimKey>(state_, hive, std::u16string(path));
}

Result<std::uint32_t> SimRegistry::get_value(Hive hive, std::u16string_view sub_key,
                                             std::u16string_view name, std::uint32_t flags,
                                             std::span<std::uint8_t> buffer) {
  std::lock_guard lock(state_->mutex);
  const Key* k = state_->find(hive, sub_key);
  if (k == nullptr) return std::unexpected(kErrorFileNotFound);
  for (const auto& v : k->values) {
    if (!same_name(v.name, name)) continue;
    const auto* text = std::get_if<std::u16string>(&v.data);
    if (text == nullptr) {
      if ((flags & kRestrictToText) != 0) return std::unexpected(kErrorUnsupportedType);
      const std::uint32_t n = std::get<std::uint32_t>(v.data);
      if (buffer.size() < 4) return std::unexpected(kErrorMoreData);
      for (int i = 0; i < 4; ++i) buffer[i] = static_cast<std::uint8_t>(n >> (8 * i));
      return 4u;
    }
    const std::size_t bytes = (text->size() + 1) * 2;
    if (buffer.size() < bytes) return std::unexpected(kErrorMoreData);
    for (std::size_t i = 0; i <= text->size(); ++i) {
      const char16_t u = i < text->size() ? (*text)[i] : u'\0';
      buffer[2 * i] = static_cast<std::uint8_t>(u);
      buffer[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return static_cast<std::uint32_t>(bytes);
  }
  return std::unexpected(kErrorFileNotFound);
}

}  // namespace quorel::platform::registry
