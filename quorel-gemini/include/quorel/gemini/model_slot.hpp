#pragma once
// The live model in use, shared between the translation model service (which writes the name and
// waits for a refusal) and the live connector (which reads the name for every new session and marks
// it refused when the service did not know it).

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "quorel/base/clock.hpp"

namespace quorel::gemini {

class ModelSlot {
 public:
  explicit ModelSlot(std::string model) : model_(std::move(model)) {}

  // A copy of the name, taken under the mutex.
  std::string current() const;

  // Sets the mark and wakes every waiter, only while `model` is still the slot's name byte for
  // byte: a refusal of a name that was replaced meanwhile is ignored.
  void mark_rejected(std::string_view model);

  // Adopts another name: a new name clears the mark, the same name leaves the slot as it is.
  void replace(std::string model);

  // Waits on `clock` until the mark is set or `timeout` has passed; answers the mark and clears it.
  bool wait_rejected(const base::Clock& clock, base::Duration timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable rejected_changed_;
  std::string model_;
  bool rejected_ = false;
};

}  // namespace quorel::gemini
