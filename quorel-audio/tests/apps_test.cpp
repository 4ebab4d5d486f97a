#include "quorel/audio/apps.hpp"

#include <map>

#include "audio_world.hpp"
#include "quorel/audio/identity.hpp"
#include "quorel/audio/processes.hpp"

namespace quorel::audio::testing {
namespace {

namespace pr = platform::process;
namespace reg = platform::registry;
using ca::SessionState;
using ca::SimSession;

// A session identifier as the platform writes it, naming `exe`.
std::u16string session_id(std::u16string_view exe) {
  return u"{0.0.0.00000000}.{5f6c1fb2-55d1-4f5c-9d11-2a1bba0f1d2c}|" + std::u16string(exe) +
         u"%b{00000000-0000-0000-0000-000000000000}";
}

class AppsTest : public AudioWorld {
 protected:
  static constexpr std::u16string_view kOwnExe = u"C:\\Program Files\\Quorel\\quorel.exe";

  AppsTest() {
    sim->add_endpoint(SimEndpoint::render(u"spk"));
    sim->add_endpoint(SimEndpoint::render(u"hp"));
    sim->add_endpoint(SimEndpoint::capture(u"mic"));
    processes->set_current(1);
    process(1, kOwnExe, 0, 10);
  }

  void process(pr::ProcessId pid, std::u16string_view exe, pr::ProcessId parent = 1000,
               std::uint64_t created = 100) {
    processes->add({pid, parent, std::u16string(exe), created});
  }
  // A session of `pid` on `endpoint`.
  SimSession& play(std::u16string_view endpoint, std::string label, std::uint32_t pid,
                   SessionState state = SessionState::Active) {
    sessions_.push_back({std::u16string(endpoint), SimSession::of(std::move(label), pid)});
    sessions_.back().second.state = state;
    return sessions_.back().second;
  }
  std::vector<AppGroup> apps() {
    for (auto& [endpoint, s] : sessions_) sim->add_session(endpoint, s);
    sessions_.clear();
    auto list = list_apps(*ctx);
    EXPECT_TRUE(list.has_value());
    EXPECT_EQ(processes->open_handles(), 0u);
    return list.value_or(std::vector<AppGroup>{});
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& a : apps()) out.push_back(a.id);
    return out;
  }

 private:
  std::vector<std::pair<std::u16string, SimSession>> sessions_;
};

TEST_F(AppsTest, GroupsTheSessionsOfOneExecutableWithTheirProcessesInTheOrderMet) {
  const std::u16string browser = u"C:\\Apps\\Browser\\browser.exe";
  process(20, browser);
  process(21, u"c:/apps/BROWSER/Browser.exe ");  // the same executable, written otherwise
  process(30, u"C:\\Apps\\Recorder\\rec.exe");
  registry->set_text(reg::Hive::CurrentUser,
                     u"SOFTWARE\\Clients\\StartMenuInternet\\Browser\\shell\\open\\command", u"",
                     u"\"" + browser + u"\" --url \"%1\"");
  play(u"spk", "a", 20, SessionState::Inactive);
  play(u"spk", "b", 21);
  play(u"hp", "c", 20);
  play(u"hp", "d", 21);
  play(u"hp", "gone", 20, SessionState::Expired);
  play(u"mic", "recording", 30);  // sessions of recording endpoints are not asked

  const auto list = apps();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "c:\\apps\\browser\\browser.exe");
  EXPECT_EQ(list[0].display_name, "browser");
  EXPECT_TRUE(list[0].is_browser);
  EXPECT_EQ(list[0].session_process_ids, (std::vector<std::uint32_t>{20, 21}));
  EXPECT_EQ(list[0].active_process_ids, (std::vector<std::uint32_t>{21, 20}));
  EXPECT_EQ(registry->open_keys(), 0u);
}

