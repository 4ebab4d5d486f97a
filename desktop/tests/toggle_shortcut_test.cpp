// The toggle shortcut: its text, the acceptance rule and the service's order of register,
// store and release, over keys that record what the system was asked.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorel/base/channel.hpp"
#include "quorel/base/text.hpp"
#include "quorel/desktop/shell/toggle_shortcut/service.hpp"
#include "quorel/platform/desktop/shortcut_text.hpp"
#include "quorel/testing/captured_log.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;

// EXPECT is used because ASSERT cannot leave a function that returns a value. A text that fails to
// parse is reported, and the default shortcut keeps the caller from reading an empty result.
ParsedShortcut parsed(std::string_view text) {
  auto p = parse_shortcut(text);
  EXPECT_TRUE(p) << text;
  return p.value_or(ParsedShortcut{});
}

TEST(ShortcutText, ParsesTokensTrimmedInAnyCase) {
  struct Case {
    const char* text;
    std::optional<pd::Shortcut> keys;
  };
  // Tokens are split at "+", trimmed and matched in any case: modifiers first, then exactly one
  // key at the end. Keys become codes, so "T" gives "KeyT" and "9" gives "Digit9". CmdOrCtrl means
  // Control here while Cmd alone means Super. A lone key such as "q" parses with no modifier;
  // whether it may be used is the question of shortcut_accepted.
  const Case cases[] = {
      {"Ctrl+Alt+T", pd::Shortcut{pd::kControl | pd::kAlt, "KeyT"}},
      {"  ctrl + alt + t ", pd::Shortcut{pd::kControl | pd::kAlt, "KeyT"}},
      {"CmdOrCtrl+Shift+9", pd::Shortcut{pd::kControl | pd::kShift, "Digit9"}},
      {"commandorcontrol+F12", pd::Shortcut{pd::kControl, "F12"}},
      {"Option+Super+Space", pd::Shortcut{pd::kAlt | pd::kSuper, "Space"}},
      {"Cmd+NumEnter", pd::Shortcut{pd::kSuper, "NumpadEnter"}},
      {"Alt+VolumeUp", pd::Shortcut{pd::kAlt, "AudioVolumeUp"}},
      {"Control+PageDown", pd::Shortcut{pd::kControl, "PageDown"}},
      {"Alt\u3000+\u00a0Backspace", pd::Shortcut{pd::kAlt, "Backspace"}},  // Unicode blanks
      {"F24", pd::Shortcut{0, "F24"}},
      {"q", pd::Shortcut{0, "KeyQ"}},
      {"Ctrl+Alt", std::nullopt},    // no key
      {"Ctrl+T+Alt", std::nullopt},  // a token after the key
      {"Ctrl+T+U", std::nullopt},
      {"Ctrl+Hyper+T", std::nullopt},
      {"Meta+T", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F01", std::nullopt},
      {"Ctrl++", std::nullopt},
      {"", std::nullopt},
      {"Ctrl+ +T", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = parse_shortcut(c.text);
    // ASSERT, since the comparison below reads the expected keys: past this line, a parsed result
    // means they are there.
    ASSERT_EQ(p.has_value(), c.keys.has_value());
    if (p) {
      EXPECT_EQ(p->keys, *c.keys);
    }
  }
  // Two spellings of one combination must compare equal, as the service relies on it to see that a
  // text names what it already holds. Different combinations need different ids.
  EXPECT_EQ(parsed("ctrl+alt+t"), parsed("Control+Option+T"));
  EXPECT_NE(parsed("Ctrl+Alt+T").id, parsed("Ctrl+Alt+Y").id);
}

TEST(ShortcutText, EveryKeyReadsBackFromTheDesktopsText) {
  // What the toggle shortcut names, written as the desktops write a shortcut, reads back the same
  // (a code such as "PrintScreen" or "NumpadAdd" was refused there).
  const std::vector<std::string> keys = {"SPACE",
                                         "ENTER",
                                         "RETURN",
                                         "TAB",
                                         "ESCAPE",
                                         "ESC",
                                         "BACKSPACE",
                                         "DELETE",
                                         "DEL",
                                         "INSERT",
                                         "HOME",
                                         "END",
                                         "PAGEUP",
                                         "PAGEDOWN",
                                         "UP",
                                         "DOWN",
                                         "LEFT",
                                         "RIGHT",
                                         "ARROWUP",
                                         "ARROWDOWN",
                                         "ARROWLEFT",
                                         "ARROWRIGHT",
                                         "PRINTSCREEN",
                                         "SCROLLLOCK",
                                         "PAUSE",
                                         "CAPSLOCK",
                                         "NUMLOCK",
                                         "NUMADD",
                                         "NUMSUBTRACT",
                                         "NUMMULTIPLY",
                                         "NUMDIVIDE",
                                         "NUMDECIMAL",
                                         "NUMENTER",
                                         "NUMEQUAL",
                                         "VOLUMEUP",
                                         "VOLUMEDOWN",
                                         "VOLUMEMUTE",
                                         "MEDIAPLAY",
                                         "MEDIAPAUSE",
                                         "MEDIAPLAYPAUSE",
                                         "MEDIASTOP",
                                         "MEDIATRACKNEXT",
                                         "MEDIATRACKPREVIOUS",
                                         "BACKQUOTE",
                                         "`",
                                         "MINUS",
                                         "-",
                                         "EQUAL",
                                         "=",
                                         "BRACKETLEFT",
                                         "BRACKETRIGHT",
                                         "BACKSLASH",
                                         "SEMICOLON",
                                         "QUOTE",
                                         "COMMA",
                                         "PERIOD",
                                         "A",
                                         "7",
                                         "Numpad4",
                                         "F13"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const auto p = parse_shortcut("Ctrl+Alt+" + key);
    ASSERT_TRUE(p);
    // The keys are compared, not the texts, because the written form uses the codes: "Ctrl+Alt+A"
    // is written with "KeyA" and would not match what was typed.
    EXPECT_EQ(pd::parse_shortcut_text(pd::shortcut_text(p->keys)), p->keys);
  }
}

TEST(ShortcutText, AcceptsAStrongModifierOrAFunctionKey) {
  // Control, Alt or Super is enough with any of these keys. Shift is not, except with a function
  // key, which is also accepted alone.
  for (const char* ok : {"F9", "Alt+F4", "Ctrl+A", "Super+1", "Shift+F24", "Alt+Space"}) {
    EXPECT_TRUE(shortcut_accepted(parsed(ok))) << ok;
  }
  // These all parse, which parsed() checks on the way, so the refusal comes from the acceptance
  // rule and not from the parser.
  for (const char* refused : {"Shift+A", "A", "Shift+Space", "Numpad1", "Shift+VolumeUp"}) {
    EXPECT_FALSE(shortcut_accepted(parsed(refused))) << refused;
  }
}

// Keys that record the calls and fail on request.
class RecordingKeys final : public ShortcutKeys {
 public:
  // Kept outside the keys because the service takes ownership of them; the test reads and changes
  // the log while the service runs.
  struct Log {
    std::vector<std::string> calls;
    // The texts to refuse, in the form shortcut_text writes ("Alt+KeyR"). An entry as a user types
    // it ("Alt+R") would match nothing and the registration would succeed.
    std::vector<std::pair<std::string, CommandError>> refuse;
  };
  explicit RecordingKeys(Log& log) : log_(log) {}
  std::expected<void, CommandError> register_shortcut(const ParsedShortcut& s) override {
    const std::string text = pd::shortcut_text(s.keys);
    // Recorded before the refusal is looked up, so a refused attempt shows in the calls too.
    log_.calls.push_back("register " + text);
    for (const auto& [t, e] : log_.refuse) {
      if (t == text) return std::unexpected(e);
    }
    return {};
  }
  void release(const ParsedShortcut& s) override {
    log_.calls.push_back("release " + pd::shortcut_text(s.keys));
  }

 private:
  Log& log_;
};

// The order of the members matters: the service's keys refer to log, and shell is built from
// channel, so log and channel must be declared before them.
struct ServiceFixture : ::testing::Test {
  RecordingKeys::Log log;
  ToggleShortcutService service{std::make_unique<RecordingKeys>(log)};
  std::pair<base::Sender<core::EngineCommand>, base::Receiver<core::EngineCommand>> channel =
      base::channel<core::EngineCommand>();
  Shell shell{channel.first, std::make_shared<core::SharedSnapshot>()};

  // The texts stored through the engine, in order (none: cleared).
  std::vector<std::optional<std::string>> stored() {
    std::vector<std::optional<std::string>> out;
    // This empties the channel, so a second call returns what was sent since the first. Commands
    // of other kinds are dropped.
    while (auto c = channel.second.try_recv()) {
      if (auto* s = std::get_if<core::EngineCommand::SetToggleShortcut>(&c->kind)) {
        out.push_back(s->shortcut);
      }
    }
    return out;
  }
  // No text means clear the shortcut. An empty text is something else: it is refused as invalid.
  std::expected<void, CommandError> apply(std::optional<std::string_view> text) {
    return apply_toggle_shortcut(service, shell, text);
  }
  // Plays the start of the program with a settings snapshot that holds this text. It goes straight
  // to the service, so nothing is sent to the engine.
  void start_with(std::optional<std::string> text) {
    core::EngineSnapshot s;
    s.settings.toggle_shortcut = std::move(text);
    register_configured_shortcut(service, s);
  }
};

TEST_F(ServiceFixture, StartUpRegistersTheStoredTextOrRecordsWhyNot) {
  testing::CapturedLog captured;
  start_with("Ctrl+Alt+T");
  // The system is asked with the normalised text, whatever spelling was stored.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"register Control+Alt+KeyT"}));
  EXPECT_EQ(service.registered(), parsed("Ctrl+Alt+T"));
  EXPECT_FALSE(service.problem());
  EXPECT_EQ(captured.count_prefix("global shortcut not active"), 0u);
}

TEST_F(ServiceFixture, StartUpWithAHeldCombinationKeepsItWantedAndTriesAgainLater) {
  testing::CapturedLog captured;
  log.refuse.push_back({"Control+Alt+KeyT", kShortcutTaken});
  start_with("Ctrl+Alt+T");
  // A refusal by the system sets the problem but keeps the combination as wanted. That is what
  // lets register_wanted try again once the other holder has let go, and a success clears the
  // problem.
  EXPECT_EQ(service.problem(), kShortcutTaken);
  EXPECT_EQ(service.wanted(), parsed("Ctrl+Alt+T"));
  EXPECT_EQ(captured.count("global shortcut not active: shortcut_taken"), 1u);
  log.refuse.clear();
  service.register_wanted();
  EXPECT_EQ(service.registered(), parsed("Ctrl+Alt+T"));
  EXPECT_FALSE(service.problem());
}

TEST_F(ServiceFixture, AnUnusableStoredTextRegistersNothingUntilThePageSetsOne) {
  testing::CapturedLog captured;
  start_with("Shift+A");
  // "Shift+A" parses but is not accepted. Unlike a combination held elsewhere, it leaves nothing
  // wanted, so the later register_wanted asks the system for nothing.
  EXPECT_EQ(service.problem(), kShortcutInvalid);
  EXPECT_FALSE(service.wanted());
  EXPECT_EQ(captured.count("global shortcut not active: shortcut_invalid"), 1u);
  service.register_wanted();
  EXPECT_TRUE(log.calls.empty());
  ASSERT_TRUE(apply("F9"));
  EXPECT_EQ(service.registered(), parsed("F9"));
  EXPECT_FALSE(service.problem());
}

TEST_F(ServiceFixture, NothingStoredMeansNothingWanted) {
  start_with(std::nullopt);
  service.register_wanted();
  EXPECT_TRUE(log.calls.empty());
  // Having no shortcut is a choice of the user, not a problem to show.
  EXPECT_FALSE(service.problem());
}

TEST_F(ServiceFixture, TheStoredTextIsNotLengthCheckedAtStartUp) {
  // 70 scalar values: a page could not set it, but a stored one still counts.
  start_with("Ctrl+Alt+" + std::string(55, ' ') + "T  ");
  // Trimmed, the text has 9 + 55 + 1 = 65 scalar values, one more than apply takes. It still
  // parses because the blanks around a token are dropped.
  EXPECT_EQ(service.registered(), parsed("Ctrl+Alt+T"));
}

TEST_F(ServiceFixture, ApplyRefusesBadTextsChangingNothing) {
  start_with("Ctrl+Alt+T");
  // Forgets the registration made at start, so that the empty list checked below speaks of the
  // refused texts alone.
  log.calls.clear();
  for (std::string_view bad :
       {"Shift+A", "A", "Shift+Space", "", " \t ", "Ctrl+Alt", "Ctrl+Nothing"}) {
    EXPECT_EQ(apply(bad), std::unexpected(kShortcutInvalid)) << bad;
  }
  // The limit counts scalar values, not bytes: no-break spaces are two bytes each.
  auto padded = [](int n) {
    // After the outer blanks are trimmed, the length is 5 for "Ctrl+", n blanks and 6 for
    // "Alt+F1". So 53 gives 64, which is taken, and 54 gives 65, which is refused. In bytes the
    // shorter one is already 117.
    std::string s = "Ctrl+";
    for (int i = 0; i < n; ++i) s += "\u00a0";
    return " " + s + "Alt+F1 ";
  };
  // Checks the arithmetic of the helper first, so that the refusal below is known to come from the
  // length.
  ASSERT_EQ(base::count_scalars(base::trim_white_space(padded(54))), 65u);
  EXPECT_EQ(apply(padded(54)), std::unexpected(kShortcutInvalid));
  EXPECT_TRUE(log.calls.empty());
  // This is the first look at the channel, so it also shows that the registration at start stored
  // nothing.
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(service.registered(), parsed("Ctrl+Alt+T"));
  EXPECT_TRUE(apply(padded(53)));
  EXPECT_EQ(service.registered(), parsed("Ctrl+Alt+F1"));
}

TEST_F(ServiceFixture, ApplyRegistersTheNewBeforeReleasingTheOldAndStoresTheTrimmedText) {
  start_with("Ctrl+Alt+T");
  log.calls.clear();
  ASSERT_TRUE(apply("  alt + shift + r \u2003"));
  // The new combination is registered while the old one is still held. In the other order, a
  // refusal by the system would leave the user with no shortcut at all.
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"register Alt+Shift+KeyR", "release Control+Alt+KeyT"}));
  // The text is stored as typed apart from the outer blanks, the trailing em space included. The
  // inner blanks and the small letters stay; the normalised form goes to the system alone.
  EXPECT_EQ(stored(), (std::vector<std::optional<std::string>>{"alt + shift + r"}));
  EXPECT_EQ(service.wanted(), parsed("Alt+Shift+R"));
  EXPECT_EQ(service.registered(), parsed("Alt+Shift+R"));
}

