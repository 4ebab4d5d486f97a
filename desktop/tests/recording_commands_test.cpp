// The recording commands over a scripted engine on the Shell's channel: the engine commands in
// their order, the file written (read back by Python's wave module), replacing only what the
// dialog confirmed, one save at a time, a save that ends by an exception, and showing the file.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "command_world.hpp"
#include "quorel/desktop/commands/recording.hpp"
#include "quorel/testing/captured_log.hpp"
#include "scripted_engine.hpp"

namespace quorel::desktop {
namespace {

namespace fs = std::filesystem;
namespace pd = platform::desktop;
using core::EngineCommand;
using testing::code;
using testing::ok;

core::RecordingRef samples(std::vector<std::vector<std::int16_t>> chunks) {
  auto r = std::make_shared<core::FinishedRecording>();
  // Totalled before the chunks are moved away: {1, -2, 3} and {32767, -32768} give 5.
  for (const auto& c : chunks) r->samples += c.size();
  r->chunks = std::move(chunks);
  return r;
}

// A folder for one test, removed with its contents at the end. The process id and the test name
// keep parallel runs apart; as the name comes from the running test, it can only be made inside
// one.
struct Folder {
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
  fs::path path =
      fs::temp_directory_path() / ("quorel-recording-cmd-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Channels, rate, width and the samples, as Python's wave module reads them.
std::string read_wav(const fs::path& file) {
  // Type 'h' reads signed 16-bit samples. The path stands in single quotes for the shell, so it
  // must not contain one.
  const std::string cmd =
      "python3 -c \"import wave,sys,array; w=wave.open(sys.argv[1]); "
      "a=array.array('h', w.readframes(w.getnframes())); "
      "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), list(a))\" '" +
      file.string() + "'";
  std::string out;
  // If the command cannot be started or Python fails on the file, the result stays empty and
  // matches no expected text.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class RecordingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    w.world.desktop->set_documents_folder(docs.path);
    // The handler reads `recording` and `drop_reply` when the command arrives, so a test can set
    // them after SetUp.
    engine.on_command = [this](EngineCommand& c) {
      auto* take = std::get_if<EngineCommand::TakeRecording>(&c.kind);
      // An engine that drops the reply leaves the channel closed unanswered.
      if (take && !drop_reply) take->reply.send(recording);
    };
  }
  // Null means that the engine has no finished recording to hand over.
  core::RecordingRef recording;
  bool drop_reply = false;
  testing::ScriptedEngine engine;
  Folder docs;
  // Declared after the engine because it is built on the engine's sender; it is also destroyed
  // before it.
  testing::CommandWorld w{engine.sender, std::make_shared<core::SharedSnapshot>(),
                          [](shell::Builder&) {}};
};

// What the engine sees when a save ends without a file: the flag goes on and off again, and no
// RecordingSaved comes. The same three are expected for no recording, a cancel, an exception and a
// dropped reply.
const std::vector<std::string> kNothingTaken = {"SetRecordingSaving(true)", "TakeRecording",
                                                "SetRecordingSaving(false)"};

TEST_F(RecordingCommands, NoFinishedRecordingIsUnavailable) {
  EXPECT_EQ(w.call("main", "save_recording"), code("recording_unavailable"));
  EXPECT_EQ(engine.seen(), kNothingTaken);
  EXPECT_FALSE(w.shell->recording_save->saving.load());
  // The recording is asked for before the user is, so with nothing to save no dialog appears.
  EXPECT_TRUE(w.world.desktop->save_dialogs().empty());
}

TEST_F(RecordingCommands, SavesWithWavAppendedAndRemembersTheFolder) {
  recording = samples({{1, -2, 3}, {32767, -32768}});
  w.world.desktop->script_save_answer(docs.path / "take.mp3");
  EXPECT_EQ(w.call("main", "save_recording"),
            ok(R"({"outcome":"saved","fileName":"take.mp3.wav"})"));
  // The saving flag is lowered last, after the engine has been told of the saved file and its
  // folder.
  EXPECT_EQ(engine.seen(),
            (std::vector<std::string>{"SetRecordingSaving(true)", "TakeRecording", "RecordingSaved",
                                      "SetRecordingFolder('" + docs.path.string() + "')",
                                      "SetRecordingSaving(false)"}));
  // One channel, 24000 Hz, two bytes a sample. The chunks are joined in order, and both ends of
  // the 16-bit range come back unchanged.
  EXPECT_EQ(read_wav(docs.path / "take.mp3.wav"), "1 24000 2 [1, -2, 3, 32767, -32768]\n");

  const auto dialogs = w.world.desktop->save_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].folder, docs.path);  // no remembered folder yet
  EXPECT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "WAV");
  EXPECT_TRUE(dialogs[0].owner.has_value());
  // rfind with position 0 tests the beginning only; the rest of the name depends on the time.
  EXPECT_EQ(dialogs[0].file_name.rfind("Quorel ", 0), 0u) << dialogs[0].file_name;
  EXPECT_EQ(w.shell->recording_save->last_saved.get(), docs.path / "take.mp3.wav");
}

