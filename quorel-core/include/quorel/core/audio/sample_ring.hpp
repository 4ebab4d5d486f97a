#pragma once
// The lock-free ring of 48 kHz mono float samples between one stream thread and the engine thread.
// Exactly one thread holds the producer end and one the consumer end; each end advances only its
// own counter, so neither ever waits for the other.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace quorel::core {

// What every capture, application-capture and render stream asks for: 200 ms at 48 kHz.
inline constexpr std::size_t kStreamRingSamples = 9600;

class SampleRing {
 public:
  class Producer;
  class Consumer;

  // Both ends of a new ring of `capacity` zeroed samples (0 is taken as 1). Allocates; build the
  // ring before the stream starts.
  static std::pair<Producer, Consumer> create(std::size_t capacity);

  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

 private:
  explicit SampleRing(std::size_t capacity);

  std::uint64_t push(std::span<const float> samples);
  std::uint64_t read(std::span<float> out);
  std::uint64_t available_for_producer() const;
  std::uint64_t available_for_consumer() const;

  // Keeps each end's counter on its own cache line so the two threads do not share one.
  static constexpr std::size_t kLine = 64;

  std::unique_ptr<float[]> samples_;
  std::uint64_t capacity_;
  alignas(kLine) std::atomic<std::uint64_t> write_count_{0};
  alignas(kLine) std::atomic<std::uint64_t> read_count_{0};
  alignas(kLine) std::atomic<std::uint64_t> overflow_{0};
};

// The writing end; belongs to one thread at a time. Called on a real-time thread: never blocks,
// never allocates.
class SampleRing::Producer {
 public:
  Producer() = default;

  // Stores as many of `samples` as fit and returns how many; the rest is counted in `overflow`.
  // A caller that must not lose samples offers only `free_space()` and keeps the rest.
  std::uint64_t push(std::span<const float> samples) { return ring_->push(samples); }
  std::uint64_t available() const { return ring_->available_for_producer(); }
  std::uint64_t free_space() const { return ring_->capacity_ - available(); }
  std::uint64_t capacity() const { return ring_->capacity_; }
  std::uint64_t overflow() const { return ring_->overflow_.load(std::memory_order_relaxed); }
  explicit operator bool() const { return ring_ != nullptr; }

 private:
  friend class SampleRing;
  explicit Producer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<SampleRing> ring_;
};

// The reading end; belongs to one thread at a time. Never blocks, never allocates.
class SampleRing::Consumer {
 public:
  Consumer() = default;

  // Copies up to `out.size()` waiting samples, oldest first, and returns how many.
  std::uint64_t read(std::span<float> out) { return ring_->read(out); }
  std::uint64_t available() const { return ring_->available_for_consumer(); }
  std::uint64_t capacity() const { return ring_->capacity_; }
  std::uint64_t overflow() const { return ring_->overflow_.load(std::memory_order_relaxed); }
  explicit operator bool() const { return ring_ != nullptr; }

 private:
  friend class SampleRing;
  explicit Consumer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<SampleRing> ring_;
};

}  // namespace quorel::core
