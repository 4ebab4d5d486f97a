/*
 * Checks that window places survive the trip to JSON text and back, and that input the reader
 * refuses yields empty places, not an error. The table feeds text straight to read_window_places,
 * while the disk tests go through save_window_places and load_window_places on one file in a
 * scratch folder. Loading is all or nothing, so one bad place discards the good one beside it.
 * Saving, in contrast, reports a failure to its caller.
 */
#include "quorel/store/window_places.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quorel/store/failing_files.hpp"
#include "store_test_support.hpp"

namespace quorel::store {
namespace {

using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

constexpr std::string_view kMain =
    R"({"x": -32000, "y": 10, "width": 800, "height": 600, "scale": 1.5})";
constexpr std::string_view kBubble = R"({"x": 5, "y": -7})";

const MainPlace kMainPlace{-32000, 10, 800, 600, 1.5};
const BubblePlace kBubblePlace{5, -7};

// Splices the pieces in as raw JSON without quoting, so a case can pass null, an array or a
// version written as 1.0.
std::string doc(std::string_view main, std::string_view bubble, std::string_view version = "1") {
  return "{\"version\": " + std::string(version) + ", \"main\": " + std::string(main) +
         ", \"bubble\": " + std::string(bubble) + "}";
}

TEST(WindowPlacesRead, Table) {
  const WindowPlaces both{kMainPlace, kBubblePlace};
  const WindowPlaces none{};
  // A place may be an object or an array in the order x, y, width, height, scale; a null or
  // missing one is simply absent. The version must be written as 1, so 1.0 is refused. Repeated
  // keys are refused even when the second value is null, and so is an x of 3000000000, which is
  // above the signed 32-bit maximum of 2147483647.
  const std::pair<std::string, WindowPlaces> cases[] = {
      {doc(kMain, kBubble), both},
      {doc("null", kBubble), {std::nullopt, kBubblePlace}},
      {doc(kMain, "null"), {kMainPlace, std::nullopt}},
      {R"({"version": 1})", none},
      {R"({"version": 1, "bubble": [5, -7], "main": [-32000, 10, 800, 600, 1.5]})", both},
      // Keys it does not know, at the top and inside a place, are ignored.
      {R"({"version": 1, "theme": {"a": [1]}, "bubble": {"x": 5, "y": -7, "z": 1}})",
       {std::nullopt, kBubblePlace}},
      {R"({"version": 1, "main": {"x": 1, "y": 2, "width": 3, "height": 4, "scale": 2}})",
       {MainPlace{1, 2, 3, 4, 2.0}, std::nullopt}},
      // Any bad part gives no places at all, the good part included.
      {doc(R"({"x": 0, "y": 0, "width": 100.5, "height": 600, "scale": 1})", kBubble), none},
      {doc(R"({"x": 0, "y": 0, "width": -5, "height": 600, "scale": 1})", kBubble), none},
      {doc(R"({"x": 0, "y": 0, "width": 800, "height": 600})", kBubble), none},
      {doc(R"({"x": 0, "y": 0, "width": 800, "height": 600, "scale": null})", kBubble), none},
      {doc(R"({"x": 3000000000, "y": 0, "width": 800, "height": 600, "scale": 1})", kBubble), none},
      {doc(kMain, R"({"x": 1, "x": 2, "y": 3})"), none},
      {doc(kMain, R"([1, 2, 3])"), none},
      {doc(kMain, R"("here")"), none},
      {doc(kMain, kBubble, "2"), none},
      {doc(kMain, kBubble, "1.0"), none},
      {doc(kMain, kBubble, "-1"), none},
      {doc(kMain, kBubble) + " x", none},
      {R"({"version": 1, "version": 1, "bubble": {"x": 5, "y": -7}})", none},
      {R"({"version": 1, "bubble": {"x": 5, "y": -7}, "bubble": null})", none},
      {R"({"main": null, "bubble": {"x": 5, "y": -7}})", none},
      {"[1, null, null]", none},
      {"", none},
  };
  for (const auto& [text, places] : cases) EXPECT_EQ(read_window_places(text), places) << text;
  // Trailing whitespace is accepted, unlike the trailing x in the table.
  EXPECT_EQ(read_window_places(doc(kMain, kBubble) + "\n  \r\t"), both);
}

class WindowPlacesOnDisk : public testing::ScratchFolder {
 protected:
  fs::path file() const { return windows_file_path(dir_); }
};

TEST_F(WindowPlacesOnDisk, SavedFormAndRoundTrip) {
  EXPECT_EQ(file(), dir_ / "windows.json");
  ASSERT_TRUE(save_window_places(file(), {}));
  EXPECT_EQ(read_bytes(file()), "{\n  \"version\": 1,\n  \"main\": null,\n  \"bubble\": null\n}\n");
  EXPECT_TRUE(load_window_places(file()).empty());

  const WindowPlaces places{MainPlace{-1920, -5, 1024, 768, 1.25}, kBubblePlace};
  ASSERT_TRUE(save_window_places(file(), places));
  EXPECT_EQ(read_bytes(file()),
            "{\n  \"version\": 1,\n  \"main\": {\n    \"x\": -1920,\n    \"y\": -5,\n"
            "    \"width\": 1024,\n    \"height\": 768,\n    \"scale\": 1.25\n  },\n"
            "  \"bubble\": {\n    \"x\": 5,\n    \"y\": -7\n  }\n}\n");
  EXPECT_EQ(load_window_places(file()), places);
}

TEST_F(WindowPlacesOnDisk, AScaleThatIsNotANumberReadsBackAsNoPlaces) {
  const WindowPlaces places{MainPlace{0, 0, 1, 1, std::numeric_limits<double>::infinity()},
                            kBubblePlace};
  // Saving an infinite scale succeeds but writes null for it. The reader refuses a null scale, so
  // the valid bubble is lost with it.
  ASSERT_TRUE(save_window_places(file(), places));
  EXPECT_NE(read_bytes(file()).find("\"scale\": null"), std::string::npos);
  EXPECT_TRUE(load_window_places(file()).empty());
}

TEST_F(WindowPlacesOnDisk, ABadFileIsLeftForTheNextSave) {
  write_bytes(file(), "{\"version\": 2}");
  EXPECT_TRUE(load_window_places(file()).empty());
  // A single name shows that loading neither renamed the bad file nor put a copy beside it.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"windows.json"});
  EXPECT_EQ(read_bytes(file()), "{\"version\": 2}");
  ASSERT_TRUE(save_window_places(file(), {std::nullopt, kBubblePlace}));
  // The outer parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(load_window_places(file()), (WindowPlaces{std::nullopt, kBubblePlace}));
}

TEST_F(WindowPlacesOnDisk, FailuresGiveNoPlacesOrSettingsUnavailable) {
  EXPECT_TRUE(load_window_places(file()).empty());  // missing
  // Saved first, so that the empty result below comes from the refused open and not from a missing
  // file.
  ASSERT_TRUE(save_window_places(file(), {std::nullopt, kBubblePlace}));
  FailingFiles files;
  files.fail(FileOp::OpenRead, std::make_error_code(std::errc::permission_denied));
  EXPECT_TRUE(load_window_places(file(), files).empty());
  files.fail(FileOp::Write, std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(save_window_places(file(), {}, files).error(), core::ErrorCode::SettingsUnavailable);
  // Read without the failing files: the bubble is still there, so the failed write left the
  // earlier content in place.
  EXPECT_EQ(load_window_places(file()), (WindowPlaces{std::nullopt, kBubblePlace}));
}

}  // namespace
}  // namespace quorel::store