TEST_F(RecordingCommands, ReplacesOnlyAChosenWavFile) {
  recording = samples({{5}});
  std::ofstream(docs.path / "old.WAV") << "old";
  std::ofstream(docs.path / "kept.wav") << "kept";
  w.world.desktop->script_save_answer(docs.path / "old.WAV");  // the dialog confirmed it
  // Becomes kept.wav, a name the dialog did not show the user as existing, so it must not be
  // replaced.
  w.world.desktop->script_save_answer(docs.path / "kept");     // typed without extension
  EXPECT_EQ(w.call("main", "save_recording"), ok(R"({"outcome":"saved","fileName":"old.WAV"})"));
  EXPECT_EQ(read_wav(docs.path / "old.WAV"), "1 24000 2 [5]\n");
  quorel::testing::CapturedLog log;
  EXPECT_EQ(w.call("main", "save_recording"), code("recording_exists"));
  EXPECT_EQ(log.count("recording not saved: exists"), 1u);
  std::ifstream kept(docs.path / "kept.wav");
  // The refused save left the old content as it was.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

TEST_F(RecordingCommands, CancelKeepsTheRecording) {
  recording = samples({{1}});
  // No answer was scripted, and the fake dialog then reports a cancel.
  EXPECT_EQ(w.call("main", "save_recording"), ok(R"({"outcome":"cancelled"})"));
  EXPECT_EQ(engine.seen(), kNothingTaken);  // no RecordingSaved: the engine keeps it
}

TEST_F(RecordingCommands, OneSaveAtATimeAndNoDiscardMeanwhile) {
  recording = samples({{1}});
  // Holds the first save inside its dialog; the loop below waits until it is there, or the second
  // call could come first.
  w.world.desktop->fault("save_dialog", pd::Fault::hang());
  auto first = w.world.desktop->invoke("main", "save_recording", "{}");
  while (w.world.desktop->count_calls("save_dialog") == 0) std::this_thread::yield();
  EXPECT_EQ(w.world.desktop->invoke("main", "save_recording", "{}").get().json,
            R"("recording_busy")");
  // A discard is refused as well, since the recording is in use by the open save.
  EXPECT_EQ(w.world.desktop->invoke("main", "discard_recording", "{}").get().json,
            R"("recording_busy")");
  w.world.desktop->release_hangs();
  EXPECT_EQ(first.get().json, R"({"outcome":"cancelled"})");
  // Lets the first save finish its clean-up after answering, so that the discard does not still
  // find it busy.
  w.world.idle();
  EXPECT_EQ(w.call("main", "discard_recording"), ok("null"));
  EXPECT_EQ(engine.seen().back(), "DiscardRecording");
}

TEST_F(RecordingCommands, ASaveThatThrowsIsFinishedAndTheNextOneRuns) {
  recording = samples({{1}});
  SaveInputs inputs;
  // Stands in for the dialog and throws after the recording was taken, the point where the flags
  // are already set.
  inputs.choose = [](const pd::SaveDialog&) -> pd::Result<std::optional<fs::path>> {
    throw std::runtime_error("dialog broke");
  };
  // The exception reaches the caller, yet the engine is still told that saving ended and the flag
  // is cleared.
  EXPECT_THROW(save_recording_blocking_body(w.world.h(), *w.shell, inputs), std::runtime_error);
  EXPECT_EQ(engine.seen(), kNothingTaken);
  EXPECT_FALSE(w.shell->recording_save->saving.load());
  // Through the command, an abnormal end of the work answers "internal".
  std::promise<testing::Reply> answered;
  // The work ends by the exception without using its CallAnswer, so the answer has to come from
  // the wrapper around it.
  run_on_blocking_pool(
      w.world.h(),
      CallAnswer(shell::Responder([&](bool ok, std::string json) {
                   answered.set_value({ok, std::move(json)});
                 }),
                 CommandId::save_recording),
      [&](CallAnswer&) { (void)save_recording_blocking_body(w.world.h(), *w.shell, inputs); });
  // get() waits for the pool thread, so the flag is read only after the command was answered.
  EXPECT_EQ(answered.get_future().get(), code("internal"));
  EXPECT_FALSE(w.shell->recording_save->saving.load());
  engine.seen();
  w.world.desktop->script_save_answer(docs.path / "after.wav");
  EXPECT_EQ(w.call("main", "save_recording"), ok(R"({"outcome":"saved","fileName":"after.wav"})"));
}

TEST_F(RecordingCommands, AnEngineThatDropsItsReplyEndsTheSaveWithTheFlagCleared) {
  recording = samples({{1}});
  // The reply channel closes with nothing in it; the save must take that as a stopped engine and
  // not wait on.
  drop_reply = true;
  EXPECT_EQ(w.call("main", "save_recording"), code("engine_stopped"));
  EXPECT_EQ(engine.seen(), kNothingTaken);
  EXPECT_FALSE(w.shell->recording_save->saving.load());
  EXPECT_TRUE(w.world.desktop->save_dialogs().empty());
}

TEST(RecordingEngineGone, SavesAndDiscardsAnswerEngineStoppedAndNeverBusy) {
  testing::CommandWorld w;
  w.stop_engine();
  // Run twice because a flag left set by the first save would make the second answer
  // recording_busy.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(w.call("main", "save_recording"), code("engine_stopped"));
    EXPECT_FALSE(w.shell->recording_save->saving.load());
  }
  EXPECT_EQ(w.call("main", "discard_recording"), code("engine_stopped"));
  EXPECT_TRUE(w.world.desktop->save_dialogs().empty());
}

