// Quitting: which quit asks first, one dialog at a time, the answers, closing the main window and
// the orderly stop, over the fake desktop.

#include "quorel/desktop/shell/quit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/testing/captured_log.hpp"
#include "shell_fixture.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;
using ::testing::ElementsAre;

using cable_setup::CablePresence;
using cable_setup::CableSetup;
using cable_setup::CableSetupError;

// Presence blocks until released, so an install holds the busy flag as long as the test wants.
class GatedInstaller final : public cable_setup::CableInstaller {
 public:
  // The promise is not owned: it belongs to the fixture and has to outlive the installer.
  GatedInstaller(std::shared_future<void> gate, std::promise<void>* entered)
      : gate_(std::move(gate)), entered_(entered) {}
  // Runs on the thread that called install. A promise can be set only once, so a second call would
  // throw; a test can therefore start one install at most.
  std::expected<CablePresence, CableSetupError> presence() override {
    entered_->set_value();  // the install flow holds its busy flag from here
    gate_.wait();
    return CablePresence::Ready;
  }
  std::expected<void, CableSetupError> run_setup(const std::filesystem::path&,
                                                 std::optional<std::int64_t>) override {
    return {};
  }

 private:
  std::shared_future<void> gate_;
  std::promise<void>* entered_;
};

class Quit : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineStart start = engine_.start();
    shell_ = std::make_shared<Shell>(start.commands, start.snapshot);
    cable_ = std::make_shared<CableSetup>(
        std::nullopt, std::make_unique<GatedInstaller>(gate_.get_future().share(), &entered_));
    w_.builder.manage(shell_);
    w_.builder.manage(cable_);
    // Holds the runtime and the engine for the program to release when it stops;
    // engine_.shutdowns() counts the releases.
    w_.builder.manage(std::make_shared<RunningEngine>(RunningEngine::Record{
        .runtime = std::move(start.runtime), .engine = std::move(start.engine)}));
    ASSERT_TRUE(w_.start(shell::Context{}, on_run_event));
  }
  void TearDown() override {
    // The gate opens before the join, or a test that left the install blocked would hang here.
    release_cable();
    if (cable_thread_.joinable()) cable_thread_.join();
  }

  void set_recording(core::RecordingState state, bool saving = false) {
    // The whole snapshot is cloned and replaced with one part changed, so the other settings
    // survive. Leaving out `saving` also clears an earlier true.
    core::EngineSnapshot s = engine_.snapshot()->clone();
    s.recording.state = state;
    s.recording.saving = saving;
    engine_.snapshot()->replace(std::move(s));
  }
  void set_close_action(core::CloseAction action) {
    core::EngineSnapshot s = engine_.snapshot()->clone();
    s.settings.close_action = action;
    engine_.snapshot()->replace(std::move(s));
  }
  // As the tray's quit item does: on the loop thread.
  void tray_quit() {
    ASSERT_TRUE(w_.handle->post([app = *w_.handle]() mutable { request_quit(app); }));
    // Waits for the posted quit to have run, so the test can look at dialogs and log right after.
    w_.idle();
  }
  void start_cable_install() {
    cable_thread_ = std::thread([this] { (void)cable_->install(std::nullopt); });
    // Returns only once the installer is inside presence(), so the cable is known to be busy when
    // the test goes on.
    entered_.get_future().wait();
  }
  void release_cable() {
    // Setting the promise twice would throw, so a test may release the cable itself and TearDown
    // can still call this.
    if (!released_) gate_.set_value();
    released_ = true;
  }
  void answer(pd::DialogAnswer a) {
    ASSERT_TRUE(w_.desktop->answer_dialog(a));
    w_.idle();
  }
  bool running() {
    // A loop that still accepts work has not stopped.
    return w_.handle->post([] {});
  }

  testing::CapturedLog log_;
  fixture::StandInEngine engine_;
  fixture::ShellOnFake w_;
  std::shared_ptr<Shell> shell_;
  std::promise<void> gate_;
  // Declared before cable_, so it is destroyed after the fixture's own hold on the installer that
  // points to it.
  std::promise<void> entered_;
  bool released_ = false;
  std::shared_ptr<CableSetup> cable_;
  std::thread cable_thread_;
};

TEST_F(Quit, WithNothingRunningTheProgramStopsAtOnce) {
  tray_quit();
  // Joined first, so that the counts below are read after the stop is complete.
  EXPECT_EQ(w_.join(), 0);
  EXPECT_TRUE(w_.desktop->dialogs().empty());
  EXPECT_EQ(engine_.shutdowns(), 1);
  EXPECT_EQ(log_.count("Quorel stopped"), 1u);
}

// The first case has both Recording and saving set and expects the saving words: a save under way
// takes precedence over the state.
TEST_F(Quit, OneSnapshotDecidesTheKindAndTwoQuitsShowOneDialog) {
  struct Case {
    core::RecordingState state;
    bool saving;
    std::string message;
  };
  const Case cases[] = {
      {core::RecordingState::Recording, true,
       "A recording is being saved. Quit now and the file may be incomplete?"},
      {core::RecordingState::Recording, false, "A recording is in progress. Quit and lose it?"},
      {core::RecordingState::Finished, false, "A recording has not been saved. Quit and lose it?"},
  };
  for (const auto& c : cases) {
    set_recording(c.state, c.saving);
    tray_quit();
    tray_quit();  // dropped: the open dialog stays the only one
    const auto dialogs = w_.desktop->dialogs();
    // `&c - cases` is the index of the case, and the fake keeps answered dialogs. The second case,
    // index 1, thus expects two in all, although four quits were requested by then.
    ASSERT_EQ(dialogs.size(), static_cast<std::size_t>(&c - cases + 1));
    const pd::MessageDialog& d = dialogs.back().dialog;
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.title, "Quorel");
    EXPECT_EQ(d.icon, pd::DialogIcon::Warning);
    EXPECT_EQ(d.first_button, "Quit without saving");
    EXPECT_EQ(d.second_button, "Keep it");
    // Answering also closes the dialog, which lets the next case ask again.
    answer(pd::DialogAnswer::Second);
    EXPECT_TRUE(running());
  }
  // Closed is no confirmation either; then a confirmed quit ends the program.
  tray_quit();
  answer(pd::DialogAnswer::Closed);
  EXPECT_TRUE(running());
  tray_quit();
  answer(pd::DialogAnswer::First);
  EXPECT_EQ(w_.join(), 0);
}

