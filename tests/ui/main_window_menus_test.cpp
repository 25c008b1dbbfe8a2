// Server menus in the real window: what a `menu` packet shows, how a resent
// menu keeps the player's place, and what activating a row sends back.
#include <gtest/gtest.h>

#include <chrono>

#include <wx/textctrl.h>

#include "ui/main_window_fixture.h"
#include "ui/menu_list.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;
using Played = test::RecordingSounds::Played;

// Rows whose ids are their texts; "name:sound" gives the row a sound.
json menu(const std::string& menu_id, const std::vector<std::string>& rows, json extra = json::object()) {
  json items = json::array();
  for (const auto& row : rows) {
    const auto colon = row.find(':');
    json item = {{"text", row.substr(0, colon)}, {"id", row.substr(0, colon)}};
    if (colon != std::string::npos) item["sound"] = row.substr(colon + 1);
    items.push_back(item);
  }
  json packet = {{"type", "menu"}, {"menu_id", menu_id}, {"items", items}};
  packet.update(extra);
  return packet;
}

std::vector<std::string> shown(const ui::MenuList& list) {
  std::vector<std::string> rows;
  for (unsigned i = 0; i < list.GetCount(); ++i) rows.push_back(list.GetString(i).utf8_string());
  return rows;
}

class MainWindowMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    w = &f.open();
    ASSERT_TRUE(f.wait_connected());
    test::focus_window(w->menu_list());
  }
  // Sends a menu and waits until the window has handled it.
  void show(const json& packet) {
    f.peer->send(packet);
    f.sync();
  }
  MainWindowFixture f;
  ui::MainWindow* w = nullptr;
};

// The window shows with its first menu in place (the screen reader then says
// its title and the focused row together), or without one once the wait is
// over.
TEST(MainWindowFirstShow, WaitsForTheFirstMenuOrUntilTheWaitIsOver) {
  for (const bool menu_arrives : {true, false}) {
    SCOPED_TRACE(menu_arrives ? "the menu arrives" : "no menu");
    MainWindowFixture::Setup setup;
    setup.show_with_first_menu = true;
    setup.timings.first_menu_wait_ms = menu_arrives ? 600000 : 50;
    MainWindowFixture f(setup);
    ui::MainWindow& w = f.open();
    ASSERT_TRUE(f.wait_connected());
    if (menu_arrives) {
      EXPECT_FALSE(w.IsShown());
      EXPECT_TRUE(w.waiting_for_first_menu());
      f.peer->send(menu("main", {"Play", "News"}));
      f.sync();
      EXPECT_TRUE(w.IsShown());
      EXPECT_EQ(w.menu_list()->GetSelection(), 0);
    } else {
      EXPECT_TRUE(pump_until([&] { return w.IsShown(); }));
    }
    EXPECT_FALSE(w.waiting_for_first_menu());
  }
}

// The first menu's chosen row reaches the screen reader while the window is
// still hidden; the window shows a moment later, so that the screen reader has
// set that row aside before the window's activation (where it says the
// title). Menus arriving meanwhile do not put the showing off.
TEST(MainWindowFirstShow, ShowsAMomentAfterTheFirstMenu) {
  MainWindowFixture::Setup setup;
  setup.show_with_first_menu = true;
  setup.timings.first_menu_wait_ms = 600000;
  setup.timings.first_menu_settle_ms = 300;
  MainWindowFixture f(setup);
  ui::MainWindow& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  f.peer->send(menu("main", {"Play", "News"}));
  f.sync();
  const auto arrived = std::chrono::steady_clock::now();
  EXPECT_FALSE(w.IsShown());
  EXPECT_EQ(w.menu_list()->GetSelection(), 0);
  f.peer->send(menu("other", {"Quit"}));
  f.sync();
  EXPECT_TRUE(pump_until([&] { return w.IsShown(); }, std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - arrived, std::chrono::milliseconds(250));
  EXPECT_FALSE(w.waiting_for_first_menu());
}

TEST_F(MainWindowMenus, NewMenuIsShownFocusedAndRebuiltForAnotherId) {
  w->chat_input()->SetFocus();
  ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == w->chat_input(); }));
  // The player is typing: the new menu does not take the focus away.
  show(menu("lobby", {"Play", "Chat", "Quit"}, {{"position", 1}}));
  EXPECT_EQ(shown(*w->menu_list()), (std::vector<std::string>{"Play", "Chat", "Quit"}));
  EXPECT_EQ(w->menu_list()->GetSelection(), 1);
  EXPECT_EQ(wxWindow::FindFocus(), w->chat_input());

  w->history_text()->SetFocus();
  ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == w->history_text(); }));
  show(menu("tables", {"Table 1", "Table 2"}));
  EXPECT_EQ(wxWindow::FindFocus(), w->history_text());

  w->edit_input()->Show();  // any other control: the list takes the focus
  w->edit_input()->SetFocus();
  ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == w->edit_input(); }));
  w->edit_input()->Hide();
  // A new id rebuilds even when the texts partly match; no position selects row 0.
  show(menu("game", {"Table 2", "Roll"}, {{"position", 7}}));
  EXPECT_EQ(shown(*w->menu_list()), (std::vector<std::string>{"Table 2", "Roll"}));
  EXPECT_EQ(w->menu_list()->GetSelection(), 0);
  EXPECT_EQ(w->current_menu_id, std::optional<std::string>("game"));
  EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == w->menu_list(); }));
}

