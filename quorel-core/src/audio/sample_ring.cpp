/*
 * Carries float samples from one producer to one consumer through a fixed buffer without a lock.
 * Two running totals count the samples written and read; they are not wrapped to the capacity, so
 * their difference is the fill level. Each side copies first and then publishes its total with
 * release order, which the other side loads with acquire order before it touches those slots.
 */
#include "quorel/core/audio/sample_ring.hpp"

#include <algorithm>
#include <cstring>

namespace quorel::core {
namespace {

// memcpy wants valid pointers even for an empty run, and an empty span may hold none.
void copy_run(float* to, const float* from, std::uint64_t n) {
  if (n > 0) std::memcpy(to, from, n * sizeof(float));
}

}  // namespace

// A capacity of zero becomes one, since slots are found by a modulo with it.
SampleRing::SampleRing(std::size_t capacity)
    : samples_(std::make_unique<float[]>(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

std::pair<SampleRing::Producer, SampleRing::Consumer> SampleRing::create(std::size_t capacity) {
  std::shared_ptr<SampleRing> ring(new SampleRing(capacity));
  return {Producer(ring), Consumer(ring)};
}

std::uint64_t SampleRing::push(std::span<const float> samples) {
  const std::uint64_t written = write_count_.load(std::memory_order_relaxed);
  const std::uint64_t read = read_count_.load(std::memory_order_acquire);
  // With capacity 8, 14 written and 10 read, 4 are held and 4 fit; a push of 6 fills slots 6, 7, 0
  // and 1, returns 4 and adds 2 to overflow_.
  const std::uint64_t free = capacity_ - (written - read);
  const std::uint64_t count = samples.size();
  const std::uint64_t n = std::min(count, free);
  // Two straight runs: up to the end of the buffer, then from its start.
  const std::uint64_t slot = written % capacity_;
  const std::uint64_t first = std::min(n, capacity_ - slot);
  copy_run(samples_.get() + slot, samples.data(), first);
  copy_run(samples_.get(), samples.data() + first, n - first);
  write_count_.store(written + n, std::memory_order_release);
  if (count > n) overflow_.fetch_add(count - n, std::memory_order_relaxed);
  return n;
}

std::uint64_t SampleRing::read(std::span<float> out) {
  const std::uint64_t already = read_count_.load(std::memory_order_relaxed);
  const std::uint64_t written = write_count_.load(std::memory_order_acquire);
  const std::uint64_t n = std::min<std::uint64_t>(out.size(), written - already);
  const std::uint64_t slot = already % capacity_;
  const std::uint64_t first = std::min(n, capacity_ - slot);
  copy_run(out.data(), samples_.get() + slot, first);
  copy_run(out.data() + first, samples_.get(), n - first);
  // Published before the copies, the slots could be overwritten while they are still being read.
  read_count_.store(already + n, std::memory_order_release);
  return n;
}

std::uint64_t SampleRing::available_for_producer() const {
  return write_count_.load(std::memory_order_relaxed) - read_count_.load(std::memory_order_acquire);
}

std::uint64_t SampleRing::available_for_consumer() const {
  return write_count_.load(std::memory_order_acquire) - read_count_.load(std::memory_order_relaxed);
}

}  // namespace quorel::core
