#pragma once
// The read-only registry stand-in: opening a key, listing its sub-keys by index and reading a text
// value. Failures answer the system error number the platform would leave behind; names and texts
// are UTF-16 as the platform stores them and may hold lone surrogates. Key names compare without
// regard to ASCII letter case, as the platform's do.
//
// SimRegistry is the tree for tests: keys in the order they were made, with text and number
// values.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorel::platform::registry {

template <class T>
using Result = std::expected<T, std::uint32_t>;  // the system error number of a failure

enum class Hive : std::uint8_t { LocalMachine, CurrentUser };

inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
// open_key: the 64-bit view of the registry, whatever the caller's own.
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;
// get_value: accept text values only.
inline constexpr std::uint32_t kRestrictToText = 0x2;

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorUnsupportedType = 1630;

// An open key; releasing it closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The name of the sub-key at `index`; kErrorNoMoreItems past the last, kErrorMoreData when the
  // name and its end mark need more than `capacity` units.
  virtual Result<std::u16string> enum_key(std::uint32_t index, std::uint32_t capacity) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  virtual Result<std::unique_ptr<RegistryKey>> open_key(Hive hive, std::u16string_view path,
                                                        std::uint32_t options,
                                                        std::uint32_t access) = 0;
  // The value `name` (empty: the key's default value) of the key `sub_key`, as its bytes with the
  // end mark (UTF-16LE for a text) written to the front of `buffer`; answers the bytes written.
  // kErrorMoreData when they do not fit.
  virtual Result<std::uint32_t> get_value(Hive hive, std::u16string_view sub_key,
                                          std::u16string_view name, std::uint32_t flags,
                                          std::span<std::uint8_t> buffer) = 0;
};

class SimRegistry final : public Registry {
 public:
  SimRegistry();
  ~SimRegistry() override;
  SimRegistry(const SimRegistry&) = delete;
  SimRegistry& operator=(const SimRegistry&) = delete;

  // Makes the key and every key on the way to it.
  void add_key(Hive hive, std::u16string_view path);
  // A text value; the key is made when missing.
  void set_text(Hive hive, std::u16string_view path, std::u16string_view name, std::u16string text);
  // A number value; the key is made when missing.
  void set_number(Hive hive, std::u16string_view path, std::u16string_view name,
                  std::uint32_t number);

  // Every later open of this key answers `error` (access denied, say) whether or not it exists.
  void fail_open(Hive hive, std::u16string_view path, std::uint32_t error);

  std::size_t open_keys() const;

  Result<std::unique_ptr<RegistryKey>> open_key(Hive hive, std::u16string_view path,
                                                std::uint32_t options,
                                                std::uint32_t access) override;
  Result<std::uint32_t> get_value(Hive hive, std::u16string_view sub_key, std::u16string_view name,
                                  std::uint32_t flags, std::span<std::uint8_t> buffer) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorel::platform::registry
