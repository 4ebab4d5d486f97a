#include "quorel/desktop/cable_setup/package.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "quorel/base/json.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/desktop/embedded_installer.hpp"

namespace quorel::desktop::cable_setup {

std::optional<PackageDescriptor> parse_package_descriptor(std::string_view text) {
  const auto doc = base::json::read(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* file = doc->find("file");
  const auto* sha = doc->find("sha256");
  if (!file || !sha || !file->is_string() || !sha->is_string() || doc->count("file") != 1 ||
      doc->count("sha256") != 1) {
    return std::nullopt;
  }
  return PackageDescriptor{file->string(), sha->string()};
}

const PackageDescriptor& PackageDescriptor::get() {
  static const PackageDescriptor descriptor = [] {
    auto parsed = parse_package_descriptor(embedded_cable_descriptor());
    if (!parsed) base::panic("installer/vb-cable.json is checked by the tests");
    return *parsed;
  }();
  return descriptor;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

CableResult<std::vector<std::uint8_t>> read_checked_pack(const std::filesystem::path& pack,
                                                         const PackageDescriptor& descriptor) {
  const int fd = ::open(pack.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno == ENOENT ? CableSetupError::NotShipped : CableSetupError::Failed);
  }
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (ok) {
    std::array<std::uint8_t, 64 * 1024> chunk;
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  if (!ok) return std::unexpected(CableSetupError::Failed);

  if (sha256_hex(bytes) != descriptor.sha256) {
    base::log::warn(kPackageTarget, "vb-cable: package refused, not the expected one");
    return std::unexpected(CableSetupError::Untrusted);
  }
  return bytes;
}

}  // namespace quorel::desktop::cable_setup
