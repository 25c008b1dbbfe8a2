// Real key presses in the real window: which reach the server as keybinds,
// which stay with the menu list, and which run the window's own shortcuts.
#include <gtest/gtest.h>

#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "core/shell/buffer_system.h"
#include "ui/main_window_fixture.h"
#include "ui/menu_list.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;

// Shows menus in the real window, presses keys and checks the packets sent, the selected row and
// what is spoken. show puts a menu in place with the focus in its list; sent_during around press
// then collects the packets, so an empty result means the key stayed in the window. An expected
// keybind names the selected row by its number, counted from 1, and its id, with null for both in
// an empty menu. One window serves a whole test, so the buffer and message under review carry over
// from one key to the next.
json keybind(const std::string& key, bool control, bool alt, bool shift, json menu_id, json index, json item_id) {
  return {{"type", "keybind"}, {"key", key},         {"control", control},       {"alt", alt},
          {"shift", shift},    {"menu_id", menu_id}, {"menu_index", index},      {"menu_item_id", item_id}};
}

// rows may be 0 to 5, the number of names. The names start with different letters, so a search has
// one possible result: k goes from Alpha to Kilo. Fields in extra are merged last and replace
// those of the same name.
json menu_packet(const std::string& id, int rows, json extra = json::object()) {
  json items = json::array();
  const char* names[] = {"Alpha", "Kilo", "Lima", "Mike", "Zulu"};
  // Ids follow the row: i = 0 gives "a" and i = 4 gives "e".
  for (int i = 0; i < rows; ++i) items.push_back({{"text", names[i]}, {"id", std::string(1, 'a' + i)}});
  json packet = {{"type", "menu"}, {"menu_id", id}, {"items", items}};
  packet.update(extra);
  return packet;
}

class MainWindowKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    w = &f.open();
    ASSERT_TRUE(f.wait_connected());
  }
  // A fresh menu (rebuilt, row 0 selected) with the focus in the list.
  void show(json packet) {
    f.peer->send(packet);
    // The key acts on the row selected at that moment, so the window must have handled the menu
    // before anything is pressed.
    f.sync();
    test::focus_window(w->menu_list());
  }
  MainWindowFixture f;
  ui::MainWindow* w = nullptr;
};