TEST_F(ServiceFixture, TheRegisteredCombinationIsStoredAgainButNotRegisteredTwice) {
  start_with("Ctrl+Alt+T");
  log.calls.clear();
  ASSERT_TRUE(apply("control+option+t"));
  // The comparison is made on the parsed shortcut, so another spelling of the held combination
  // leads to no call. The new spelling is still stored.
  EXPECT_TRUE(log.calls.empty());
  EXPECT_EQ(stored(), (std::vector<std::optional<std::string>>{"control+option+t"}));
}

TEST_F(ServiceFixture, ARefusedRegistrationKeepsTheOldOneAndStoresNothing) {
  start_with("Ctrl+Alt+T");
  log.calls.clear();
  for (CommandError e : {kShortcutTaken, kShortcutUnavailable}) {
    // The list is replaced rather than extended, since the first matching entry decides and the
    // second error would never be returned.
    log.refuse = {{"Alt+KeyR", e}};
    EXPECT_EQ(apply("Alt+R"), std::unexpected(e));
  }
  EXPECT_EQ(log.calls, (std::vector<std::string>{"register Alt+KeyR", "register Alt+KeyR"}));
  EXPECT_EQ(service.registered(), parsed("Ctrl+Alt+T"));
  // The problem tells about the shortcut in force, and that one still works. The failure of the
  // attempt goes back to the caller only.
  EXPECT_FALSE(service.problem());
  EXPECT_TRUE(stored().empty());
}

