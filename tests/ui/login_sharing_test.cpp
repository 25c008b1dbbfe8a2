// The login dialog's Import and Export entries, and a whole round trip driven
// by key presses: export from one home, import into an empty one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>

#include <deque>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/config/config_schemas.h"
#include "core/config/credential_store.h"
#include "core/sharing/export_file.h"
#include "ui/config_sharing.h"
#include "ui/login_dialog.h"
#include "ui/login_test_support.h"
#include "ui/modal_test_support.h"
#include "ui/sharing_test_support.h"

namespace tarvoss {
namespace {

using ui::ConfigSharingDialog;
using ui::LoginDialog;
using Texts = std::vector<wxString>;
namespace fs = std::filesystem;

// The style is compared as a whole in the tests below, so a question box that gains or loses a
// flag fails them.
const long kQuestion = wxYES_NO | wxICON_QUESTION;

// Runs the test in a fresh working directory, where the login dialog looks
// for an export file.
class InWorkingDir {
 public:
  // The working directory belongs to the whole process, so tests that use this class must not run
  // side by side in threads. old_ is read before the switch, which is what the destructor returns
  // to.
  InWorkingDir() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
  // This body runs before the members are destroyed, so the process has already left the temporary
  // folder when dir_ goes away.
  ~InWorkingDir() { fs::current_path(old_); }
  fs::path operator/(const std::string& name) const { return dir_.path() / name; }

