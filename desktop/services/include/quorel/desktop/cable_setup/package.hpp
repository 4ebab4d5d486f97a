#pragma once
// The driver pack's descriptor, compiled in from installer/vb-cable.json, and the check of the
// shipped pack against its digest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/desktop/cable_setup/types.hpp"

namespace quorel::desktop::cable_setup {

inline constexpr std::string_view kPackageTarget = "quorel_desktop::cable_setup::package";
inline constexpr std::string_view kSetupProgramName = "VBCABLE_Setup_x64.exe";

struct PackageDescriptor {
  std::string file;
  std::string sha256;  // 64 lower-case hexadecimal characters

  // The compiled-in descriptor, parsed on first use; a descriptor that does not parse stops the
  // process (the tests read the shipped one).
  static const PackageDescriptor& get();
};

// Strict: one text "file" and one text "sha256", nothing but white space after the object.
std::optional<PackageDescriptor> parse_package_descriptor(std::string_view text);

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The pack's bytes when their digest is the descriptor's.
CableResult<std::vector<std::uint8_t>> read_checked_pack(const std::filesystem::path& pack,
                                                         const PackageDescriptor& descriptor);

}  // namespace quorel::desktop::cable_setup
