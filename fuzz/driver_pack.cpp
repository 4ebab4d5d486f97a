// The driver pack, read from memory by libzip, unpacked into a locked folder over the
// fault-injecting secure files. The first byte of the input picks a fault (none, or one call that
// fails with an error number), the rest is the pack.
//  - Every refusal is one of the pack's own: `Failed`, or `Untrusted` (never without someone
//    changing the files behind our back, which this target does not do).
//  - Nothing is written outside the locked folder: an unpacked pack is a folder directly in the
//    temporary folder holding exactly the pack's entry names, and once released (or refused)
//    the temporary folder is empty again.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_check.hpp"
#include "quorel/desktop/cable_setup/package.hpp"
#include "quorel/desktop/cable_setup/unpacked.hpp"

namespace {

namespace fs = std::filesystem;
namespace sf = quorel::platform::secure_files;
using namespace quorel::desktop::cable_setup;
using quorel::fuzz::require;

// The run's own sandbox: a temporary folder inside it, and nothing else.
struct Sandbox {
  fs::path root;
  fs::path temp;
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "quorel-fuzz-pack-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a sandbox folder");
    root = fs::canonical(pattern);
    temp = root / "temp";
    fs::create_directory(temp);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(sandbox().root, ignored);
    });
  }
  static Sandbox& sandbox();
};

Sandbox& Sandbox::sandbox() {
  static Sandbox s;
  return s;
}

std::vector<fs::path> children(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code e;
  for (fs::directory_iterator it(folder, e), end; !e && it != end; it.increment(e)) {
    out.push_back(it->path());
  }
  return out;
}

// Leaves the sandbox as it was, whatever a faulty release left behind.
void clean(const Sandbox& box) {
  for (const auto& p : children(box.temp)) {
    std::error_code e;
    fs::permissions(p, fs::perms::owner_all, e);
    fs::remove_all(p, e);
  }
}

constexpr sf::Op kOps[] = {sf::Op::Resolve,    sf::Op::CreateFolder, sf::Op::SetStage,
                           sf::Op::CreateFile, sf::Op::Write,        sf::Op::OpenRead,
                           sf::Op::ReadAll,    sf::Op::FinalPath,    sf::Op::List,
                           sf::Op::RemoveAll};
constexpr int kErrors[] = {EACCES, ENOSPC, EEXIST, ENOENT, EIO, ENAMETOOLONG};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Sandbox& box = Sandbox::sandbox();
  sf::FaultySecureFiles files;
  const std::uint8_t pick = data[0];
  // Half the inputs run without a fault.
  const bool faulty = (pick & 0x80) != 0;
  if (faulty) {
    files.faults.push_back({kOps[(pick & 0x7f) % std::size(kOps)],
                            kErrors[(pick >> 4) % std::size(kErrors)], 1u + (pick & 0x3), false});
  }
  const std::span<const std::uint8_t> pack(data + 1, size - 1);

  bool removal_failed = false;
  {
    auto unpacked = unpack_into_locked_folder(pack, {&files, box.temp});
    if (!unpacked) {
      require(unpacked.error() == CableSetupError::Failed, "a refused pack fails, untampered");
    } else {
      const fs::path& folder = unpacked->folder().path();
      require(folder.parent_path() == box.temp, "the locked folder is in the temporary folder");
      const auto in_temp = children(box.temp);
      require(in_temp.size() == 1 && in_temp[0] == folder, "nothing beside the locked folder");
      require(unpacked->files().size() == children(folder).size(),
              "one kept file for each file in the locked folder");
      for (const auto& p : children(folder)) {
        require(fs::is_regular_file(fs::symlink_status(p)), "only plain files are written");
      }
      require(children(box.root).size() == 1, "nothing beside the temporary folder");
    }
    removal_failed = faulty && (files.faults[0].op == sf::Op::RemoveAll ||
                                files.faults[0].op == sf::Op::SetStage);
  }
  if (!removal_failed) require(children(box.temp).empty(), "a released folder is gone");
  require(children(box.root).size() == 1, "nothing is written beside the temporary folder");
  clean(box);
  return 0;
}
