#pragma once
// Fakes for the service client's tests: a key source with a scripted answer that can be held at a
// gate.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorel/core/services/key_source.hpp"
#include "quorel/testing/gate.hpp"

namespace quorel::testing {

class ScriptedKeySource final : public core::KeySource {
 public:
  using Answer = core::StoreResult<std::optional<base::SecretBytes>>;

  explicit ScriptedKeySource(std::function<Answer()> answer) : answer_(std::move(answer)) {}

  static std::shared_ptr<ScriptedKeySource> key(std::string_view text) {
    return std::make_shared<ScriptedKeySource>(
        [k = std::string(text)]() -> Answer { return base::SecretBytes::from_text(k); });
  }
  static std::shared_ptr<ScriptedKeySource> none() {
    return std::make_shared<ScriptedKeySource>([]() -> Answer { return std::nullopt; });
  }
  static std::shared_ptr<ScriptedKeySource> failing(core::ErrorCode code) {
    return std::make_shared<ScriptedKeySource>(
        [code]() -> Answer { return std::unexpected(code); });
  }
  // A read that faults (a panic inside the store).
  static std::shared_ptr<ScriptedKeySource> throwing() {
    return std::make_shared<ScriptedKeySource>(
        []() -> Answer { throw std::runtime_error("store fault"); });
  }

  // Every read passes this gate first; close it to hold reads.
  Gate& gate() { return gate_; }
  std::size_t reads() const { return reads_.load(); }

  Answer read_key() override {
    ++reads_;
    gate_.pass();
    return answer_();
  }
  core::StoreOutcome write_key(std::span<const std::uint8_t>) override { return {}; }
  core::StoreOutcome delete_key() override { return {}; }
  core::StoreResult<bool> has_key() override {
    auto k = answer_();
    if (!k) return std::unexpected(k.error());
    return k->has_value();
  }

 private:
  std::function<Answer()> answer_;
  Gate gate_;
  std::atomic<std::size_t> reads_{0};
};

}  // namespace quorel::testing
