// The signature check of a 50 MiB installer in both forms, and the unpacking of a 5 MiB pack into
// a locked folder.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "quorel/desktop/cable_setup/unpacked.hpp"
#include "quorel/desktop/updater/minisign.hpp"

namespace {

using namespace quorel::desktop;
namespace fs = std::filesystem;

// Builds signed and zipped test data in memory or a temporary folder, then times signature
// verification and unpacking on it. The fixed seed makes the bytes the same on each run, and
// random bytes barely compress, so the pack stays close to its nominal size. Key creation, signing
// and zipping happen before the loops and are not timed.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  std::mt19937 rng(7);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

void BM_VerifyInstaller(benchmark::State& state) {
  // Only a negative result is a failure: libsodium returns 1 when it is already initialised, as on
  // a repeated run of this function.
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium did not start");
    return;
  }
  const auto file = random_bytes(50u << 20);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  updater::PublicKey key;
  std::copy(pk, pk + sizeof pk, key.key.begin());
  updater::Signature sig;
  // Argument 0 selects Legacy, where the signature covers the file itself; 1 selects Prehashed,
  // where it covers a 64-byte BLAKE2b digest of the file.
  sig.algorithm = state.range(0) ? updater::Algorithm::Prehashed : updater::Algorithm::Legacy;
  if (sig.algorithm == updater::Algorithm::Prehashed) {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, file.data(), file.size(), nullptr, 0);
    crypto_sign_detached(sig.signature.data(), nullptr, digest, sizeof digest, sk);
  } else {
    crypto_sign_detached(sig.signature.data(), nullptr, file.data(), file.size(), sk);
  }
  sig.trusted_comment = "version:0.3.0";
  // The second signature covers the first signature's bytes followed by the trusted comment, so it
  // can only be made once both are final.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  crypto_sign_detached(sig.global_signature.data(), nullptr, global.data(), global.size(), sk);
  for (auto _ : state) {
    benchmark::DoNotOptimize(updater::verify(key, sig, file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_VerifyInstaller)->Arg(0)->Arg(1)->ArgName("prehashed")->Unit(benchmark::kMillisecond);

void BM_UnpackPack(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("quorel-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto content = random_bytes(5u << 20);
  int err = 0;
  zip_t* z = zip_open((dir / "pack.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // The final 0 of zip_source_buffer leaves ownership with `content`. libzip reads the buffer when
  // zip_close writes the archive, so `content` must live until then.
  zip_file_add(z, "VBCABLE_Setup_x64.exe", zip_source_buffer(z, content.data(), content.size(), 0),
               0);
  zip_close(z);
  std::ifstream in(dir / "pack.zip", std::ios::binary);
  // The archive is read back once, so the loop starts from bytes in memory and does not time this
  // read.
  const std::vector<std::uint8_t> pack{std::istreambuf_iterator<char>(in), {}};
  quorel::platform::secure_files::LinuxSecureFiles files;
  for (auto _ : state) {
    auto unpacked = cable_setup::unpack_into_locked_folder(pack, {&files, dir});
    benchmark::DoNotOptimize(unpacked);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_UnpackPack)->Unit(benchmark::kMillisecond);

}  // namespace