 private:
  test::TempDir dir_;
  fs::path old_;
};

using test::server_doc;

// The 0 is the export's timestamp. With TZ set to UTC the dialogs show it as January 01, 1970 at
// 12:00 AM, which keeps the expected texts fixed.
void write_export(const fs::path& path, const std::string& description, std::vector<json> servers) {
  sharing::write_export_file(path, sharing::build_export_document(description, 0, std::move(servers)));
}

// The event is handled before this returns, including the scripted message boxes and the sharing
// dialog, so a test can check results on the next line.
void send_menu(LoginDialog& dialog, int id) {
  wxCommandEvent menu(wxEVT_MENU, id);
  dialog.ProcessWindowEvent(menu);
}

// A login dialog whose file chooser and sharing dialog the test scripts;
// open() builds it once the store holds what the test needs.
struct LoginRun {
  // Declared before login so that the store outlives the dialog built on it.
  test::TestStore data;
  std::unique_ptr<LoginDialog> login;
  // Answers for the file chooser, taken from the front. An entry of nullopt stands for a cancelled
  // chooser.
  std::deque<std::optional<wxString>> paths;
  int chooser_calls = 0;
  std::vector<wxString> sharing_titles;
  // Cancels unless a test replaces it. It is looked up at each call, so a test may set it after
  // open().
  std::function<int(ConfigSharingDialog&)> sharing_step = [](ConfigSharingDialog&) { return wxID_CANCEL; };
  LoginDialog& open() {
    login = std::make_unique<LoginDialog>(nullptr, data.store);
    LoginDialog& dialog = *login;
    // Both callbacks capture this, so a LoginRun must stay where it is once open() has run.
    dialog.set_import_path_chooser([this](wxWindow*) {
      ++chooser_calls;
      // A used-up script acts like a cancelled chooser, and the call is still counted, so an
      // unexpected chooser shows up in chooser_calls.
      if (paths.empty()) return std::optional<wxString>();
      auto next = paths.front();
      paths.pop_front();
      return next;
    });
    dialog.set_modal_runner([this](wxDialog& inner) {
      // The cast to a reference throws if the login dialog runs some other dialog, so a wrong one
      // cannot pass unnoticed.
      auto& sharing = dynamic_cast<ConfigSharingDialog&>(inner);
      sharing_titles.push_back(sharing.GetTitle());
      return sharing_step(sharing);
    });
    return dialog;
  }
};

TEST(LoginSharing, ExportFileInTheWorkingDirectoryIsOfferedFirst) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  InWorkingDir cwd;
  LoginRun run;
  run.data.store->add_server("Alpha", "alpha.org", 8000);
  write_export(cwd / sharing::kExportFileName, "Trip", {server_doc("Delta", "delta.org", 8000, {{"x", "y"}})});
  LoginDialog& dialog = run.open();
  // The answers are given out in order: Yes to the found file, Yes to a second question, and OK to
  // the result message. The script must exist before the menu event, because the whole import runs
  // inside that call.
  test::MessageBoxScript boxes({wxYES, wxYES, wxOK});
  run.sharing_step = [](ConfigSharingDialog& d) {
    return test::run_modal(d, [&] {
      EXPECT_TRUE(d.is_import());
      // Row 0 is Delta, from the file. The Alpha server in the store does not take up a row ahead
      // of it.
      test::check_row(d.servers_list(), 0);
      test::toggle(d.accounts_box());
      d.execute_import();
    });
  };
  send_menu(dialog, LoginDialog::kImportProfilesId);
  // Guards only the first index here. The full count is asserted further down, so a wrong first
  // message is still reported when later boxes are missing.
  ASSERT_GE(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].message,
            "Found export file in current directory.\n\nDescription: Trip\nDate: January 01, 1970 at 12:00 AM\n\n"
            "Would you like to load this file?");
  EXPECT_EQ(boxes.calls()[0].caption, "Import Server Profiles");
  EXPECT_EQ(boxes.calls()[0].style, kQuestion);
  // Accepting the found file skips the chooser altogether.
  EXPECT_EQ(run.chooser_calls, 0);
  ASSERT_EQ(boxes.calls().size(), 3u);
  EXPECT_EQ(boxes.calls()[2].message, "Imported 1 new server, 1 new account.");
  // The tree shows the import, first server's first account selected.
  EXPECT_EQ(dialog.server_texts(), (Texts{"Alpha", "Delta"}));
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LoginSharing, ChoosingAFileRefusesBadOnesAndAsksToConfirm) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  InWorkingDir cwd;
  LoginRun run;
  test::write_file(cwd / sharing::kExportFileName, "{ not an export");  // skipped without a word
  // This parses as JSON and is still refused, so the check covers the content of the document and
  // not just its syntax.
  test::write_file(cwd / "bad.json", R"({"description": "d", "timestamp": 0, "servers": []})");
  write_export(cwd / "good.json", "Good one", {server_doc("Delta", "delta.org")});
  // Each refusal or No brings the chooser back, and only the cancel ends the round: bad.json is
  // refused, good.json is declined, nullopt stops. That makes three chooser calls but only two
  // message boxes.
  run.paths = {wxString((cwd / "bad.json").string()), wxString((cwd / "good.json").string()), std::nullopt};
  LoginDialog& dialog = run.open();
  test::MessageBoxScript boxes({wxOK, wxNO});
  send_menu(dialog, LoginDialog::kImportProfilesId);
  EXPECT_EQ(run.chooser_calls, 3);
  ASSERT_EQ(boxes.calls().size(), 2u);
  EXPECT_EQ(boxes.calls()[0].message, "The selected file is not a valid export file.");
  EXPECT_EQ(boxes.calls()[0].caption, "Invalid File");
  EXPECT_EQ(boxes.calls()[0].style, wxOK | wxICON_ERROR);
  EXPECT_EQ(boxes.calls()[1].message,
            "Description: Good one\nDate: January 01, 1970 at 12:00 AM\n\nWould you like to import this file?");
  EXPECT_EQ(boxes.calls()[1].caption, "Confirm Import File");
  EXPECT_EQ(boxes.calls()[1].style, kQuestion);
  EXPECT_TRUE(run.sharing_titles.empty());
  // Refused and declined files leave no trace in the settings.
  EXPECT_FALSE(fs::exists(run.data.store->identities_path()));
  EXPECT_FALSE(fs::exists(run.data.store->profiles_path()));
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LoginSharing, NothingToImportAndCancelledImportsLeaveTheTree) {
  InWorkingDir cwd;
  LoginRun run;
  run.data.store->add_server("Alpha", "alpha.org", 8000);
  LoginDialog& dialog = run.open();
  // The files are written after the dialog was built, so the lookup has to happen when the menu
  // entry is chosen. The host differs from the stored one only in letter case and must count as
  // the same server.
  write_export(cwd / sharing::kExportFileName, "Same", {server_doc("Alpha", "ALPHA.org")});
  write_export(cwd / "new.json", "New", {server_doc("Delta", "delta.org")});
  // Two imports share this script. The first takes Yes to load the found file and OK to the
  // notice; the second takes No to the found file and Yes to confirm new.json.
  test::MessageBoxScript boxes({wxYES, wxOK, wxNO, wxYES});
  send_menu(dialog, LoginDialog::kImportProfilesId);
  ASSERT_EQ(boxes.calls().size(), 2u);
  EXPECT_EQ(boxes.calls()[1].message,
            "There is no data to import. All servers in this file either already exist with no changes, or the file "
            "contains no servers.");
  EXPECT_EQ(boxes.calls()[1].caption, "Nothing to Import");
  EXPECT_EQ(boxes.calls()[1].style, wxOK | wxICON_INFORMATION);
  EXPECT_TRUE(run.sharing_titles.empty());

  run.paths = {wxString((cwd / "new.json").string())};
  send_menu(dialog, LoginDialog::kImportProfilesId);  // No to the found file, then new.json
  // The sharing dialog did open this time, and the default step cancelled it, so neither the tree
  // nor the store may have gained Delta.
  EXPECT_EQ(run.sharing_titles, (std::vector<wxString>{"Import Server Profiles"}));
  EXPECT_EQ(dialog.server_texts(), (Texts{"Alpha"}));
  EXPECT_EQ(run.data.store->get_all_servers().size(), 1u);

  send_menu(dialog, LoginDialog::kExportProfilesId);
  EXPECT_EQ(run.sharing_titles.back(), "Export Server Profiles");
}