TEST_F(Quit, QuitAnywayWhileTheCableSetupStartedAsksAgainForTheCable) {
  set_recording(core::RecordingState::Recording);
  tray_quit();
  // Started while the recording dialog is open, so only a new check made on the answer can notice
  // it.
  start_cable_install();
  answer(pd::DialogAnswer::First);
  EXPECT_TRUE(running());
  const auto dialogs = w_.desktop->dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  // In the Linux words: the program sets the cable up in the sound server.
  EXPECT_EQ(dialogs[1].dialog.message, "The virtual cable is being set up. Quit anyway?");
  EXPECT_EQ(dialogs[1].dialog.first_button, "Quit anyway");
  EXPECT_EQ(dialogs[1].dialog.second_button, "Continue the set-up");
  answer(pd::DialogAnswer::First);
  // The gate is still shut here: the program stops without waiting for the install to finish.
  EXPECT_EQ(w_.join(), 0);
  // One line for two answers: the first led to another question and was not logged as a
  // confirmation.
  EXPECT_EQ(log_.count("quit confirmed"), 1u);
}

TEST_F(Quit, QuitAnywayDuringAnUpdateInstallIsIgnored) {
  set_recording(core::RecordingState::Finished);
  tray_quit();
  // Set after the dialog opened, so the flag has to be looked at again when the answer comes.
  shell_->update_installing->store(true);
  answer(pd::DialogAnswer::First);
  EXPECT_TRUE(running());
  EXPECT_EQ(log_.count("quit ignored: an update is being installed"), 1u);
  // And a new quit is refused before any dialog.
  tray_quit();
  // Still the one dialog from before; the refused quit added none.
  EXPECT_EQ(w_.desktop->dialogs().size(), 1u);
  EXPECT_EQ(log_.count("quit ignored: an update is being installed"), 2u);
  shell_->update_installing->store(false);
}

TEST_F(Quit, ADialogThatCannotBeShownDoesNotBlockTheNextQuit) {
  set_recording(core::RecordingState::Recording);
  // Fails the first showing only. The failed quit must give up its claim to the single dialog, or
  // the next one would be dropped as a duplicate.
  w_.desktop->fault("show_message_dialog", pd::Fault::once("no display"));
  tray_quit();
  EXPECT_TRUE(w_.desktop->dialogs().empty());
  tray_quit();
  EXPECT_EQ(w_.desktop->dialogs().size(), 1u);
  EXPECT_TRUE(running());
}

TEST_F(Quit, ClosingTheMainWindow) {
  auto main = w_.handle->create_window(pd::WindowOptions{.label = "main"});
  ASSERT_TRUE(main);
  // Passes the close request on to the code under test. The event goes by reference, so that the
  // handler can act on the request itself.
  main->on_event([app = *w_.handle](shell::Window&, shell::WindowEvent& e) mutable {
    if (std::holds_alternative<pd::window_event::CloseRequested>(e.event)) {
      main_close_requested(app, e);
    }
  });
  // Close action quit during an update: the window stays.
  set_close_action(core::CloseAction::Quit);
  shell_->update_installing->store(true);
  w_.desktop->user_close("main");
  w_.idle();
  EXPECT_TRUE(w_.desktop->window("main"));
  // Both lines are expected: the close is first taken as a quit request, then refused because of
  // the update.
  EXPECT_EQ(log_.count("quit requested by closing the window"), 1u);
  EXPECT_EQ(log_.count("quit ignored: an update is being installed"), 1u);

  // Close action tray: the window goes, the program stays in the tray.
  shell_->update_installing->store(false);
  set_close_action(core::CloseAction::Tray);
  w_.desktop->user_close("main");
  w_.idle();
  // Only the window is gone; the engine has not been released.
  EXPECT_FALSE(w_.desktop->window("main"));
  EXPECT_TRUE(running());
  EXPECT_EQ(engine_.shutdowns(), 0);
}

TEST_F(Quit, TwoShutdownsReleaseTheEngineOnce) {
  // The update service's run, on a thread of its own, then the final Exit.
  std::thread([app = *w_.handle]() mutable { shutdown(app); }).join();
  EXPECT_EQ(engine_.shutdowns(), 1);
  // A command after the shutdown gets an error code, though the shell still exists.
  EXPECT_EQ(send_unless_update_busy(*shell_, core::EngineCommand::SetTranslationEnabled{true})
                .error()
                .code(),
            "engine_stopped");
  w_.handle->exit(0);
  EXPECT_EQ(w_.join(), 0);
  EXPECT_EQ(engine_.shutdowns(), 1);
  // Each shutdown writes its line, but the count above shows the engine released only by the
  // first.
  EXPECT_EQ(log_.count("Quorel stopped"), 2u);
}

}  // namespace
}  // namespace quorel::desktop
