// The desktop shell's parts that need no display: accelerator translation and the placement file.
#include <fstream>

#include <gtest/gtest.h>

#include "core/backends/gtk/gtk_hotkeys.hpp"
#include "core/backends/gtk/gtk_placement.hpp"

namespace {

using ferrow_core::platform::gtk::keybinder_accelerator;
using ferrow_core::platform::gtk::Placement;
using ferrow_core::platform::gtk::PlacementStore;

// Modifiers are read whatever their case and come out in angle brackets, a single letter comes out
// as a capital, and a named key takes the GTK spelling: Space becomes space, PageDown becomes
// Page_Down. Ctrl+Control+PageDown names one modifier twice and must give a single <Ctrl>.
TEST(KeybinderAccelerator, TranslatesTheShellSyntax) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+Shift+U", "<Ctrl><Shift>U"}, {"CommandOrControl+shift+k", "<Ctrl><Shift>K"},
      {"Alt+F4", "<Alt>F4"},                    {"Ctrl+Space", "<Ctrl>space"},
      {"Super+1", "<Super>1"},                  {"Ctrl+Control+PageDown", "<Ctrl>Page_Down"},
      {"F12", "F12"},
  };
  for (const auto& [input, expected] : cases) {
    const auto translated = keybinder_accelerator(input);
    // A refused input has no value to read, so the test stops here, with the translator's own
    // error, before the dereference below.
    ASSERT_TRUE(translated) << input << ": " << translated.error();
    EXPECT_EQ(*translated, expected) << input;
  }
}

// Each input breaks one rule: nothing at all, no key after the modifier, an unknown modifier, an
// unknown key name, a function key out of range, two letters as one key.
TEST(KeybinderAccelerator, RefusesWhatItCannotName) {
  for (const std::string input : {"", "Ctrl+", "Hyper+U", "Ctrl+Shift+Banana", "Ctrl+F25", "Ctrl+UU"}) {
    EXPECT_FALSE(keybinder_accelerator(input)) << input;
  }
}

class PlacementFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folder.
    folder_ = std::filesystem::temp_directory_path() / ("placement-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that ended before TearDown may have left a folder of the same name.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path file() const { return folder_ / "window-state.json"; }

  std::filesystem::path folder_;
};

// The first store is gone before the second one opens the file, so the values read back can only
// have come from disk.
TEST_F(PlacementFile, KeepsSizeAndPositionPerWindowAcrossReads) {
  {
    PlacementStore store(file());
    store.put("main", Placement{900, 600, 150, 120});
    store.put("upnext", Placement{340, 250, std::nullopt, std::nullopt});
  }
  PlacementStore again(file());
  const auto main = again.get("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 900);
  EXPECT_EQ(main->height, 600);
  EXPECT_EQ(main->x, 150);
  EXPECT_EQ(main->y, 120);
  const auto widget = again.get("upnext");
  ASSERT_TRUE(widget);
  EXPECT_FALSE(widget->x);
  EXPECT_FALSE(again.get("other"));
}

TEST_F(PlacementFile, IgnoresDamagedEntriesAndDamagedFiles) {
  // The stream is a temporary, closed at the end of the statement, so the whole text is on disk
  // before the store reads it.
  std::ofstream(file()) << R"({"main": {"width": -5, "height": 600}, "upnext": {"width": 340, "height": 250, "x": 3},
                              "wide": {"width": 99999999, "height": 10}, "ok": {"width": 10, "height": 20, "x": 1, "y": 2}})";
  PlacementStore store(file());
  EXPECT_FALSE(store.get("main"));
  EXPECT_FALSE(store.get("wide"));
  ASSERT_TRUE(store.get("upnext"));
  EXPECT_FALSE(store.get("upnext")->x) << "a position needs both coordinates";
  ASSERT_TRUE(store.get("ok"));

  std::ofstream(file()) << "{not json";
  PlacementStore broken(file());
  EXPECT_FALSE(broken.get("ok"));
}

// The folder must not be created as a side effect, yet the same store still answers with what was
// put into it.
TEST_F(PlacementFile, WritesNothingWhereTheDataFolderIsMissing) {
  const auto missing = folder_ / "not-created" / "window-state.json";
  PlacementStore store(missing);
  store.put("main", Placement{900, 600, 1, 2});
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  ASSERT_TRUE(store.get("main"));
}

}  // namespace
