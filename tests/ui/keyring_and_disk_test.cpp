// The login dialog when the keyring or the disk misbehaves: the real
// gnome-keyring on a private bus stopped, locked and started late, and a
// settings folder that is read-only or full (tests/support/with_broken_disk.sh
// runs those cases in a mount namespace of their own).
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <filesystem>

#include "core/config/config_manager.h"
#include "core/config/credential_store.h"
#include "support/private_keyring.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "ui/login_dialog.h"
#include "ui/login_test_support.h"
#include "ui/modal_test_support.h"
#include "ui/server_manager.h"
#include "ui/wx_test_support.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
// GLib's D-Bus layer keeps a few bytes (allocated inside libgio's dispatch,
// no frame of ours above them) each time the client reaches a keyring that
// was restarted. They are left out of the leak check around the restarts.
struct IgnoreLibraryLeaks {
  IgnoreLibraryLeaks() { __lsan_disable(); }
  ~IgnoreLibraryLeaks() { __lsan_enable(); }
};
#else
struct IgnoreLibraryLeaks {};
#endif

namespace tarvoss {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void press(wxButton* button) { test::click_button(button->GetParent(), button->GetId()); }

bool keyring_answers() {
  return test::wait_until(
      [] {
        config::SecretServiceStore probe(2s, 0ms);
        try {
          probe.read_secret("probe", "probe", config::kPasswordKind);
          return true;
        } catch (const config::SecretsUnavailable&) {
          return false;
        }
      },
      30s);
}

// A start while the keyring is stopped or locked: the player is told, the
// login does not go out with a password that was not read, and once the
// keyring answers (started late) the same Return logs in with it.
TEST(KeyringWindow, TheLoginWaitsForAPasswordTheKeyringCouldNotRead) {
  test::TempDir tmp;
  test::PrivateKeyring keyring(tmp / "keyring");
  // Before anything in this process reaches the Secret Service.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.bus_address().c_str(), 1);
  keyring.start(true);
  ASSERT_TRUE(keyring_answers());
  const fs::path dir = tmp / "settings";
  std::string sid, aid;
  {
    config::ConfigManager store(dir, std::make_shared<config::SecretServiceStore>(2s, 0ms));
    sid = store.add_server("Alpha", "alpha.example", 8000);
    aid = *store.add_account(sid, "ann", "pw-ann");
  }
  struct Case {
    const char* what;
    bool locked;
    const char* caption;
    const char* cause;
  };
  for (const Case& c : {Case{"stopped", false, "Passwords Not Stored", "did not answer"},
                        Case{"locked", true, "Keyring Locked", "is locked"}}) {
    SCOPED_TRACE(c.what);
    [[maybe_unused]] const IgnoreLibraryLeaks restarts;
    keyring.stop();
    if (c.locked) keyring.start(false);
    test::MessageBoxScript boxes({wxOK, wxOK});
    ui::LoginDialog dialog(nullptr, std::make_shared<config::ConfigManager>(
                                        dir, std::make_shared<config::SecretServiceStore>(1s, 0ms, 5s)));
    ASSERT_TRUE(test::pump_until([&] { return !boxes.calls().empty(); }));
    EXPECT_EQ(boxes.calls()[0].caption, c.caption) << boxes.calls()[0].message.utf8_string();
    const std::string told = boxes.calls()[0].message.utf8_string();
    EXPECT_NE(told.find("already in the keyring are not lost"), std::string::npos) << told;
    EXPECT_EQ(told.find("lost when Tarvoss closes") != std::string::npos, true) << told;
    const int result = test::run_modal(dialog, [&] {
      ASSERT_TRUE(dialog.select_node(sid, aid));
      test::click_button(&dialog, wxID_OK);
      ASSERT_EQ(boxes.calls().size(), 2u);
      EXPECT_EQ(boxes.calls()[1].caption, "Password Not Available");
      const std::string why = boxes.calls()[1].message.utf8_string();
      EXPECT_NE(why.find(c.cause), std::string::npos) << why;
      EXPECT_TRUE(dialog.IsModal());
      // The keyring is started (unlocked) while the dialog is open.
      keyring.start(true);
      ASSERT_TRUE(keyring_answers());
      test::click_button(&dialog, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(dialog.get_credentials().password, "pw-ann");
  }
}

// Saves on a read-only or full settings folder: each is told in a box that
// names the file and says what was kept, and the keyring keeps the
// passwords the file still needs.
TEST(BrokenDisk, EveryFailedSaveOfTheLoginDialogIsTold) {
  const char* kind = std::getenv("TARVOSS_TEST_DISK");
  if (!kind) GTEST_SKIP() << "runs under tests/support/with_broken_disk.sh (CTest: ui.save_failures.*)";
  const fs::path setup = fs::path(std::getenv("TARVOSS_TEST_SETUP_DIR")) / ".tarvoss";
  const fs::path broken = fs::path(std::getenv("TARVOSS_TEST_BROKEN_DIR")) / ".tarvoss";
  auto secrets = std::make_shared<config::MemoryCredentialStore>();
  std::string sid, ann, bob;
  {
    config::ConfigManager store(setup, secrets);
    sid = store.add_server("Alpha", "alpha.example", 8000);
    store.set_trusted_certificate(sid, json{{"fingerprint", std::string(64, 'A')}, {"host", "alpha.example"}});
    ann = *store.add_account(sid, "ann", "pw-ann");
    bob = *store.add_account(sid, "bob", "pw-bob");
  }
  if (std::string(kind) == "full") test::fill_up(broken);
  const std::string before = test::read_file(broken / "identities.json");

  struct Case {
    const char* what;
    std::vector<int> answers;
    std::function<void(ui::LoginDialog&)> act;
    const char* kept;
  };
  const Case cases[] = {
      {"delete server", {wxYES, wxOK},
       [&](ui::LoginDialog& d) {
         ASSERT_TRUE(d.select_node(sid));
         press(d.delete_button());
       },
       "The server is gone from this list until Tarvoss closes, but the file still holds it"},
      {"delete account", {wxYES, wxOK},
       [&](ui::LoginDialog& d) {
         ASSERT_TRUE(d.select_node(sid, bob));
         press(d.delete_button());
       },
       "The account is gone from this list until Tarvoss closes, but the file still holds it"},
      {"log in", {wxOK},
       [&](ui::LoginDialog& d) {
         ASSERT_TRUE(d.select_node(sid, ann));
         test::click_button(&d, wxID_OK);
       },
       "The login goes ahead, but the file still names the server and account you used before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MessageBoxScript boxes(c.answers);
    ui::LoginDialog dialog(nullptr, std::make_shared<config::ConfigManager>(broken, secrets));
    test::run_modal(dialog, [&] {
      c.act(dialog);
      ASSERT_TRUE(test::pump_until([&] { return boxes.calls().size() == c.answers.size(); }));
      if (dialog.IsModal()) test::click_button(&dialog, wxID_CANCEL);
    });
    ASSERT_EQ(boxes.calls().size(), c.answers.size());
    const ui::MessageBoxCall& told = boxes.calls().back();
    EXPECT_EQ(told.caption, "Save Failed");
    EXPECT_EQ(told.style, wxOK | wxICON_ERROR);
    const std::string text = told.message.utf8_string();
    EXPECT_NE(text.find("Could not save " + (broken / "identities.json").string() + ":\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(c.kept), std::string::npos) << text;
    // Nothing on disk changed, and every password the file needs is kept.
    EXPECT_EQ(test::read_file(broken / "identities.json"), before);
    EXPECT_EQ(secrets->read_secret(sid, ann, config::kPasswordKind), "pw-ann");
    EXPECT_EQ(secrets->read_secret(sid, bob, config::kPasswordKind), "pw-bob");
  }
  {
    SCOPED_TRACE("forget certificate");
    test::MessageBoxScript boxes({wxYES, wxOK});
    ui::TrustedCertificateDialog dialog(nullptr, std::make_shared<config::ConfigManager>(broken, secrets), sid);
    test::run_modal(dialog, [&] {
      press(dialog.forget_button());
      test::click_button(&dialog, wxID_CANCEL);
    });
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[1].caption, "Save Failed");
    const std::string text = boxes.calls()[1].message.utf8_string();
    EXPECT_NE(text.find("Could not save " + (broken / "identities.json").string()), std::string::npos) << text;
    EXPECT_NE(text.find("after a restart this server is pinned to it again"), std::string::npos) << text;
    EXPECT_EQ(test::read_file(broken / "identities.json"), before);
  }
}

}  // namespace
}  // namespace tarvoss