TEST_F(AppsTest, LeavesOutTheProgramsOwnProcessTreeByCreationTime) {
  process(50, u"C:\\WebView\\webview.exe", 1, 100);
  process(51, u"C:\\WebView\\renderer.exe", 50, 120);
  process(52, u"C:\\WebView\\gpu.exe", 51, 120);  // created with its parent: a descendant
  process(53, u"C:\\Tools\\recorder.exe", 50, 90);  // older than its parent: a reused id
  process(70, u"C:\\WebView\\old.exe", 1, 100);
  play(u"spk", "own", 1);
  play(u"spk", "webview", 50);
  play(u"spk", "renderer", 51);
  play(u"spk", "gpu", 52);
  play(u"spk", "recorder", 53);
  play(u"spk", "reused", 70);
  const pr::ProcessId declared[] = {50, 70, 99};  // 99 does not exist: dropped
  declare_own_processes(*ctx, declared);
  // Id 70 now belongs to an unrelated process: the declaration no longer holds for it.
  processes->remove(70);
  process(70, u"C:\\Games\\game.exe", 1, 500);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c:\\games\\game.exe", "c:\\tools\\recorder.exe"}));

  // Without a process snapshot no process counts as a descendant; the declared one still does.
  processes->fail(pr::ProcessCall::CreateSnapshot);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c:\\games\\game.exe", "c:\\webview\\gpu.exe",
                                             "c:\\tools\\recorder.exe", "c:\\webview\\renderer.exe"}));
}

TEST_F(AppsTest, OtherProcessesOfTheProgramsExecutableAreLeftOutByItsImagePathOrModuleName) {
  process(60, u"c:\\program files\\QUOREL\\quorel.exe", 7);  // a second instance, not a child
  play(u"spk", "second", 60);
  EXPECT_TRUE(ids().empty());
  processes->fail(pr::ProcessCall::QueryImageName, 1);
  EXPECT_TRUE(ids().empty());  // by the module's file name
  processes->set_module_file_name(std::nullopt);
  EXPECT_EQ(ids(), (std::vector<std::string>{"c:\\program files\\quorel\\quorel.exe"}));
}

TEST_F(AppsTest, NamesComeFromTheFirstUsableSessionNameElseTheFileStem) {
  const struct {
    std::u16string exe;
    std::vector<std::u16string> names;
    std::string expected;
  } cases[] = {
      {u"C:\\a\\audiosrv.exe", {u"@%SystemRoot%\\System32\\AudioSrv.Dll,-202"}, "audiosrv"},
      {u"C:\\b\\two.exe", {u"First", u"Second"}, "First"},
      {u"C:\\c\\blank.exe", {u"  ", u"  Named \t"}, "Named"},
      {u"C:\\d\\my.app.exe", {}, "my.app"},
      {u"C:\\e\\.hidden", {}, ".hidden"},
      {u"C:\\f\\NoExtension", {}, "NoExtension"},
  };
  std::uint32_t pid = 100;
  for (const auto& c : cases) {
    process(pid, c.exe);
    if (c.names.empty()) play(u"spk", fmt::format("s{}", pid), pid);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      play(u"spk", fmt::format("s{}-{}", pid, i), pid).named(c.names[i]);
    }
    ++pid;
  }
  // A name that cannot be read counts as none.
  process(pid, u"C:\\g\\unreadable.exe");
  play(u"spk", "unreadable", pid).named(u"Hidden");
  sim->inject(SimFault::fail(SimCall::GetDisplayName).on("unreadable"));

  std::map<std::string, std::string> names;
  for (const auto& a : apps()) names[a.id] = a.display_name;
  for (const auto& c : cases) {
    EXPECT_EQ(names[normalize_identity(c.exe)], c.expected);
  }
  EXPECT_EQ(names["c:\\g\\unreadable.exe"], "unreadable");
}

TEST_F(AppsTest, SortsThePlayingFirstThenByWholeLowerCasedNameThenById) {
  const struct {
    std::u16string exe;
    std::u16string name;
    SessionState state;
  } apps_[] = {
      {u"C:\\z\\zoom.exe", u"zoom", SessionState::Active},
      {u"C:\\b\\alpha.exe", u"Alpha", SessionState::Active},
      {u"C:\\a\\quiet.exe", u"aaa quiet", SessionState::Inactive},
      {u"C:\\a\\alpha.exe", u"alpha", SessionState::Active},
      // Lower-cased as whole texts both read "οδος"; letter by letter the first would not.
      {u"C:\\g2\\greek.exe", u"οδος", SessionState::Active},
      {u"C:\\g1\\greek.exe", u"ΟΔΟΣ", SessionState::Active},
  };
  std::uint32_t pid = 100;
  for (const auto& a : apps_) {
    process(pid, a.exe);
    play(u"spk", fmt::format("s{}", pid), pid, a.state).named(a.name);
    ++pid;
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"c:\\a\\alpha.exe", "c:\\b\\alpha.exe",
                                             "c:\\z\\zoom.exe", "c:\\g1\\greek.exe",
                                             "c:\\g2\\greek.exe", "c:\\a\\quiet.exe"}));
}

