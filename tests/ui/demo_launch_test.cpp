#include "ui/demo_launch.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <optional>
#include <regex>
#include <string>

#include "core/config/config_manager.h"
#include "support/loopback_port.h"
#include "ui/login_dialog.h"
#include "ui/login_test_support.h"
#include "ui/modal_test_support.h"

namespace tarvoss {
namespace {

namespace fs = std::filesystem;
using ui::LoginDialog;

int port_of(const std::optional<std::string>& url) {
  std::smatch found;
  const std::string text = url.value_or("");
  return std::regex_match(text, found, std::regex(R"(ws://127\.0\.0\.1:(\d+))")) ? std::stoi(found[1]) : 0;
}

// What the login dialog's "Play the Demo" gives, with the starter pointed at
// the build's demo server (the installed client finds its own).
std::optional<ui::Credentials> play_demo_from(const std::shared_ptr<config::ConfigManager>& player_store,
                                              const fs::path& server, int& result) {
  LoginDialog dialog(nullptr, player_store);
  dialog.set_demo_starter([server](wxString& problem) { return ui::start_demo(problem, server); });
  result = test::run_modal(dialog, [&] {
    wxCommandEvent menu(wxEVT_MENU, LoginDialog::kPlayDemoId);
    dialog.ProcessWindowEvent(menu);
  });
  if (result != wxID_OK) return std::nullopt;
  return dialog.get_credentials();
}

TEST(PlayTheDemo, LogsInToItsOwnServerAndSavesNothingAmongThePlayers) {
  ui::stop_demo();
  test::TestStore player;  // a newcomer: nothing saved yet
  test::MessageBoxScript boxes;
  int result = 0;
  std::optional<ui::Credentials> demo = play_demo_from(player.store, TARVOSS_DEMO_SERVER, result);
  EXPECT_EQ(result, wxID_OK);
  EXPECT_TRUE(boxes.calls().empty());
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->username, "Player");
  EXPECT_FALSE(demo->password.value_or("").empty());
  const int port = port_of(demo->server_url);
  ASSERT_GT(port, 0) << demo->server_url.value_or("no URL");
  EXPECT_TRUE(test::loopback_port_accepts(port));

  // The demo's server and account live in a store of their own...
  ASSERT_TRUE(demo->config_manager);
  EXPECT_NE(demo->config_manager, player.store);
  const fs::path scratch = demo->config_manager->settings_dir();
  EXPECT_NE(scratch, player.dir.path());
  ASSERT_TRUE(demo->server_id && demo->account_id);
  EXPECT_NE(demo->config_manager->get_account_by_id(*demo->server_id, *demo->account_id), nullptr);
  // ...whose password never reaches a file...
  const std::string saved = test::read_file(scratch / "identities.json");
  EXPECT_EQ(saved.find("\"password\": \"" + *demo->password + "\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"password\": \"\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"Player\""), std::string::npos) << saved;
  // ...and nothing of it reaches the player's settings or keyring.
  EXPECT_FALSE(fs::exists(player.dir / "identities.json"));
  EXPECT_EQ(player.secrets->size(), 0u);
  EXPECT_TRUE(player.reopen()->get_all_servers().empty());

  // Playing it again (after a return to the login dialog) joins the same server.
  std::optional<ui::Credentials> again = play_demo_from(player.store, TARVOSS_DEMO_SERVER, result);
  ASSERT_TRUE(again);
  EXPECT_EQ(port_of(again->server_url), port);
  EXPECT_NE(again->config_manager->settings_dir(), scratch);

  // The scratch folders go with their stores; the server with the run.
  const fs::path second_scratch = again->config_manager->settings_dir();
  demo.reset();
  again.reset();
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_FALSE(fs::exists(second_scratch));
  EXPECT_TRUE(test::loopback_port_accepts(port));
  ui::stop_demo();
  EXPECT_FALSE(test::loopback_port_accepts(port));
}

TEST(PlayTheDemo, ADemoServerThatCannotStartIsToldAndTheDialogStaysOpen) {
  ui::stop_demo();
  struct Case {
    const char* program;
    const char* reason;
  };
  const Case cases[] = {
      {"/bin/false", "The demo server did not start: it ended with code 1."},
      {"/nonexistent/tarvoss-demo-server", "The demo server did not start: it ended with code 127."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    test::TestStore player;
    test::MessageBoxScript boxes({wxOK});
    int result = 0;
    EXPECT_FALSE(play_demo_from(player.store, c.program, result));
    EXPECT_EQ(result, test::kStillOpen);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].caption, "Play the Demo");
    EXPECT_EQ(boxes.calls()[0].message, wxString("The demo could not be started.\n") + c.reason);
    EXPECT_EQ(boxes.calls()[0].style, wxOK | wxICON_ERROR);
  }
}

}  // namespace
}  // namespace tarvoss
