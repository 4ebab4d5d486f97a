// What `get_snapshot` does on the event-loop thread: copy the published snapshot under its lock,
// turn it into the page view and write the compact text; with 50 devices and 100 applications.
// Each run reports the median and the 99th percentile of single calls.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "quorel/base/json.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/desktop/commands/views.hpp"

namespace quorel::desktop {
namespace {

// Measures the path from a shared engine snapshot to the JSON text a page receives. A synthetic
// snapshot with long device and application names is built once and shared; every iteration clones
// it, builds the view and serialises it. Single-call times are collected beside the library's own
// timing, because percentiles need the separate samples.
core::EngineSnapshot busy_snapshot() {
  core::EngineSnapshot s;
  for (int i = 0; i < 50; ++i) {
    // Even numbers are capture devices and odd ones render devices, 25 of each. The `i < 2` flag
    // below therefore marks one device per direction: 0 for capture and 1 for render.
    const bool capture = i % 2 == 0;
    auto& list = capture ? s.devices.capture : s.devices.render;
    list.push_back(
        core::DeviceInfo{"{0.0." + std::to_string(capture ? 1 : 0) + ".00000000}.{" +
                             std::to_string(1000 + i) + "-5f2a-4c8e-9b1d-3e6f7a8b9c0d}",
                         "Speakers (Realtek(R) High Definition Audio) " + std::to_string(i),
                         capture ? core::DeviceFlow::Capture : core::DeviceFlow::Render, i < 2,
                         core::DeviceKind::Physical});
  }
  for (int i = 0; i < 100; ++i) {
    // The last flag is set for every tenth application, 10 of the 100.
    s.devices.apps.push_back(
        core::AppEntry{"c:\\program files\\vendor " + std::to_string(i) + "\\application.exe",
                       "Application " + std::to_string(i), i % 10 == 0});
  }
  s.devices.virtual_mic = core::VirtualMicInfo{"{0.0.0.00000000}.{cable}", false};
  s.settings.languages = core::LanguagePair{"de", "en"};
  s.settings.favorite_languages = {"de", "en", "fr", "ja"};
  s.outbound.last_latency = base::Duration::from_millis(800);
  return s;
}

void BM_GetSnapshot(benchmark::State& state) {
  core::SharedSnapshot shared(busy_snapshot());
  std::vector<double> micros;
  // Room for 65,536 samples up front, so that a run up to that length never reallocates while it
  // collects.
  micros.reserve(1 << 16);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The clone and the view are temporaries that die at the end of this statement, so freeing
    // them is part of the measured time.
    std::string text = base::json::to_compact_text(build_ui_snapshot(shared.clone()));
    const auto end = std::chrono::steady_clock::now();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // Without samples, `size() - 1` would wrap around and the indexing would be out of range.
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 1000 samples this reads index 990, and with a single sample index 0.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorel::desktop
BENCHMARK_MAIN();