TEST_F(MainWindowKeys, KeyTable) {
  const json three = menu_packet("lobby", 3);
  // With multi-letter search off, letters and digits are no longer used up by the list and go out
  // as keybinds.
  const json three_off = menu_packet("lobby", 3, {{"multiletter_enabled", false}});
  const json empty = menu_packet("empty", 0);
  // Here Backspace sends nothing, whatever the escape behavior, while Escape still goes out as a
  // keybind.
  const json main_menu = menu_packet("main_menu", 5);
  struct Case {
    const char* what;
    json menu;
    int key;
    int modifiers;
    // The exact packets in order; empty means that the key must send nothing at all.
    std::vector<json> sent;
    int selection_after;  // -1: not checked
  };
  const json lobby = "lobby";
  // Packets count rows from 1 and selection_after from 0: on the first row a keybind carries 1 and
  // "a" while the selection is 0. With select_last_option, Escape reports row 5, id "e", yet the
  // selection stays on row 0.
  const std::vector<Case> cases = {
      {"Down moves", three, WXK_DOWN, wxMOD_NONE, {}, 1},
      {"Ctrl+Down", three, WXK_DOWN, wxMOD_CONTROL, {keybind("down", true, false, false, lobby, 1, "a")}, 0},
      {"k searches", three, 'k', wxMOD_NONE, {}, 1},
      {"Shift+K", three, 'k', wxMOD_SHIFT, {keybind("k", false, false, true, lobby, 1, "a")}, 0},
      {"k without type-ahead", three_off, 'k', wxMOD_NONE, {keybind("k", false, false, false, lobby, 1, "a")}, 0},
      {"digit without type-ahead", three_off, '7', wxMOD_NONE, {keybind("7", false, false, false, lobby, 1, "a")}, 0},
      {"Down in an empty menu", empty, WXK_DOWN, wxMOD_NONE,
       {keybind("down", false, false, false, "empty", nullptr, nullptr)}, -1},
      {"Ctrl+Enter", three, WXK_RETURN, wxMOD_CONTROL, {keybind("enter", true, false, false, lobby, 1, "a")}, 0},
      {"Enter activates", three, WXK_RETURN, wxMOD_NONE,
       {{{"type", "menu"}, {"selection", 1}, {"menu_id", "lobby"}, {"selection_id", "a"}}}, 0},
      {"Space", three, WXK_SPACE, wxMOD_NONE, {keybind("space", false, false, false, lobby, 1, "a")}, 0},
      {"F1", three, WXK_F1, wxMOD_NONE, {keybind("f1", false, false, false, lobby, 1, "a")}, 0},
      {"Alt+P pings", three, 'p', wxMOD_ALT, {{{"type", "ping"}}}, 0},
      {"Alt+M in the list", three, 'm', wxMOD_ALT, {keybind("m", false, true, false, lobby, 1, "a")}, 0},
      {"Alt+C in the list", three, 'c', wxMOD_ALT, {keybind("c", false, true, false, lobby, 1, "a")}, 0},
      {"F2 lists users", three, WXK_F2, wxMOD_NONE, {{{"type", "list_online"}}}, 0},
      {"Shift+F2", three, WXK_F2, wxMOD_SHIFT, {{{"type", "list_online_with_games"}}}, 0},
      {"Tab never", three, WXK_TAB, wxMOD_NONE, {}, -1},
      {"Escape as keybind", three, WXK_ESCAPE, wxMOD_NONE, {keybind("escape", false, false, false, lobby, 1, "a")}, 0},
      {"Backspace as keybind", three, WXK_BACK, wxMOD_NONE,
       {keybind("backspace", false, false, false, lobby, 1, "a")}, 0},
      {"Backspace in main_menu", main_menu, WXK_BACK, wxMOD_NONE, {}, 0},
      {"Backspace in main_menu, select_last_option",
       menu_packet("main_menu", 5, {{"escape_behavior", "select_last_option"}}), WXK_BACK, wxMOD_NONE, {}, 0},
      {"Backspace in main_menu, escape_event", menu_packet("main_menu", 5, {{"escape_behavior", "escape_event"}}),
       WXK_BACK, wxMOD_NONE, {}, 0},
      {"Escape in main_menu", main_menu, WXK_ESCAPE, wxMOD_NONE,
       {keybind("escape", false, false, false, "main_menu", 1, "a")}, 0},
      {"Escape, select_last_option", menu_packet("game", 5, {{"escape_behavior", "select_last_option"}}), WXK_ESCAPE,
       wxMOD_NONE, {{{"type", "menu"}, {"menu_id", "game"}, {"selection", 5}, {"selection_id", "e"}}}, 0},
      {"Escape, select_last_option, empty", menu_packet("game", 0, {{"escape_behavior", "select_last_option"}}),
       WXK_ESCAPE, wxMOD_NONE, {}, -1},
      {"Escape, escape_event", menu_packet("game", 2, {{"escape_behavior", "escape_event"}}), WXK_ESCAPE, wxMOD_NONE,
       {{{"type", "escape"}, {"menu_id", "game"}}}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Another id first, so each case starts from a rebuilt list on row 0.
    show(menu_packet("between" + std::to_string(++n), 1));
    show(c.menu);
    // press reaches whatever has the X focus, so with the focus elsewhere the case would test
    // another control. A failure here ends the whole table.
    ASSERT_EQ(wxWindow::FindFocus(), w->menu_list());
    f.sounds->clear();
    const auto sent = f.sent_during([&] { f.press(c.key, c.modifiers); });
    EXPECT_EQ(sent, c.sent);
    if (c.selection_after >= 0) {
      EXPECT_EQ(w->menu_list()->GetSelection(), c.selection_after);
    }
  }
}

TEST_F(MainWindowKeys, SelectLastOptionPlaysTheEnterSound) {
  show(menu_packet("game", 5, {{"escape_behavior", "select_last_option"}}));
  // Showing the menu may play sounds too; they must not mix with those of the key.
  f.sounds->clear();
  f.press(WXK_ESCAPE);
  // The whole list is compared, so a click for moving to the last row would fail the test as well.
  EXPECT_EQ(f.sounds->played(), (std::vector<test::RecordingSounds::Played>{{"menuenter", 0.5}}));
}

TEST_F(MainWindowKeys, NothingIsSentWhileOffline) {
  // Search is off so that k would be sent if the session were connected; otherwise the list would
  // use it up and the test would prove nothing.
  show(menu_packet("lobby", 3, {{"multiletter_enabled", false}}));
  w->session().expect_reconnect();  // not connected
  const auto sent = f.sent_during([&] {
    // The casts give the list one element type, as 'k' is a char and the WXK_ values are
    // enumerators.
    for (int key : {int('k'), int(WXK_SPACE), int(WXK_ESCAPE), int(WXK_F1)}) f.press(key);
  });
  // Ends the offline state only after sent_during has returned, so all four keys were pressed
  // while it lasted.
  w->session().authorize();
  EXPECT_TRUE(sent.empty()) << json(sent).dump();
}

TEST_F(MainWindowKeys, BufferKeysOnlyInTheMenuList) {
  show(menu_packet("lobby", 3));
  auto& buffers = w->buffer_system();
  // A copy, since the current buffer changes below and the last check needs the name it started
  // from.
  const std::string first = buffers.get_current_buffer_name();
  f.speaker->clear();
  auto sent = f.sent_during([&] { f.press(']'); });
  EXPECT_TRUE(sent.empty());
  EXPECT_NE(buffers.get_current_buffer_name(), first);
  EXPECT_FALSE(f.speaker->texts().empty());

  // F4 mutes the buffer under review and sends nothing.
  f.speaker->clear();
  sent = f.sent_during([&] { f.press(WXK_F4); });
  EXPECT_TRUE(sent.empty());
  // The name is read after the move, so this expects the buffer that ] selected, not the first
  // one.
  EXPECT_TRUE(f.spoke("Buffer " + buffers.get_current_buffer_name() + " muted."));

  // In the chat box the same keys are characters.
  const std::string reviewed = buffers.get_current_buffer_name();
  test::focus_window(w->chat_input());
  sent = f.sent_during([&] {
    f.press('[');
    f.press('k');
    f.press(WXK_SPACE);
  });
  EXPECT_TRUE(sent.empty());
  // All three keys arrive as text, including k and Space, which the list would have used for a
  // search and a keybind.
  EXPECT_EQ(w->chat_input()->GetValue(), "[k ");
  EXPECT_EQ(buffers.get_current_buffer_name(), reviewed);

  // Alt+M brings the focus back to the menu, where `[` reviews again.
  f.press('m', wxMOD_ALT);
  ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == w->menu_list(); }));
  // One step back undoes the single ] above, which is why the starting buffer is expected again.
  f.press('[');
  EXPECT_EQ(buffers.get_current_buffer_name(), first);
}