// ---- the round trip, by key presses --------------------------------------------

// Presses Tab until `target` has the focus.
bool tab_to(wxWindow* target) {
  // Looks before each Tab, so a target that already has the focus gets no key. The limit of 12
  // keeps an unreachable target from looping for ever, and the check after the loop covers the
  // last Tab.
  for (int i = 0; i < 12; ++i) {
    if (test::focus_lands_on(target, std::chrono::milliseconds(300))) return true;
    test::press_key(wxWindow::FindFocus() ? wxWindow::FindFocus() : target, GDK_KEY_Tab);
  }
  return test::focus_lands_on(target, std::chrono::seconds(1));
}

void press_on(wxWindow* window, guint key) { test::press_key(window, key); }

// In the focused server list: check the row under the cursor and tick every
// enabled box of the panel, all with the keyboard.
void check_server_and_parts(ConfigSharingDialog& d, int row) {
  ASSERT_TRUE(tab_to(d.servers_list()));
  // A single Down moves one row, so this serves row 0, or row 1 right after row 0 was handled.
  if (row > 0) {
    press_on(d.servers_list(), GDK_KEY_Down);
    // Waits for the cursor to arrive, since a space sent too early would tick the previous row.
    ASSERT_TRUE(test::pump_until([&] { return d.servers_list()->GetSelection() == row; }));
  }
  press_on(d.servers_list(), GDK_KEY_space);
  ASSERT_TRUE(test::pump_until([&] { return d.servers_list()->IsChecked(static_cast<unsigned>(row)); }));
  // Space toggles, so both boxes must start unticked for each server. A box already ticked would
  // be cleared and the wait below would fail.
  for (wxCheckBox* box : {d.accounts_box(), d.options_box()}) {
    ASSERT_TRUE(tab_to(box));
    press_on(box, GDK_KEY_space);
    ASSERT_TRUE(test::pump_until([&] { return box->GetValue(); }));
  }
}

void start_with_keys(ConfigSharingDialog& d) {
  ASSERT_TRUE(tab_to(d.start_button()));
  press_on(d.start_button(), GDK_KEY_Return);
  // Pumps events until the dialog has closed itself. The outcome is not asserted here; the callers
  // check the messages that follow.
  test::pump_until([&] { return !d.IsModal(); });
}

