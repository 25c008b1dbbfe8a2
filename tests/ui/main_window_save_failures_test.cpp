// The main window's own saves (options changed from the window, the volume
// keys among them) on a settings file that cannot be replaced: the player is
// told once in a box naming the file and what was kept, and again only after
// a save has succeeded in between.
#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <filesystem>

#include "ui/main_window_fixture.h"
#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

namespace fs = std::filesystem;

TEST(MainWindowSaveFailures, AFailedOptionSaveIsToldOnceUntilASaveSucceeds) {
  test::MainWindowFixture f;
  ui::MainWindow& window = f.open();
  ASSERT_TRUE(f.wait_connected());
  const fs::path profiles = f.store->profiles_path();
  // A folder with something in it where the file should be: the rename of
  // every save fails, for root too.
  auto block = [&] {
    fs::remove_all(profiles);
    fs::create_directories(profiles / "inner");
  };
  block();
  f.boxes.add_answer(wxOK);
  window.modify_option_value("audio/music_volume", 30);
  ASSERT_TRUE(test::pump_until([&] { return f.boxes.calls().size() == 1; }));
  const ui::MessageBoxCall& told = f.boxes.calls()[0];
  EXPECT_EQ(told.caption, "Save Failed");
  EXPECT_EQ(told.style, wxOK | wxICON_ERROR);
  const std::string text = told.message.utf8_string();
  EXPECT_NE(text.find("Could not save " + profiles.string() + ":\n"), std::string::npos) << text;
  EXPECT_NE(text.find("The change applies until Tarvoss closes; the next start uses the settings saved before it."),
            std::string::npos)
      << text;
  EXPECT_EQ(window.client_options["audio"]["music_volume"], 30);

  // Key after key on the same broken file: no box each time.
  window.modify_option_value("audio/music_volume", 31);
  test::pump_events();
  EXPECT_EQ(f.boxes.calls().size(), 1u);

  // A save that succeeds, then a new failure: told again.
  fs::remove_all(profiles);
  window.modify_option_value("audio/music_volume", 32);
  EXPECT_EQ(f.profiles_file()["server_options"][f.server_id]["audio"]["music_volume"], 32);
  block();
  f.boxes.add_answer(wxOK);
  window.modify_option_value("audio/music_volume", 33);
  ASSERT_TRUE(test::pump_until([&] { return f.boxes.calls().size() == 2; }));
  EXPECT_EQ(f.boxes.calls()[1].caption, "Save Failed");
}

}  // namespace
}  // namespace tarvoss
