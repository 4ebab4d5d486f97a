#pragma once
// The per-thread runtime and the endpoint enumerator, as every audio thread sets them up.

#include <expected>
#include <memory>
#include <type_traits>

#include "quorel/core/error_code.hpp"
#include "quorel/platform/coreaudio/interfaces.hpp"

namespace quorel::audio {

namespace ca = platform::coreaudio;
using core::ErrorCode;

// Joins the thread to the multithreaded apartment for its life and leaves it at the end, only when
// joining succeeded. Objects of the thread must be released before it: declare it first.
class ComScope {
 public:
  explicit ComScope(ca::AudioSystem& system)
      : system_(system), ok_(ca::succeeded(system.co_initialize_multithreaded())) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (ok_) system_.co_uninitialize();
  }
  explicit operator bool() const { return ok_; }

 private:
  ca::AudioSystem& system_;
  bool ok_;
};

// A call's object, with a success that handed back nothing turned into kPointer (which maps to
// device_unavailable).
template <class T>
ca::Result<std::shared_ptr<T>> present(ca::Result<std::shared_ptr<T>> r) {
  if (r && !*r) return std::unexpected(ca::kPointer);
  return r;
}

// The endpoint enumerator: a failure by error_code_from_hresult, a missing one device_unavailable.
std::expected<std::shared_ptr<ca::DeviceEnumerator>, ErrorCode> create_enumerator(
    ca::AudioSystem& system);

// The common start of a query body: joins the apartment (internal when that fails), makes the
// enumerator and hands it to `body`; everything is released before the apartment is left.
template <class Body>
auto with_enumerator(ca::AudioSystem& system, Body&& body)
    -> std::invoke_result_t<Body&, ca::DeviceEnumerator&> {
  ComScope com(system);
  if (!com) return std::unexpected(ErrorCode::Internal);
  auto enumerator = create_enumerator(system);
  if (!enumerator) return std::unexpected(enumerator.error());
  return body(**enumerator);
}

}  // namespace quorel::audio
