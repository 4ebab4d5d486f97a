#include "quorel/base/secret_bytes.hpp"

#include <gtest/gtest.h>

#include "quorel/testing/freed_memory_scan.hpp"

namespace quorel::base {
namespace {

constexpr std::string_view kKey = "AIzaSyTESTKEY0123456789abcdefghijklmnop";

TEST(SecretBytes, ZeroesItsWholeCapacityWhenFreed) {
  testing::FreedMemoryScan scan(kKey.substr(0, 12));
  {
    auto s = SecretBytes::with_capacity(256);
    s.append(std::span(reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size()));
    // Key bytes beyond the length stay in the capacity after truncation: they must go too.
    s.truncate(3);
    EXPECT_EQ(s.capacity(), 256u);
  }
  EXPECT_GE(scan.blocks_freed(), 1u);
  EXPECT_EQ(scan.hits(), 0u);
}

TEST(SecretBytes, GrowingAndMovingLeaveNoCopyBehind) {
  testing::FreedMemoryScan scan(kKey.substr(0, 12));
  {
    SecretBytes s;
    for (char c : kKey) s.push_back(static_cast<std::uint8_t>(c));  // several reallocations
    SecretBytes moved = std::move(s);
    EXPECT_TRUE(s.empty());
    SecretBytes copy = moved.clone();
    EXPECT_TRUE(copy == moved);
    EXPECT_EQ(copy.text(), kKey);
    moved = SecretBytes::from_text("other");
  }
  EXPECT_GE(scan.blocks_freed(), 3u);
  EXPECT_EQ(scan.hits(), 0u);
}

TEST(SecretBytes, ScanSeesWhatAPlainBufferLeaves) {
  // The scan itself works: a plain heap copy of the key is found when freed.
  testing::FreedMemoryScan scan(kKey.substr(0, 12));
  // operator new called directly: a new-expression could be optimised away.
  auto* plain = static_cast<char*>(::operator new(kKey.size()));
  std::copy(kKey.begin(), kKey.end(), plain);
  ::operator delete(plain);
  EXPECT_EQ(scan.hits(), 1u);
}

}  // namespace
}  // namespace quorel::base
