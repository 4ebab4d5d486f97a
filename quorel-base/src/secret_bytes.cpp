/*
 * Owns a growable byte buffer that is zeroed before its memory is given back. Growth, move
 * assignment and truncation all erase the bytes they leave behind, so no old copy stays in freed
 * memory. Each allocation goes through grow(), and each release through wipe().
 */
#include "quorel/base/secret_bytes.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace quorel::base {

void secure_zero(void* p, std::size_t n) {
  // sodium_memzero is used because a compiler may drop a plain memset on memory about to be freed.
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) {
  grow(bytes.size());
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  size_ = bytes.size();
}

SecretBytes SecretBytes::from_text(std::string_view text) {
  return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBytes SecretBytes::with_capacity(std::size_t capacity) {
  SecretBytes s;
  s.grow(capacity);
  return s;
}

SecretBytes::SecretBytes(SecretBytes&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    wipe();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

void SecretBytes::grow(std::size_t min_capacity) {
  if (min_capacity <= capacity_) return;
  // Doubling keeps repeated push_back cheap: from 16, a need of 17 gives 32, while a need of 40
  // gives 40.
  const std::size_t cap = std::max(min_capacity, capacity_ * 2);
  auto* fresh = static_cast<std::uint8_t*>(::operator new(cap));
  std::memset(fresh, 0, cap);
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  // wipe() resets size_, so it is saved first. The old buffer is erased after its bytes are
  // copied.
  const std::size_t keep = size_;
  wipe();
  data_ = fresh;
  size_ = keep;
  capacity_ = cap;
}

void SecretBytes::push_back(std::uint8_t b) {
  if (size_ == capacity_) grow(size_ + 1);
  data_[size_++] = b;
}

void SecretBytes::append(std::span<const std::uint8_t> more) {
  if (more.empty()) return;
  grow(size_ + more.size());
  std::memcpy(data_ + size_, more.data(), more.size());
  size_ += more.size();
}

void SecretBytes::truncate(std::size_t n) {
  if (n >= size_) return;
  // Erases the cut tail at once; the capacity stays.
  secure_zero(data_ + n, size_ - n);
  size_ = n;
}

void SecretBytes::wipe() {
  if (data_ != nullptr) {
    // Covers the whole capacity, not just size_.
    secure_zero(data_, capacity_);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
  // sodium_memcmp takes time independent of where the bytes differ; it needs equal lengths, hence
  // the size test first.
  return a.size_ == b.size_ && (a.size_ == 0 || sodium_memcmp(a.data_, b.data_, a.size_) == 0);
}

}  // namespace quorel::base
