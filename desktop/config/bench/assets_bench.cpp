// Serving the program's own pages: the page (decoded, policy built) and the script bundle.
#include <benchmark/benchmark.h>

#include "quorel/desktop/config/generated_context.hpp"
#include "quorel/shell/assets.hpp"

namespace {

using namespace quorel;

// Times how the embedded pages are served, by address and under the production policy. The
// bundle's address is looked up among the embedded entries, as the first script under /assets/;
// without one, the root address is served instead.
std::string bundle_address(const shell::AssetSet& set) {
  for (const shell::EmbeddedAsset& e : set.entries()) {
    if (e.key.starts_with("/assets/") && e.key.ends_with(".js"))
      return "quorel://app" + std::string(e.key);
  }
  return "quorel://app/";
}

void serve(benchmark::State& state, const std::string& address) {
  // The set is made once, outside the loop, so only serving is timed.
  const shell::AssetSet set = desktop::config::embedded_assets();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = shell::serve_asset(set, desktop::config::kProductionPolicy, address);
    // An address that yields nothing adds no bytes, so the reported throughput drops to zero.
    bytes += r ? r->body.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServeIndexHtml(benchmark::State& state) { serve(state, "quorel://app/index.html"); }
void BM_ServeBundle(benchmark::State& state) {
  serve(state, bundle_address(desktop::config::embedded_assets()));
}

BENCHMARK(BM_ServeIndexHtml);
BENCHMARK(BM_ServeBundle);

}  // namespace

BENCHMARK_MAIN();
