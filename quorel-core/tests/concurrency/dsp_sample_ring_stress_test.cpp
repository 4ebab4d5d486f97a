/*
 * Runs one producer and one consumer thread against a SampleRing. The first producer offers no
 * more than free_space reports, so samples must arrive complete and in order; the second ignores
 * it, so samples read plus overflow must equal samples offered.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quorel/core/audio/sample_ring.hpp"

namespace quorel::core {
namespace {

// Sample values stay exact integers in float up to 2^24.
constexpr std::uint64_t kTotal = 1u << 21;

TEST(SampleRingStress, ProducerThatOffersOnlyWhatFitsLosesNothing) {
  auto [tx, rx] = SampleRing::create(kStreamRingSamples);
  std::thread producer([tx = std::move(tx)]() mutable {
    std::vector<float> block(777);
    std::uint64_t next = 0;
    std::size_t size = 1;
    while (next < kTotal) {
      // The first sizes are 98, 195 and 292; a size above 777 is cut to the block by the min
      // below.
      size = size % block.size() + 97;  // block sizes that wander across the capacity
      // Room can only grow between free_space and push, because the other thread just reads, so
      // push must take all n.
      const auto n = std::min<std::uint64_t>({size, block.size(), kTotal - next, tx.free_space()});
      for (std::uint64_t i = 0; i < n; ++i) block[i] = static_cast<float>(next + i);
      ASSERT_EQ(tx.push(std::span(block).first(n)), n);
      next += n;
      if (n == 0) std::this_thread::yield();
    }
  });
  std::vector<float> out(480);
  std::uint64_t expected = 0;
  std::uint64_t mismatches = 0;
  while (expected < kTotal) {
    const auto got = rx.read(out);
    for (std::uint64_t i = 0; i < got; ++i) mismatches += out[i] != static_cast<float>(expected++);
    if (got == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(rx.overflow(), 0u);
  EXPECT_EQ(rx.available(), 0u);
}

TEST(SampleRingStress, OverflowAccountsForEverySampleOffered) {
  auto [tx, rx] = SampleRing::create(kStreamRingSamples);
  std::atomic<bool> done{false};
  constexpr std::uint64_t kBlocks = kTotal / 480;
  std::thread producer([tx = std::move(tx), &done]() mutable {
    // A capture thread pushes regardless of the reader: what does not fit is counted.
    const std::vector<float> block(480, 0.25f);
    for (std::uint64_t b = 0; b < kBlocks; ++b) tx.push(block);
    done.store(true, std::memory_order_release);
  });
  std::vector<float> out(333);
  std::uint64_t read = 0;
  // The acquire load pairs with the release store: once done reads true every push is visible, so
  // an empty ring then means nothing is still to come.
  while (!done.load(std::memory_order_acquire) || rx.available() > 0) {
    read += rx.read(out);
  }
  producer.join();
  // 2097152 / 480 rounds down to 4369 blocks, so 2097120 samples are offered.
  EXPECT_EQ(read + rx.overflow(), kBlocks * 480);
}

}  // namespace
}  // namespace quorel::core