TEST(LoginSharing, RoundTripByKeyboardThroughTheSecretService) {
  InWorkingDir cwd;
  test::TempDir homes;
  // Both homes use this one store, so the imported passwords land beside the first home's.
  auto secrets = std::make_shared<config::SecretServiceStore>();
  const fs::path export_path = cwd / sharing::kExportFileName;

  // First home: two servers with accounts and their own option profiles.
  auto first = std::make_shared<config::ConfigManager>(homes.path() / "one" / ".tarvoss", secrets);
  const std::string alpha = first->add_server("Alpha", "alpha.org", 8000, "alpha notes");
  first->add_account(alpha, "bob", "pw-bob-1");
  first->add_account(alpha, "carol", "pw-carol-1");
  const std::string beta = first->add_server("Beta", "beta.org", 9000);
  first->add_account(beta, "dave", "pw-dave-1");
  (*first->get_server_by_id(alpha))["options_profile"]["audio"]["music_volume"] = 64;
  (*first->get_server_by_id(beta))["options_profile"]["interface"]["play_typing_sounds"] = false;
  // The two option values were written straight into the server documents, so they need an
  // explicit save.
  first->save_identities();
  {
    LoginDialog login(nullptr, first);
    login.set_modal_runner([&](wxDialog& inner) {
      auto& d = dynamic_cast<ConfigSharingDialog&>(inner);
      d.set_text_asker([](wxWindow*, const wxString&, const wxString&, const wxString&) {
        return std::optional<wxString>("Trip");
      });
      // The path is the one the second home's login dialog looks at, which joins the two halves of
      // the test.
      d.set_save_path_chooser([&](wxWindow*) { return std::optional<wxString>(export_path.string()); });
      return test::run_modal(d, [&] {
        test::present(&d);
        ASSERT_TRUE(test::focus_lands_on(d.types_list()));
        check_server_and_parts(d, 0);
        check_server_and_parts(d, 1);
        start_with_keys(d);
      });
    });
    test::MessageBoxScript boxes({wxYES, wxOK});
    send_menu(login, LoginDialog::kExportProfilesId);
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[1].message, "Successfully exported 2 servers.");
  }
  struct stat st {};
  ASSERT_EQ(::stat(export_path.c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read or write the export.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Second home, empty: the file in the working directory is offered.
  const fs::path second_dir = homes.path() / "two" / ".tarvoss";
  auto second = std::make_shared<config::ConfigManager>(second_dir, secrets);
  {
    LoginDialog login(nullptr, second);
    login.set_import_path_chooser([](wxWindow*) {
      ADD_FAILURE() << "the file in the working directory was not offered";
      return std::optional<wxString>();
    });
    login.set_modal_runner([&](wxDialog& inner) {
      auto& d = dynamic_cast<ConfigSharingDialog&>(inner);
      return test::run_modal(d, [&] {
        test::present(&d);
        ASSERT_TRUE(test::focus_lands_on(d.filter()));
        check_server_and_parts(d, 0);
        check_server_and_parts(d, 1);
        start_with_keys(d);
      });
    });
    test::MessageBoxScript boxes({wxYES, wxYES, wxYES, wxOK});
    send_menu(login, LoginDialog::kImportProfilesId);
    ASSERT_EQ(boxes.calls().size(), 4u);
    EXPECT_EQ(boxes.calls()[3].message, "Imported 2 new servers, 3 new accounts.");
    EXPECT_EQ(login.server_texts(), (Texts{"Alpha", "Beta"}));
  }

  // What the next start of the second home reads.
  auto reread = std::make_shared<config::ConfigManager>(second_dir, std::make_shared<config::SecretServiceStore>());
  LoginDialog login(nullptr, reread);
  EXPECT_EQ(login.server_texts(), (Texts{"Alpha", "Beta"}));
  // A new store object has to fetch the passwords from the service, so nothing remembered by the
  // earlier one can satisfy the checks.
  config::SecretServiceStore fresh;
  std::vector<std::string> passwords;
  for (const auto& [id, server] : reread->get_all_servers().items()) {
    // Servers are matched to their originals by name, so the test does not depend on the import
    // keeping their ids.
    const std::string original = server["name"] == "Alpha" ? alpha : beta;
    EXPECT_EQ(server["options_profile"], (*first->get_server_by_id(original))["options_profile"]);
    EXPECT_EQ(server["port"], (*first->get_server_by_id(original))["port"]);
    for (const auto& [account_id, account] : server["accounts"].items()) {
      const auto secret = fresh.read_secret(id, account_id, "password");
      ASSERT_TRUE(secret);
      passwords.push_back(*secret);
    }
  }
  // The passwords were gathered in iteration order, so this also expects Alpha's two accounts
  // ahead of Beta's one.
  EXPECT_EQ(passwords, (std::vector<std::string>{"pw-bob-1", "pw-carol-1", "pw-dave-1"}));
  EXPECT_EQ(login.account_texts(reread->get_all_servers().begin().key()), (Texts{"bob", "carol"}));
  EXPECT_FALSE(fresh.in_memory());
  // Every test password starts with "pw-", so one search per file shows whether any of them was
  // written to the second home's disk.
  for (const auto& entry : fs::recursive_directory_iterator(homes.path() / "two")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(test::read_file(entry.path()).find("pw-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace tarvoss
