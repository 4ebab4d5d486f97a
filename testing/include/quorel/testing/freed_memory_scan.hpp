#pragma once
// Finds secrets left behind in freed memory. A program that uses this replaces the global
// allocation functions; while a scan is armed, every block freed through operator delete is
// searched for the needle before it goes back to the allocator.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorel::testing {

class FreedMemoryScan {
 public:
  // Arms the scan for `needle` (copied); only one scan can be armed at a time.
  explicit FreedMemoryScan(std::string_view needle);
  ~FreedMemoryScan();
  FreedMemoryScan(const FreedMemoryScan&) = delete;
  FreedMemoryScan& operator=(const FreedMemoryScan&) = delete;

  // Freed blocks that still held the needle.
  std::size_t hits() const;
  // Blocks freed while armed.
  std::size_t blocks_freed() const;

 private:
  std::vector<char> needle_;
};

// The UTF-16LE bytes of ASCII text, to scan for a key as the credential vault stores it.
std::string utf16le_bytes(std::string_view ascii);

}  // namespace quorel::testing