TEST_F(AppsTest, TheExecutableComesFromTheImagePathUnlessTheSessionNamesAnotherFile) {
  process(10, u"C:\\a\\player.exe");
  play(u"spk", "same-file", 10).identified(session_id(u"\\Device\\HarddiskVolume3\\A\\PLAYER.EXE"));
  process(11, u"C:\\b\\host.exe");
  play(u"spk", "other-file", 11).identified(session_id(u"\\Device\\HarddiskVolume3\\b\\other.exe"));
  process(12, u"C:\\c\\locked.exe");
  processes->fail(pr::ProcessCall::QueryImageName, 12);
  play(u"spk", "by-identifier", 12).identified(session_id(u"C:\\Games\\Game.exe"));
  process(13, u"C:\\d\\nothing.exe");
  processes->fail(pr::ProcessCall::QueryImageName, 13);
  play(u"spk", "unknown", 13);
  play(u"spk", "system-sounds", 0);
  process(14, u"C:\\e\\ended.exe");
  processes->exit(14);
  play(u"spk", "ended", 14);
  process(15, u"C:\\f\\denied.exe");
  processes->fail(pr::ProcessCall::OpenProcess, 15);
  play(u"spk", "denied", 15);
  process(16, u"C:\\g\\broken.exe");
  play(u"spk", "broken", 16);
  sim->inject(SimFault::fail(SimCall::GetProcessId).on("broken"));

  EXPECT_EQ(ids(), (std::vector<std::string>{"c:\\games\\game.exe", "c:\\a\\player.exe"}));
}

TEST_F(AppsTest, AFailingEndpointOrSessionIsLeftOutAndTheStartFailuresAreMapped) {
  process(10, u"C:\\a\\a.exe");
  process(11, u"C:\\b\\b.exe");
  play(u"spk", "on-spk", 10);
  play(u"hp", "on-hp", 11);
  sim->inject(SimFault::fail(SimCall::ActivateSessionManager).on("spk"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"c:\\b\\b.exe"}));
  sim->clear_faults();
  sim->inject(SimFault::fail(SimCall::CollectionGetCount));
  EXPECT_TRUE(ids().empty());

  const struct {
    SimFault fault;
    ErrorCode code;
  } failures[] = {
      {SimFault::fail(SimCall::CoInitialize), ErrorCode::Internal},
      {SimFault::fail(SimCall::CreateEnumerator, ca::kDeviceInvalidated), ErrorCode::DeviceLost},
      {SimFault::null(SimCall::EnumEndpoints), ErrorCode::DeviceUnavailable},
      {SimFault::fail(SimCall::EnumEndpoints, ca::kNotFound), ErrorCode::DeviceNotFound},
  };
  for (const auto& f : failures) {
    sim->clear_faults();
    sim->inject(f.fault);
    EXPECT_EQ(list_app_entries(*ctx).error(), f.code);
  }
  sim->clear_faults();
  EXPECT_EQ(list_app_entries(*ctx).value(),
            (std::vector<core::AppEntry>{{"c:\\a\\a.exe", "a", false}, {"c:\\b\\b.exe", "b", false}}));
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST_F(AppsTest, BrowsersAreReadFromTheThreeRegistrationsWithQuotedAndBareCommands) {
  const std::u16string lm = u"SOFTWARE\\Clients\\StartMenuInternet\\";
  const std::u16string wow = u"SOFTWARE\\WOW6432Node\\Clients\\StartMenuInternet\\";
  const std::u16string command = u"\\shell\\open\\command";
  auto set = [&](reg::Hive hive, const std::u16string& at, std::u16string name,
                 std::u16string text) {
    registry->set_text(hive, at + name + command, u"", std::move(text));
  };
  set(reg::Hive::LocalMachine, lm, u"Firefox",
      u"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -osint -url \"%1\"");
  set(reg::Hive::LocalMachine, wow, u"Chrome",
      u"C:\\PROGRAM FILES\\GOOGLE\\CHROME.EXE --single-argument %1");
  set(reg::Hive::CurrentUser, lm, u"Edge", u"  \"  C:\\Edge\\msedge.exe  \" ");
  set(reg::Hive::CurrentUser, lm, u"Again", u"c:/program files/mozilla firefox/FIREFOX.exe");
  set(reg::Hive::CurrentUser, lm, u"Unclosed", u"\"C:\\No\\close.exe --flag");
  set(reg::Hive::CurrentUser, lm, u"EmptyQuotes", u"\"  \" C:\\x\\y.exe");
  set(reg::Hive::CurrentUser, lm, u"Script", u"C:\\x\\launcher.bat %1");
  set(reg::Hive::CurrentUser, lm, u"Blank", u"   ");
  registry->set_number(reg::Hive::LocalMachine, lm + u"Numbered" + command, u"", 1);
  registry->add_key(reg::Hive::LocalMachine, lm + u"NoCommand");

  EXPECT_EQ(installed_browsers(*registry),
            (std::set<std::string>{"c:\\edge\\msedge.exe", "c:\\program files\\google\\chrome.exe",
                                   "c:\\program files\\mozilla firefox\\firefox.exe"}));
  EXPECT_EQ(registry->open_keys(), 0u);
}

