#pragma once
// An owned byte buffer that holds an API key. Every buffer it ever owned is overwritten with zeros
// over its whole capacity before it is freed. It is move-only; copies are explicit (`clone`).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorel::base {

// Overwrites `n` bytes at `p` with zeros in a way the compiler cannot remove.
void secure_zero(void* p, std::size_t n);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  // From text that is already in memory (a literal, a page's argument): copies the bytes.
  static SecretBytes from_text(std::string_view text);
  // An empty buffer with room for `capacity` bytes.
  static SecretBytes with_capacity(std::size_t capacity);

  SecretBytes(SecretBytes&& o) noexcept;
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  SecretBytes clone() const { return SecretBytes(bytes()); }

  const std::uint8_t* data() const { return data_; }
  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // A view for building a header or comparing; never store it in a std::string.
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }

  void push_back(std::uint8_t b);
  void append(std::span<const std::uint8_t> more);
  // Keeps the first `n` bytes; the rest is zeroed in place.
  void truncate(std::size_t n);
  // Zeroes the whole capacity and frees the buffer, leaving an empty one behind.
  void wipe();

  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  void grow(std::size_t min_capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quorel::base
