// What the player is told when settings cannot be read or written: an
// unusable identities.json, a keyring that does not answer, a failed save in
// an editor (which then keeps everything typed).
#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <filesystem>

#include "core/config/config_manager.h"
#include "core/config/credential_store.h"
#include "support/memory_only_secrets.h"
#include "support/temp_dir.h"
#include "ui/login_dialog.h"
#include "ui/modal_test_support.h"
#include "ui/server_manager.h"
#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

namespace fs = std::filesystem;
using test::pump_until;

// Pumps events before copying the record, so a box that a dialog has queued but not yet shown is
// counted too. The dialog argument is not read; it only makes the caller name a dialog that is
// still alive. The result is a copy, so later boxes do not change it.
std::vector<ui::MessageBoxCall> boxes_of(const ui::LoginDialog&, const test::MessageBoxScript& boxes) {
  test::pump_events();
  return boxes.calls();
}

TEST(SettingsProblems, AnUnusableIdentitiesFileIsToldOnceWithWhereItWent) {
  test::TempDir dir;
  // The port is a string that is not a number, so the file is valid JSON with one bad value, at
  // servers/K/port. The message has to name that path.
  test::write_file(dir / "identities.json", "{\"servers\": {\"K\": {\"port\": \"80a\"}}}");
  auto secrets = std::make_shared<config::MemoryCredentialStore>();
  // One answer is enough for the expected box. A second box would get wxCANCEL and still be
  // recorded, so the size checks would fail instead of the run hanging.
  test::MessageBoxScript boxes({wxOK});
  {
    ui::LoginDialog dialog(nullptr, std::make_shared<config::ConfigManager>(dir.path(), secrets));
    ASSERT_TRUE(pump_until([&] { return !boxes.calls().empty(); }));
    const auto calls = boxes_of(dialog, boxes);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, "Saved Servers Not Read");
    EXPECT_EQ(calls[0].style, wxOK | wxICON_WARNING);
    const std::string text = calls[0].message.utf8_string();
    EXPECT_NE(text.find((dir / "identities.json").string() + ":"), std::string::npos) << text;
    EXPECT_NE(text.find("servers/K/port"), std::string::npos) << text;
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir.path())) aside.push_back(e.path());
    // The folder began with identities.json alone, so a single entry means the file was moved, not
    // copied, and nothing new was written in its place.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(text.find("The file was moved to " + aside[0].string()), std::string::npos) << text;
    EXPECT_TRUE(dialog.server_texts().empty());
  }
  // The next login dialog has nothing more to say.
  ui::LoginDialog again(nullptr, std::make_shared<config::ConfigManager>(dir.path(), secrets));
  // The script still holds the first dialog's box, so a total of 1 means this dialog added none.
  EXPECT_EQ(boxes_of(again, boxes).size(), 1u);
}

TEST(SettingsProblems, SecretsKeptInMemoryOnlyAreToldOncePerRun) {
  test::TempDir dir;
  auto secrets = std::make_shared<test::MemoryOnlySecrets>();
  test::MessageBoxScript boxes({wxOK});
  {
    ui::LoginDialog dialog(nullptr, std::make_shared<config::ConfigManager>(dir.path(), secrets));
    ASSERT_TRUE(pump_until([&] { return !boxes.calls().empty(); }));
    const auto calls = boxes_of(dialog, boxes);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, "Passwords Not Stored");
    EXPECT_NE(calls[0].message.find("kept in memory only"), wxString::npos);
  }
  // A return to the login dialog makes a new store over the same keyring.
  ui::LoginDialog again(nullptr, std::make_shared<config::ConfigManager>(dir.path(), secrets));
  // Both managers share one secrets object, so the count stays at 1 only if the notice is not tied
  // to a single ConfigManager.
  EXPECT_EQ(boxes_of(again, boxes).size(), 1u);
}

TEST(SettingsProblems, AFailedSaveNamesTheFileAndTheEditorKeepsWhatWasTyped) {
  test::TempDir dir;
  // The settings folder cannot be made under a plain file: every save fails.
  test::write_file(dir / "blocked", "x");
  auto store = std::make_shared<config::ConfigManager>(dir / "blocked" / "settings",
                                                       std::make_shared<config::MemoryCredentialStore>());
  test::MessageBoxScript boxes({wxOK});
  ui::ServerEditorDialog editor(nullptr, store, std::nullopt);
  // The lambda works on the editor while it is modal. A failed ASSERT inside leaves only the
  // lambda, so the checks below still run.
  const int result = test::run_modal(editor, [&] {
    // ChangeValue sets the text without sending wxEVT_TEXT, unlike SetValue.
    editor.name_field()->ChangeValue("Home");
    editor.host_field()->ChangeValue("home.example");
    editor.notes_field()->ChangeValue("typed with care");
    test::click_button(&editor, wxID_OK);
    ASSERT_EQ(boxes.calls().size(), 1u);
    // Still modal means the failed save did not end the dialog.
    EXPECT_TRUE(editor.IsModal());
    EXPECT_EQ(editor.notes_field()->GetValue(), "typed with care");
    // Room again: saving once more stores the one server.
    fs::remove(dir / "blocked");
    test::click_button(&editor, wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  // Still one box in total, so the second save raised no error.
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].caption, "Save Failed");
  EXPECT_EQ(boxes.calls()[0].style, wxOK | wxICON_ERROR);
  const std::string text = boxes.calls()[0].message.utf8_string();
  EXPECT_NE(text.find("Could not save " + (dir / "blocked" / "settings" / "identities.json").string() + ":\n"),
            std::string::npos)
      << text;
  // Had the failed attempt left its server in the store, the retry would make this 2.
  EXPECT_EQ(store->get_all_servers().size(), 1u);
  // Reads the file itself, since the store's memory alone would not prove that the notes reached
  // the disk.
  EXPECT_NE(test::read_file(store->identities_path()).find("typed with care"), std::string::npos);
}

}  // namespace
}  // namespace tarvoss