TEST_F(MainWindowKeys, BufferShortcutTable) {
  show(menu_packet("lobby", 3));
  // Three different texts, so the spoken words show which message the review has reached.
  for (const char* text : {"one", "two", "three"}) w->add_history(text, "chats", false);
  auto& buffers = w->buffer_system();
  const std::size_t last = buffers.buffer_order().size() - 1;
  struct Case {
    int key;
    int modifiers;
    std::string spoken;  // the last thing said
    std::size_t buffer;
  };
  // Review starts on the newest message of "all", which holds everything since connecting.
  const std::string oldest = "Connecting to " + f.peer->url() + "...";
  // The order matters, because nothing is reset between cases. From "three", a comma steps back to
  // "two" and Shift+comma jumps to the oldest; the period then goes one newer, and Shift+period
  // returns to "three".
  const std::vector<Case> cases = {
      {']', wxMOD_SHIFT, "", last},
      {'[', wxMOD_SHIFT, "", 0},
      {',', wxMOD_NONE, "two", 0},
      {',', wxMOD_SHIFT, oldest, 0},
      {'.', wxMOD_NONE, "Connecting as alice...", 0},
      {'.', wxMOD_SHIFT, "three", 0},
  };
  for (const auto& c : cases) {
    // The cast gives a readable label because the keys in this table are all printable characters.
    SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + (c.modifiers ? " with Shift" : ""));
    f.speaker->clear();
    EXPECT_TRUE(f.sent_during([&] { f.press(c.key, c.modifiers); }).empty());
    EXPECT_EQ(buffers.current_buffer_index(), c.buffer);
    // Must be fatal: back() on an empty list is undefined.
    ASSERT_FALSE(f.speaker->texts().empty());
    if (!c.spoken.empty()) {
      EXPECT_EQ(f.speaker->texts().back(), c.spoken);
    }
  }
  // F6 mutes table chat from anywhere, without a packet.
  test::focus_window(w->chat_input());
  f.speaker->clear();
  EXPECT_TRUE(f.sent_during([&] { f.press(WXK_F6); }).empty());
  EXPECT_FALSE(f.speaker->texts().empty());
}

}  // namespace
}  // namespace tarvoss