TEST_F(RecordingCommands, OpenFolderShowsTheSavedFileElseTheRememberedFolder) {
  // Nothing saved and no folder remembered, so there is nothing to show.
  EXPECT_EQ(w.call("main", "open_recording_folder"), code("folder_unavailable"));
  core::EngineSnapshot s;
  s.settings.recording_folder = docs.path.string();
  w.snapshot->replace(core::EngineSnapshot(s));
  EXPECT_EQ(w.call("main", "open_recording_folder"), ok("null"));
  std::ofstream(docs.path / "a.wav") << "x";
  // The saved file takes precedence over the remembered folder as long as it exists.
  w.shell->recording_save->last_saved.set(docs.path / "a.wav");
  EXPECT_EQ(w.call("main", "open_recording_folder"), ok("null"));
  fs::remove(docs.path / "a.wav");  // deleted: the folder again
  EXPECT_EQ(w.call("main", "open_recording_folder"), ok("null"));
  const auto opened = w.world.desktop->opened();
  // Four calls but three openings: the first had nothing to open.
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], "path " + docs.path.string());
  EXPECT_NE(opened[1].find((docs.path / "a.wav").string()), std::string::npos);
  EXPECT_EQ(opened[2], "path " + docs.path.string());

  quorel::testing::CapturedLog log;
  // The folder is there, but opening it fails once; the user gets the same code as for a missing
  // one.
  w.world.desktop->fault("open_path", pd::Fault::once());
  EXPECT_EQ(w.call("main", "open_recording_folder"), code("folder_unavailable"));
  EXPECT_EQ(log.count("recording folder not opened"), 1u);
}

TEST(RecordingNames, WavExtensionAndProposal) {
  struct Row {
    const char* chosen;
    const char* path;
    bool replace;
  };
  // The extension is compared without regard to case, and `replace` is true only when the chosen
  // name is kept as it is. "/d/.wav" counts as a name without extension, so it becomes
  // "/d/.wav.wav".
  for (const Row& r : std::vector<Row>{{"/d/take.wav", "/d/take.wav", true},
                                       {"/d/take.WaV", "/d/take.WaV", true},
                                       {"/d/take", "/d/take.wav", false},
                                       {"/d/take.mp3", "/d/take.mp3.wav", false},
                                       {"/d/.wav", "/d/.wav.wav", false},
                                       {"/d/..", "/d/...wav", false}}) {
    SCOPED_TRACE(r.chosen);
    EXPECT_EQ(ensure_wav_extension(r.chosen), (WavTarget{r.path, r.replace}));
  }
  // Hour and minute are padded to two digits: 9 and 5 give 09h05.
  EXPECT_EQ(proposed_recording_name(25, 12, 9, 5), "Quorel 25-12 09h05.wav");
}

}  // namespace
}  // namespace quorel::desktop