TEST_F(MainWindowMenus, ResentMenuKeepsThePlayersRow) {
  const json board = menu("board", {"a", "b", "c"});
  show(board);
  f.press(WXK_DOWN);
  ASSERT_EQ(w->menu_list()->GetSelection(), 1);
  f.sounds->clear();

  // The same packet again changes nothing and plays nothing.
  show(board);
  EXPECT_EQ(w->menu_list()->GetSelection(), 1);
  EXPECT_EQ(shown(*w->menu_list()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(f.sounds->played().empty());

  // A row inserted above the player's: the player stays on b.
  show(menu("board", {"a", "x", "b", "c"}));
  EXPECT_EQ(shown(*w->menu_list()), (std::vector<std::string>{"a", "x", "b", "c"}));
  EXPECT_EQ(w->menu_list()->GetSelection(), 2);
  EXPECT_EQ(w->current_menu_item_ids[2], std::optional<std::string>("b"));

  // The player's row deleted at the end: the new last row.
  f.press(WXK_DOWN);
  ASSERT_EQ(w->menu_list()->GetSelection(), 3);
  show(menu("board", {"a", "x", "b"}));
  EXPECT_EQ(w->menu_list()->GetSelection(), 2);
  EXPECT_EQ(wxWindow::FindFocus(), w->menu_list());

  // Kept rows in a new order while another is added: the rows shown and
  // their ids still match the menu row for row, and the player stays on b.
  show(menu("board", {"b", "y", "x", "a"}));
  EXPECT_EQ(shown(*w->menu_list()), (std::vector<std::string>{"b", "y", "x", "a"}));
  EXPECT_EQ(w->menu_list()->GetSelection(), 0);
  f.press(WXK_DOWN);
  f.press(WXK_DOWN);
  f.press(WXK_DOWN);
  ASSERT_EQ(w->menu_list()->GetSelection(), 3);
  show(menu("board", {"a", "x", "b"}));
  EXPECT_EQ(shown(*w->menu_list()), (std::vector<std::string>{"a", "x", "b"}));
  EXPECT_EQ(w->menu_list()->GetSelection(), 0);
  f.press(WXK_DOWN);
  f.press(WXK_DOWN);

  // Enter on the row sends its number and id.
  const auto sent = f.sent_during([&] { f.press(WXK_RETURN); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (json{{"type", "menu"}, {"selection", 3}, {"menu_id", "board"}, {"selection_id", "b"}}));
}

TEST_F(MainWindowMenus, ActivationOfRowsWithoutIdsAndWhileOffline) {
  show({{"type", "menu"}, {"items", {"one", "two"}}});
  f.press(WXK_DOWN);
  auto sent = f.sent_during([&] { f.press(WXK_RETURN); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (json{{"type", "menu"}, {"selection", 2}}));

  w->session().expect_reconnect();  // not connected
  sent = f.sent_during([&] { f.press(WXK_RETURN); });
  EXPECT_TRUE(sent.empty());
  w->session().authorize();
}

TEST_F(MainWindowMenus, MenuEndsEditModeWithoutAnAnswer) {
  show(menu("lobby", {"a"}));
  const auto sent = f.sent_during([&] {
    f.peer->send({{"type", "request_input"}, {"prompt", "Name:"}, {"input_id", "n1"}});
    ASSERT_TRUE(pump_until([&] { return w->current_mode == "edit"; }));
    show(menu("lobby", {"a", "b"}));
  });
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(w->current_mode, "list");
  EXPECT_TRUE(w->menu_list()->IsShown());
  EXPECT_FALSE(w->edit_input()->IsShown());
  EXPECT_EQ(shown(*w->menu_list()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == w->menu_list(); }));
  // The abandoned request never answers later either.
  f.sent_during([&] { f.press(WXK_ESCAPE); });
  EXPECT_TRUE(f.packets("editbox").empty());
}

TEST_F(MainWindowMenus, RowSoundsAndSelectionSound) {
  struct Case {
    const char* what;
    json extra;
    std::vector<Played> played;
    int selection;
  };
  const std::vector<Case> cases = {
      {"row with a sound", {{"position", 1}, {"play_selection_sound", true}}, {{"row.ogg", 1.0}}, 1},
      {"row without one", {{"position", 0}, {"play_selection_sound", true}}, {{"menuclick", 0.5}}, 0},
      {"no position", {{"play_selection_sound", true}}, {}, 0},
      {"not asked", {{"position", 1}}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case twice: once as a new menu, once resent unchanged.
    for (int round = 0; round < 2; ++round) {
      if (round == 0) show(menu("other", {}));
      f.sounds->clear();
      show(menu("sounds", {"plain", "loud:row.ogg"}, c.extra));
      EXPECT_EQ(f.sounds->played(), c.played);
      EXPECT_EQ(w->menu_list()->GetSelection(), c.selection);
    }
  }
  // The player moving onto the row hears its sound; back off it, the click.
  show(menu("sounds", {"plain", "loud:row.ogg"}, {{"position", 0}}));
  f.sounds->clear();
  f.press(WXK_DOWN);
  f.press(WXK_UP);
  EXPECT_EQ(f.sounds->played(), (std::vector<Played>{{"row.ogg", 1.0}, {"menuclick", 0.5}}));
  // A resend that drops the sound leaves the row plain.
  show(menu("sounds", {"plain", "loud"}));
  EXPECT_EQ(w->menu_list()->item_sound(1), "");
}

}  // namespace
}  // namespace tarvoss
