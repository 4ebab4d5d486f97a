// The shipped pack's road: packs zipped here, unpacked into a locked folder, the stand-in setup
// program run from it, and the folder gone afterwards.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorel/desktop/cable_setup/elevated.hpp"
#include "quorel/desktop/cable_setup/presence.hpp"
#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/desktop/cable_setup/unpacked.hpp"
#include "quorel/testing/captured_log.hpp"

namespace quorel::desktop::cable_setup {
namespace {

namespace fs = std::filesystem;
namespace sf = platform::secure_files;
namespace el = platform::elevation;
using testing::CapturedLog;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct PackEntry {
  std::string name;
  std::string content;
  // Tells libzip how the bytes of the name are encoded. A test passes code page 437 here to get a
  // name that is not UTF-8.
  zip_flags_t encoding = ZIP_FL_ENC_UTF_8;
};

// A ZIP archive of the entries, stored uncompressed, made with libzip in `dir`.
std::vector<std::uint8_t> make_pack(const fs::path& dir, const std::vector<PackEntry>& entries) {
  const fs::path path = dir / "made.zip";
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    // The 0 leaves the buffer with the caller: libzip neither copies nor frees it. The contents
    // are read in zip_close, so the entries must live until then.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, e.encoding);
    EXPECT_GE(index, 0) << e.name;
    // Stored, so that a test can damage an entry's bytes in place.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // The archive is written to disk here, so the file can be read back only after this call.
  EXPECT_EQ(zip_close(z), 0);
  const auto text = read_file(path);
  fs::remove(path);
  return {text.begin(), text.end()};
}

// The setup program, deflated (two bytes, "MZ"), in a ZIP64 archive whose headers declare it
// `declared` bytes long.
std::vector<std::uint8_t> lying_pack(std::uint64_t declared) {
  // One number and the count of bytes it takes in the archive. The loop below writes the lowest
  // byte first, so {20, 2} becomes 14 00 in hex.
  struct Field {
    std::uint64_t value;
    int bytes;
  };
  std::vector<std::uint8_t> out;
  const auto put = [&](std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
      for (int i = 0; i < f.bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(f.value >> (8 * i)));
    }
  };
  const auto put_text = [&](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
  constexpr std::uint32_t kCrc = 0x8fb09b5d;  // of "MZ"
  constexpr std::string_view kDeflated = "\xf3\x8d\x02\x00";
  const std::uint64_t name = kSetupProgramName.size();
  // Deflated, no time, the CRC, both sizes in the ZIP64 field, the name and that field's length.
  const auto entry = [&] {
    // These fields stand in the same order in the local header and in the directory entry, so both
    // use this lambda. The 20 is the length of what zip64_sizes writes, 2 + 2 + 8 + 8 bytes, and
    // must change with it.
    put({{8, 2}, {0, 4}, {kCrc, 4}, {0xffffffff, 4}, {0xffffffff, 4}, {name, 2}, {20, 2}});
  };
  // The uncompressed size comes first and is the one that takes the declared value. The compressed
  // size is that of the bytes really put in.
  const auto zip64_sizes = [&] { put({{1, 2}, {16, 2}, {declared, 8}, {kDeflated.size(), 8}}); };

  put({{0x04034b50, 4}, {45, 2}, {0, 2}});
  entry();
  put_text(kSetupProgramName);
  zip64_sizes();
  put_text(kDeflated);
  // Taken before the directory is written, because the end record has to say where the directory
  // starts.
  const std::uint64_t directory = out.size();
  put({{0x02014b50, 4}, {45, 2}, {45, 2}, {0, 2}});
  entry();
  // No comment, first disk, no attributes, and a local header at offset 0, since the archive
  // begins with it.
  put({{0, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}});
  put_text(kSetupProgramName);
  zip64_sizes();
  // Measured after the whole directory entry is out and before the end record, which must not be
  // counted.
  const std::uint64_t directory_size = out.size() - directory;
  put({{0x06054b50, 4}, {0, 2}, {0, 2}, {1, 2}, {1, 2}, {directory_size, 4}, {directory, 4}});
  put({{0, 2}});
  return out;
}

// Writes over each match in place. Both texts must have the same length: a longer replacement
// would run into the bytes that follow, and the archive's offsets stay right only while nothing
// moves.
void replace_all(std::vector<std::uint8_t>& bytes, std::string_view from, std::string_view to) {
  for (std::size_t i = 0; i + from.size() <= bytes.size(); ++i) {
    if (std::equal(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
      std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

class CablePackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel processes and the tests of one run apart.
    root_ = fs::temp_directory_path() /
            ("quorel-cable-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short under the same process id may have left this folder.
    fs::remove_all(root_);
    fs::create_directories(root_ / "temp");
    fs::create_directories(root_ / "app" / "vb-cable");
    standin_ = read_file(QUOREL_SETUP_STANDIN);
    ASSERT_FALSE(standin_.empty());
  }
  void TearDown() override {
    ::unsetenv("QUOREL_STANDIN_RECORD");
    ::unsetenv("QUOREL_STANDIN_EXIT");
    std::error_code ec;
    // Unpacked folders are left without write permission for the owner, and entries cannot be
    // deleted from such a folder by an ordinary user. The permissions are therefore widened before
    // the removal.
    for (auto& e : fs::recursive_directory_iterator(root_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  std::vector<fs::path> temp_contents() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_ / "temp")) out.push_back(e.path());
    return out;
  }
  std::vector<PackEntry> good_entries() const {
    return {{"readme.txt", "the cable"},
            {std::string(kSetupProgramName), standin_},
            {"driver.inf", "[Version]"}};
  }
  // Passes the fixture's own file layer, so faults and hooks set on files_ take effect in the next
  // unpacking.
  UnpackOptions options() { return {&files_, root_ / "temp"}; }

  fs::path root_;
  std::string standin_;
  sf::FaultySecureFiles files_;
};

TEST_F(CablePackTest, UnpacksEveryEntryIntoANewFolderKeptOpenAndReleasesIt) {
  const auto pack = make_pack(root_, good_entries());
  auto first = unpack_into_locked_folder(pack, options());
  ASSERT_TRUE(first);
  // The first folder is still held while the second is made, so the two must not share a name.
  auto second = unpack_into_locked_folder(pack, options());
  ASSERT_TRUE(second);

  const fs::path folder = first->folder().path();
  // The folder is reported by its resolved path, so the expected parent has to be resolved as
  // well, in case the temporary path contains a link.
  EXPECT_EQ(folder.parent_path(), fs::canonical(root_ / "temp"));
  const std::string name = folder.filename().string();
  const std::string prefix = "quorel-vb-cable-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  // Names differ by the process-wide counter, one apart.
  const auto counter = [](const fs::path& p) {
    const auto n = p.filename().string();
    // Reads the number after the last dash: a name that ends in "-4711-3" gives 3, and the process
    // id before it is left out.
    return std::stoul(n.substr(n.rfind('-') + 1));
  };
  EXPECT_EQ(counter(second->folder().path()), counter(folder) + 1);

  EXPECT_EQ(first->files().size(), 3u);
  EXPECT_EQ(read_file(folder / "readme.txt"), "the cable");
  EXPECT_EQ(read_file(folder / kSetupProgramName), standin_);
  // Locked means read and execute for the owner and nothing for group or others; the files inside
  // get the same.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(fs::status(folder / "driver.inf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec);

  // Releasing deletes the folder at once, while the object itself still exists.
  first->release();
  EXPECT_FALSE(fs::exists(folder));
  second->release();
  EXPECT_TRUE(temp_contents().empty());
}

TEST_F(CablePackTest, RefusedPacksLeaveNothingBehind) {
  auto duplicate =
      make_pack(root_, {{"AAAA1", "a"}, {"AAAA2", "b"}, {std::string(kSetupProgramName), "x"}});
  // libzip refuses to add a name twice, so the second entry gets another name of equal length and
  // is renamed in the bytes. Replacing every match changes both the local header and the
  // directory.
  replace_all(duplicate, "AAAA2", "AAAA1");
  auto damaged = make_pack(root_, {{std::string(kSetupProgramName), std::string(4096, 'z')}});
  // Works because the entry is stored uncompressed: the 4096 letters lie in the archive as they
  // are, and 256 replacements of 16 bytes turn them all.
  replace_all(damaged, std::string(16, 'z'), std::string(16, 'y'));  // the CRC no longer holds
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pack;
    std::string kind;
  };
  // Adds the bad entry to a pack that is otherwise good, so the refusal can only come from that
  // entry.
  const auto with = [&](std::vector<PackEntry> extra) {
    auto entries = good_entries();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_pack(root_, entries);
  };
  // Names that are not plain file names are refused, and the setup program must be there under its
  // exact spelling, capitals included. These give the kind Other; two equal names give
  // AlreadyExists, and bytes that do not unpack as declared give InvalidData.
  const std::vector<Case> cases = {
      {"a setup program in a subfolder", make_pack(root_, {{"bin/VBCABLE_Setup_x64.exe", "x"}}),
       "Other"},
      {"a folder entry", with({{"drivers/", ""}}), "Other"},
      {"a colon", with({{"a:b", "x"}}), "Other"},
      {"a backslash", with({{"a\\b", "x"}}), "Other"},
      {"a leading dot", with({{".hidden", "x"}}), "Other"},
      {"no setup program", make_pack(root_, {{"readme.txt", "x"}}), "Other"},
      {"the setup program's name in other letters",
       make_pack(root_, {{"vbcable_setup_x64.exe", "x"}}), "Other"},
      {"two entries of one name", duplicate, "AlreadyExists"},
      {"a damaged entry", damaged, "InvalidData"},
      {"not a ZIP archive", std::vector<std::uint8_t>(100, 'P'), "InvalidData"},
      // Read as it comes: sized by its header, this entry would take a terabyte first.
      {"an entry that declares a terabyte", lying_pack(std::uint64_t{1} << 40), "InvalidData"},
      {"an entry that declares three bytes", lying_pack(3), "InvalidData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    EXPECT_EQ(unpack_into_locked_folder(c.pack, options()).error(), CableSetupError::Failed);
    EXPECT_EQ(log.count("vb-cable: package not unpacked: " + c.kind), 1u);
    // Some packs are refused only after a part of them was unpacked, so an empty temp folder is
    // checked for every case.
    EXPECT_TRUE(temp_contents().empty());
  }
}

// The byte 0x82 alone is not valid UTF-8, so the name must be converted before a file is created.
// The file on disk then carries the UTF-8 form.
TEST_F(CablePackTest, ANameThatIsNotUtf8IsCodePage437) {
  // 0x82 is "é" in code page 437.
  const auto pack = make_pack(
      root_, {{"caf\x82.txt", "menu", ZIP_FL_ENC_CP437}, {std::string(kSetupProgramName), "x"}});
  auto unpacked = unpack_into_locked_folder(pack, options());
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(read_file(unpacked->folder().path() / "café.txt"), "menu");
}

TEST_F(CablePackTest, FailuresOfTheFilesAreLoggedByKindAndCleanedUp) {
  struct Case {
    const char* name;
    sf::FaultySecureFiles::Fault fault;
    std::string kind;
  };
  // The third value picks the call that fails: with 2 on CreateFile the first file is already on
  // disk, so the clean-up has a filled folder to remove. EPERM and EACCES share one kind, and EIO
  // has none of its own and is logged as Other.
  const std::vector<Case> cases = {
      {"the folder exists already", {sf::Op::CreateFolder, EEXIST}, "AlreadyExists"},
      {"the temporary folder is gone", {sf::Op::Resolve, ENOENT}, "NotFound"},
      {"the access list cannot be set", {sf::Op::SetStage, EPERM}, "PermissionDenied"},
      {"the second file cannot be created", {sf::Op::CreateFile, EACCES, 2}, "PermissionDenied"},
      {"the disk is full", {sf::Op::Write, ENOSPC, 3}, "StorageFull"},
      {"a written file cannot be read back", {sf::Op::ReadAll, EIO}, "Other"},
  };
  const auto pack = make_pack(root_, good_entries());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    // Starts from a new file layer, so no fault or call count of the case before carries over.
    files_ = sf::FaultySecureFiles{};
    files_.faults = {c.fault};
    EXPECT_EQ(unpack_into_locked_folder(pack, options()).error(), CableSetupError::Failed);
    EXPECT_EQ(log.count("vb-cable: package not unpacked: " + c.kind), 1u);
    EXPECT_TRUE(temp_contents().empty());
  }
}

TEST_F(CablePackTest, AChangeBetweenWritingAndCheckingIsUntrusted) {
  const auto pack = make_pack(root_, good_entries());
  struct Case {
    const char* name;
    // The change is made just before the first operation of this kind.
    sf::Op when;
    std::function<void(const fs::path& folder)> change;
  };
  // Each change is aimed at a different check. Other content shows when the files are read back,
  // and an extra file when the folder is listed. The copy has the same name and the same bytes, so
  // neither of those can tell it apart; it is another file at the old path.
  const std::vector<Case> cases = {
      {"a file changed", sf::Op::ReadAll,
       [](const fs::path& folder) { std::ofstream(folder / "readme.txt") << "another cable"; }},
      {"a file added", sf::Op::List,
       [](const fs::path& folder) { std::ofstream(folder / "extra.dll") << "x"; }},
      {"a file moved away and back as a copy", sf::Op::FinalPath,
       [](const fs::path& folder) {
         if (!fs::exists(folder / "driver.inf")) return;
         fs::rename(folder / "driver.inf", folder / "moved.inf");
         fs::copy_file(folder / "moved.inf", folder / "driver.inf");
         fs::remove(folder / "moved.inf");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    bool changed = false;
    files_.before = [&](sf::Op op) {
      // The operation can come once per file, but the change must happen a single time.
      if (op != c.when || changed) return;
      for (const auto& e : fs::directory_iterator(root_ / "temp")) c.change(e.path());
      changed = true;
    };
    // A change by someone else is answered as Untrusted, apart from the Failed that damaged packs
    // and file errors give.
    EXPECT_EQ(unpack_into_locked_folder(pack, options()).error(), CableSetupError::Untrusted);
    EXPECT_EQ(log.count("vb-cable: unpacked package changed by another program"), 1u);
    EXPECT_TRUE(temp_contents().empty());
  }
}

// ---- the whole install over the stand-in setup program -----------------------------------------

class NoCable final : public core::VirtualMicProbe {
 public:
  // No device is ever listed here, so presence rests on the uninstall key alone and a good install
  // ends as Hidden, not Ready.
  core::AudioResult<std::optional<core::VirtualMicInfo>> probe() override { return std::nullopt; }
};

// The platform's answers that Linux never gives, and the real start otherwise.
class ScriptedElevation final : public el::Elevation {
 public:
  // When empty, the program is really started; when set, nothing runs and this is the answer.
  std::optional<el::StartResult> start_answer;
  std::optional<el::WaitResult> wait_answer;
  el::StartRequest last;
  el::StartResult start(const el::StartRequest& r) override {
    // Kept before the answer is chosen, so the owner and arguments of a declined or failed start
    // can be checked too.
    last = r;
    return start_answer ? *start_answer : real.start(r);
  }
  el::WaitResult wait(el::Process p) override {
    if (!wait_answer) return real.wait(p);
    real.wait(p);
    return *wait_answer;
  }
  el::LinuxElevation real;
};

class CableInstallTest : public CablePackTest {
 protected:
  void SetUp() override {
    CablePackTest::SetUp();
    const auto pack = make_pack(root_, good_entries());
    // The pack goes where pack_beside will look for it, in the vb-cable folder next to the
    // executable.
    std::ofstream(root_ / "app" / "vb-cable" / PackageDescriptor::get().file, std::ios::binary)
        .write(reinterpret_cast<const char*>(pack.data()),
               static_cast<std::streamsize>(pack.size()));
    descriptor_ = {PackageDescriptor::get().file, sha256_hex(pack)};
    ::setenv("QUOREL_STANDIN_RECORD", (root_ / "record.txt").c_str(), 1);
  }
  CableSetup make_setup(ThreadRunner runner = run_on_own_thread) {
    PackInstallerParts parts;
    parts.probe = std::make_shared<NoCable>();
    parts.registry = registry_;
    // The deleter does nothing, since the file layer is a member of the fixture. The fixture must
    // therefore outlive the setup.
    parts.files = std::shared_ptr<sf::SecureFiles>(&files_, [](auto*) {});
    parts.elevation = elevation_;
    parts.temp_folder = root_ / "temp";
    parts.descriptor = &descriptor_;
    parts.run_thread = std::move(runner);
    // Only the path of the executable is needed; no file named quorel is created in the app
    // folder.
    return CableSetup(CableSetup::pack_beside(root_ / "app" / "quorel"),
                      std::make_unique<PackCableInstaller>(parts));
  }
  // One line for the working folder, one for the program's path, then one per argument. A missing
  // record reads as empty text and gives no lines.
  std::vector<std::string> record() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(root_ / "record.txt"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  PackageDescriptor descriptor_;
  std::shared_ptr<platform::registry::SimRegistry> registry_ =
      std::make_shared<platform::registry::SimRegistry>();
  // Shared with the installer, so a test can script the next answer and read the last request
  // after the setup was built.
  std::shared_ptr<ScriptedElevation> elevation_ = std::make_shared<ScriptedElevation>();
};

TEST_F(CableInstallTest, RunsTheSetupProgramFromTheLockedFolderAndJudgesItsEnd) {
  struct Case {
    const char* name;
    const char* exit;
    std::optional<el::StartResult> start;
    std::optional<el::WaitResult> wait;
    bool key_after;  // the setup program leaves the uninstall key behind
    CableResult<CablePresence> expected;
    std::vector<std::string> warnings;
    // The folder stays only when the end of the program was not seen, because a program that may
    // still be running needs its files. With just the exit code unknown the program has ended, so
    // the folder goes and presence decides.
    bool folder_left;
    bool ran;
  };
  using E = CableSetupError;
  const std::vector<Case> cases = {
      {"exit 0, key written", "0", {}, {}, true, CablePresence::Hidden, {}, false, true},
      {"exit 0, nothing appears",
       "0",
       {},
       {},
       false,
       std::unexpected(E::NotInstalled),
       {},
       false,
       true},
      {"exit 1",
       "1",
       {},
       {},
       true,
       std::unexpected(E::Failed),
       {"vb-cable: setup program failed (0x1)"},
       false,
       true},
      {"killed by a signal",
       "-9",
       {},
       {},
       true,
       std::unexpected(E::Failed),
       {"vb-cable: setup program failed (0x89)"},
       false,
       true},
      {"exit code unreadable",
       "0",
       {},
       el::ExitCodeUnknown{},
       true,
       CablePresence::Hidden,
       {"vb-cable: exit code of the setup program unknown"},
       false,
       true},
      {"declined", "0", el::Declined{}, {}, false, std::unexpected(E::Declined), {}, false, false},
      {"not started",
       "0",
       el::StartFailed{2},
       {},
       false,
       std::unexpected(E::Failed),
       {"vb-cable: setup program not started: HRESULT(0x00000002)"},
       false,
       false},
      {"no handle",
       "0",
       el::StartedUnfollowed{},
       {},
       false,
       std::unexpected(E::Failed),
       {"vb-cable: setup program started but not followed"},
       true,
       false},
      {"the wait fails",
       "0",
       {},
       el::WaitFailed{},
       false,
       std::unexpected(E::Failed),
       {"vb-cable: setup program no longer followed"},
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    // A record from the case before would otherwise pass for this one's.
    fs::remove(root_ / "record.txt");
    ::setenv("QUOREL_STANDIN_EXIT", c.exit, 1);
    elevation_->start_answer = c.start;
    elevation_->wait_answer = c.wait;
    // A key left by the case before would make the cable count as present, and the install would
    // end before the setup run. The new registry has to be in place before make_setup, which hands
    // it to the installer.
    registry_ = std::make_shared<platform::registry::SimRegistry>();
    if (c.key_after) {
      // The uninstall key appears once the setup program was started.
      auto reg = registry_;
      files_.before = [reg](sf::Op op) {
        // The unpacked folder is removed after the program has ended and before presence is looked
        // at again, so the first look still finds no key. With exit 1 the key is written too, and
        // the answer must stay Failed.
        if (op == sf::Op::RemoveAll)
          reg->add_key(platform::registry::Hive::LocalMachine, kUninstallKey);
      };
    } else {
      files_.before = nullptr;
    }
    auto setup = make_setup();
    EXPECT_EQ(setup.install(std::intptr_t{7}), c.expected);
    EXPECT_FALSE(setup.busy());

    std::vector<std::string> warnings;
    // Only warnings are compared, since an install also logs information lines.
    for (const auto& l : log.lines()) {
      if (l.level == base::log::Level::Warn) warnings.push_back(l.message);
    }
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(temp_contents().size(), c.folder_left ? 1u : 0u);
    EXPECT_EQ(elevation_->last.owner, std::intptr_t{7});
    EXPECT_EQ(elevation_->last.arguments, (std::vector<std::string>{"-h", "-i", "-H"}));
    if (c.ran) {
      const auto lines = record();
      ASSERT_EQ(lines.size(), 5u);
      // The program must run inside the locked folder, so that whatever it loads from its working
      // folder comes from the checked pack.
      EXPECT_EQ(fs::path(lines[0]), elevation_->last.folder);
      EXPECT_EQ(lines[1], (elevation_->last.folder / kSetupProgramName).string());
      EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
                (std::vector<std::string>{"-h", "-i", "-H"}));
    }
    // Clears what the unfollowed cases leave, or the folder count of the next case would be one
    // too high. Write permission has to be added first.
    for (const auto& e : fs::directory_iterator(root_ / "temp")) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
      fs::remove_all(e.path());
    }
  }
}

TEST_F(CableInstallTest, APackWithAChangedByteRunsNothing) {
  auto path = root_ / "app" / "vb-cable" / PackageDescriptor::get().file;
  auto bytes = read_file(path);
  // Flips one bit in the middle, so the length stays the same and only the digest can tell the
  // difference.
  bytes[bytes.size() / 2] ^= 1;
  std::ofstream(path, std::ios::binary) << bytes;
  auto setup = make_setup();
  EXPECT_EQ(setup.install(std::nullopt), std::unexpected(CableSetupError::Untrusted));
  EXPECT_FALSE(fs::exists(root_ / "record.txt"));
  // The digest is checked before anything is unpacked, so no folder may appear.
  EXPECT_TRUE(temp_contents().empty());
  fs::remove(path);
  // The same service now answers NotShipped, which shows that the pack is read anew at each
  // install.
  EXPECT_EQ(setup.install(std::nullopt), std::unexpected(CableSetupError::NotShipped));
}

TEST_F(CableInstallTest, NoThreadForTheStartIsAnInternalFaultThatLowersTheFlag) {
  auto setup = make_setup([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  // The exception passes through install to the caller, so the flag and the folder have to be put
  // right on the way out.
  EXPECT_THROW(setup.install(std::nullopt), std::system_error);
  EXPECT_FALSE(setup.busy());
  EXPECT_TRUE(temp_contents().empty());
  ::setenv("QUOREL_STANDIN_EXIT", "0", 1);
  auto working = make_setup();
  EXPECT_EQ(working.install(std::nullopt), std::unexpected(CableSetupError::NotInstalled));
  EXPECT_EQ(record().size(), 5u);
}

}  // namespace
}  // namespace quorel::desktop::cable_setup
