#pragma once
// The devices a direction uses and the streams it holds on them, and how the engine picks an
// endpoint from the lists the audio layer reports. Engine thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorel/core/audio/drift_corrector.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/services/audio.hpp"

namespace quorel::core {

struct CaptureSource {
  enum class Kind : std::uint8_t { Microphone = 0, Application = 1 };
  Kind kind = Kind::Microphone;
  std::string id;

  friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

struct DirectionStreams {
  std::unique_ptr<CaptureStream> capture;
  std::optional<CaptureSource> capture_source;
  std::unique_ptr<RenderStream> render;
  std::optional<std::string> render_id;
  // Keeps the render stream's queue near 30 ms; forgets its estimate with each new stream.
  DriftCorrector drift;
  // The last code reported for each stream; none after a success or a release.
  std::uint8_t capture_error = kNoError;
  std::uint8_t render_error = kNoError;
  // The error came from a running stream that failed, not from an open: a missing device that
  // follows is still reported (once).
  bool capture_failed = false;
  bool render_failed = false;
};

// The device codes a direction's status shows: device_not_found to virtual_mic_missing.
constexpr bool is_device_code(std::uint8_t code) { return code >= 10 && code <= 15; }

// `requested` when it is listed and not the excluded one; otherwise the first default device
// that is not virtual and not excluded.
std::optional<std::string> choose_device(const std::vector<DeviceInfo>& devices,
                                         const std::optional<std::string>& requested,
                                         const std::optional<std::string>& excluded);
// As choose_device, but the excluded device may be picked by its id (speak mode's output may
// be the cable).
std::optional<std::string> choose_device_allowing_excluded(
    const std::vector<DeviceInfo>& devices, const std::optional<std::string>& requested,
    const std::optional<std::string>& excluded);

}  // namespace quorel::core