TEST_F(ServiceFixture, ClearingReleasesAndStoresNoText) {
  // The first half clears a shortcut that was wanted but never registered; the second half clears
  // one that the system holds and that must be released.
  log.refuse = {{"Control+Alt+KeyT", kShortcutTaken}};
  start_with("Ctrl+Alt+T");
  ASSERT_TRUE(apply(std::nullopt));
  // One element without a text is a command to clear. An empty list would mean that no command was
  // sent.
  EXPECT_EQ(stored(), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_FALSE(service.wanted());
  EXPECT_FALSE(service.problem());
  log.calls.clear();
  start_with("Ctrl+Alt+F2");
  ASSERT_TRUE(apply(std::nullopt));
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"register Control+Alt+F2", "release Control+Alt+F2"}));
}

TEST_F(ServiceFixture, EngineGoneReleasesTheNewOneAndTheOldOneStays) {
  start_with("Ctrl+Alt+T");
  log.calls.clear();
  // Replacing the receiver destroys the old one, so the next send on the channel fails.
  channel.second = {};  // the engine's end is gone
  EXPECT_EQ(apply("Alt+R"), std::unexpected(CommandError::engine_stopped()));
  // Storing comes after registering, so its failure must be undone by releasing the new
  // combination. The old one is released only once the text is stored, and therefore does not
  // appear here.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"register Alt+KeyR", "release Alt+KeyR"}));
  EXPECT_EQ(service.registered(), parsed("Ctrl+Alt+T"));
  // Re-storing the registered one registers nothing, so nothing is released either.
  log.calls.clear();
  EXPECT_EQ(apply("Ctrl+Alt+T"), std::unexpected(CommandError::engine_stopped()));
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(ServiceFixture, SuspendAndResumeKeepTheWantedOne) {
  start_with("Ctrl+Alt+T");
  // Releasing gives the combination back to the system but leaves it wanted, so that
  // register_wanted can take it again.
  service.release_registered();
  EXPECT_FALSE(service.registered());
  EXPECT_EQ(service.wanted(), parsed("Ctrl+Alt+T"));
  service.release_registered();  // nothing more to release
  // Setting while suspended registers the new one at once and releases nothing.
  log.calls.clear();
  ASSERT_TRUE(apply("Alt+F3"));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"register Alt+F3"}));
  log.calls.clear();
  service.release_registered();
  log.refuse = {{"Alt+F3", kShortcutUnavailable}};
  service.register_wanted();
  EXPECT_EQ(service.problem(), kShortcutUnavailable);
  // The release comes from the second suspension, the refused registration from the attempt to
  // resume.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"release Alt+F3", "register Alt+F3"}));
}

#ifndef NDEBUG
// Once the loop runs, its thread must never take the lock: the calls made under it wait for the
// loop, which would then wait for itself.
TEST(ToggleShortcutServiceDeathTest, TheLockIsRefusedWhereItWouldHang) {
  RecordingKeys::Log log;
  // The second argument answers whether the caller is on the loop's thread. Answering true at once
  // makes this test thread count as the loop, without running one.
  ToggleShortcutService service(std::make_unique<RecordingKeys>(log), [] { return true; });
  // The call is made in a child process, which must die with this word in its error output; the
  // test itself goes on.
  EXPECT_DEATH(service.register_wanted(), "forbidden_here");
}
#endif

}  // namespace
}  // namespace quorel::desktop
