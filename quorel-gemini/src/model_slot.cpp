/*
 * Shares the current model name between threads, with a flag saying that it was rejected; a mutex
 * guards both, and replacing the model clears the flag.
 */
#include "quorel/gemini/model_slot.hpp"

namespace quorel::gemini {

std::string ModelSlot::current() const {
  std::lock_guard lock(mutex_);
  return model_;
}

void ModelSlot::mark_rejected(std::string_view model) {
  {
    std::lock_guard lock(mutex_);
    // A late rejection of a model already replaced must not mark its successor.
    if (model != model_) return;
    rejected_ = true;
  }
  rejected_changed_.notify_all();
}

void ModelSlot::replace(std::string model) {
  std::lock_guard lock(mutex_);
  if (model == model_) return;
  model_ = std::move(model);
  rejected_ = false;
}

bool ModelSlot::wait_rejected(const base::Clock& clock, base::Duration timeout) {
  std::unique_lock lock(mutex_);
  const base::Instant deadline = clock.elapsed() + timeout;
  clock.wait_until(lock, rejected_changed_, deadline, [&] { return rejected_; });
  // Read and cleared under one lock, so one waiter consumes the mark.
  const bool was = rejected_;
  rejected_ = false;
  return was;
}

}  // namespace quorel::gemini
