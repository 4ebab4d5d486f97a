/*
 * Replaces the global new and delete so that, while a FreedMemoryScan lives, each block given to
 * delete is searched for a byte sequence before it goes back to malloc. The scan publishes its
 * needle through one global pointer, and the delete path counts the blocks and the hits. Pointer
 * and counters belong to the whole process, so scans must not overlap.
 */
#include "quorel/testing/freed_memory_scan.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace quorel::testing {

namespace {
std::atomic<const std::vector<char>*> g_needle{nullptr};
std::atomic<std::size_t> g_hits{0};
std::atomic<std::size_t> g_freed{0};

void scan_block(void* p) {
  // Pairs with the release store in the constructor: a thread that sees the pointer also sees the
  // finished needle.
  const auto* needle = g_needle.load(std::memory_order_acquire);
  if (needle == nullptr || p == nullptr) return;
  g_freed.fetch_add(1, std::memory_order_relaxed);
  // Can be more than was asked for, so bytes in the slack at the block's end are searched too. A
  // block adds one hit at most, however many copies it holds.
  const std::size_t n = malloc_usable_size(p);
  if (n >= needle->size() && memmem(p, n, needle->data(), needle->size()) != nullptr) {
    g_hits.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t n) {
  // malloc(0) may return null, which would pass for a lack of memory.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t al) {
  const std::size_t a = static_cast<std::size_t>(al);
  // Rounds the size up to a multiple of the alignment: 100 bytes at 64 give 163 / 64 * 64 = 128.
  void* p = std::aligned_alloc(a, ((n == 0 ? 1 : n) + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) {
  // Must come before free, while the contents may still be read.
  scan_block(p);
  std::free(p);
}
}  // namespace

FreedMemoryScan::FreedMemoryScan(std::string_view needle) : needle_(needle.begin(), needle.end()) {
  // The counters are cleared before the needle is published, so they start from zero for this
  // scan.
  g_hits = 0;
  g_freed = 0;
  g_needle.store(&needle_, std::memory_order_release);
}

// Withdraws the pointer before needle_ is destroyed, so freeing the scan's own copy is no hit.
FreedMemoryScan::~FreedMemoryScan() { g_needle.store(nullptr, std::memory_order_release); }

std::size_t FreedMemoryScan::hits() const { return g_hits.load(); }
std::size_t FreedMemoryScan::blocks_freed() const { return g_freed.load(); }

std::string utf16le_bytes(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace quorel::testing

// Replaced global allocation functions (see the header).
void* operator new(std::size_t n) { return quorel::testing::allocate(n); }
void* operator new[](std::size_t n) { return quorel::testing::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new(std::size_t n, std::align_val_t a) { return quorel::testing::allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return quorel::testing::allocate_aligned(n, a); }
void operator delete(void* p) noexcept { quorel::testing::release(p); }
void operator delete[](void* p) noexcept { quorel::testing::release(p); }
void operator delete(void* p, std::size_t) noexcept { quorel::testing::release(p); }
void operator delete[](void* p, std::size_t) noexcept { quorel::testing::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { quorel::testing::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { quorel::testing::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { quorel::testing::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { quorel::testing::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { quorel::testing::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { quorel::testing::release(p); }