TEST(IdentityTest, IdentitiesLowerCaseLetterByLetterFileNamesAsWholeTexts) {
  const struct {
    std::u16string path;
    std::string identity;
  } identities[] = {
      {u"  C:/Program Files/App.EXE \t", "c:\\program files\\app.exe"},
      {u"C:\\ΟΔΟΣ", "c:\\οδοσ"},  // every sigma on its own: no final form
      {u"C:\\İ.exe", "c:\\i\u0307.exe"},   // one letter may become two
      {u"", ""},
  };
  for (const auto& c : identities) EXPECT_EQ(normalize_identity(c.path), c.identity);

  const struct {
    std::u16string a;
    std::u16string b;
    bool same;
  } names[] = {
      {u"C:\\a\\ΟΔΟΣ", u"D:/b/οδος", true},  // the whole name: a final sigma on both sides
      {u"C:\\a\\ΟΔΟΣ", u"οδοσ", false},
      {u"app.exe", u"C:\\x\\APP.EXE", true},
      {u"C:\\a\\", u"b/", true},
      {u"C:\\a\\a.exe", u"C:\\a\\b.exe", false},
  };
  for (const auto& c : names) EXPECT_EQ(same_file_name(c.a, c.b), c.same);
}

TEST(IdentityTest, SessionIdentifiersAndFileStems) {
  const struct {
    std::u16string id;
    std::optional<std::u16string> identity;
  } ids[] = {
      {session_id(u"\\Device\\HarddiskVolume3\\app.exe"),
       u"\\Device\\HarddiskVolume3\\app.exe"},
      {u"x| C:\\a\\b.exe ", u"C:\\a\\b.exe"},
      {u"x|C:\\a\\b.exe%bone%btwo", u"C:\\a\\b.exe"},
      {u"no bar at all", std::nullopt},
      {u"x|justaname.exe%b", std::nullopt},
      {u"x|C:\\folder\\", std::nullopt},
      {u"x|", std::nullopt},
  };
  for (const auto& c : ids) EXPECT_EQ(identity_from_session_id(c.id), c.identity);

  const struct {
    std::u16string path;
    std::u16string stem;
  } stems[] = {
      {u" C:\\Apps\\Player.EXE ", u"Player"}, {u"C:\\a\\b.c.exe", u"b.c"},
      {u"C:\\a\\.rc", u".rc"},                {u"C:/a/tool/\\", u"tool"},
      {u"plain", u"plain"},                   {u"C:\\a\\name.", u"name"},
  };
  for (const auto& c : stems) EXPECT_EQ(file_stem(c.path), c.stem);
}

}  // namespace
}  // namespace quorel::audio::testing
