#pragma once
// Real speech for the end-to-end test, made at test time with espeak-ng (installed by
// scripts/setup): each text is spoken into a WAV file, read back and resampled to the 48 kHz mono
// float samples a microphone delivers.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/platform/coreaudio/sim_audio.hpp"

extern char** environ;

namespace quorel::desktop::e2e {

inline constexpr std::uint32_t kMicRate = 48000;

struct Wave {
  std::uint32_t rate = 0;
  std::vector<float> samples;  // mono, full scale 1.0
};

// A 16-bit PCM WAV file, mono or the first channel of several.
inline std::optional<Wave> read_pcm16_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(u32(at) & 0xffff); };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    return std::nullopt;
  }
  Wave w;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::size_t size = std::min<std::size_t>(u32(at + 4), b.size() - at - 8);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16) {
      if (u16(body) != 1) return std::nullopt;  // PCM only
      channels = u16(body + 2);
      w.rate = u32(body + 4);
      bits = u16(body + 14);
    } else if (id == "data") {
      if (channels == 0 || bits != 16) return std::nullopt;
      const std::size_t frame = 2u * channels;
      for (std::size_t i = body; i + frame <= body + size; i += frame) {
        w.samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16(i))) / 32768.0f);
      }
      return w;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

// Linear interpolation is enough for a microphone signal: the uplink filters before it
// decimates.
inline std::vector<float> resample_linear(const Wave& w, std::uint32_t rate) {
  std::vector<float> out;
  if (w.samples.empty() || w.rate == 0) return out;
  const double step = static_cast<double>(w.rate) / rate;
  const auto n = static_cast<std::size_t>(static_cast<double>(w.samples.size() - 1) / step);
  out.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    const double x = static_cast<double>(i) * step;
    const auto k = static_cast<std::size_t>(x);
    const double f = x - static_cast<double>(k);
    const float a = w.samples[k];
    const float b = k + 1 < w.samples.size() ? w.samples[k + 1] : a;
    out.push_back(static_cast<float>(a + (b - a) * f));
  }
  return out;
}

// Runs espeak-ng without a shell: the text goes to it as one argument.
inline void run_espeak(const std::string& text, const std::filesystem::path& wav) {
  std::vector<std::string> args = {"espeak-ng", "-v", "en-us",      "-s",
                                   "165",       "-w", wav.string(), text};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("espeak-ng cannot be started (scripts/setup installs it)");
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("espeak-ng failed for \"" + text + "\"");
  }
}

// Each text as 48 kHz samples scaled to `peak`.
inline std::vector<std::vector<float>> speak(const std::vector<std::string>& texts,
                                             const std::filesystem::path& folder,
                                             float peak = 0.5f) {
  std::vector<std::vector<float>> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto path = folder / ("turn-" + std::to_string(i) + ".wav");
    run_espeak(texts[i], path);
    const auto wave = read_pcm16_wav(path);
    if (!wave) throw std::runtime_error("espeak-ng wrote no readable WAV file");
    auto samples = resample_linear(*wave, kMicRate);
    float max = 0;
    for (const float s : samples) max = std::max(max, std::fabs(s));
    if (max <= 0) throw std::runtime_error("espeak-ng wrote silence");
    for (float& s : samples) s *= peak / max;
    out.push_back(std::move(samples));
  }
  return out;
}

// A 48 kHz microphone timeline as 10 ms capture packets from `start`: a packet can be read once
// its last frame has been captured.
inline std::vector<platform::coreaudio::SimPacket> mic_packets(base::Instant start,
                                                               const std::vector<float>& timeline) {
  constexpr std::size_t kFrames = 480;
  std::vector<platform::coreaudio::SimPacket> packets;
  for (std::size_t f = 0; f + kFrames <= timeline.size(); f += kFrames) {
    const auto ready = start + base::Duration::from_micros((f + kFrames) * 1'000'000 / kMicRate);
    const auto from = timeline.begin() + static_cast<std::ptrdiff_t>(f);
    packets.emplace_back(ready, std::vector<float>(from, from + kFrames));
  }
  return packets;
}

}  // namespace quorel::desktop::e2e
