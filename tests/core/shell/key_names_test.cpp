/*
 * Exercises the way from a key press to what the client does with it. key_name turns a code and
 * its modifiers into a name, keybind_allowed decides whether a name may be sent, and route_key
 * gives the whole outcome: whether the press is consumed, which packet goes out, and the flags for
 * edit mode and sound. Each test is a table of cases run by one loop. The routing cases all start
 * from menu_context() and change it through their own setup function.
 */
#include "core/shell/key_names.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarvoss::shell {
namespace {

namespace k = keycode;

// Short form for the three modifiers, in the order control, alt, shift: Mods{true, true, false} is
// Ctrl+Alt.
struct Mods { bool control, alt, shift; };
constexpr Mods kNone{false, false, false}, kCtrl{true, false, false}, kAlt{false, true, false},
    kShift{false, false, true};

// Fills KeyPress by position, so its fields must stay in the order code, control, alt, shift.
KeyPress press(int code, Mods m = kNone) { return {code, m.control, m.alt, m.shift}; }

TEST(KeyNames, EveryKeyOfTheTableWithAndWithoutModifiers) {
  // `rows` tells key_name whether the menu has any rows. A name of nullopt means the press has no
  // name to send and is left to the list or to another shortcut.
  struct Case { int code; Mods mods; bool rows; std::optional<std::string> name; };
  // The loops below append to this table. '@' and '[' are the characters just before 'A' and just
  // after 'Z', so they check both edges of the letter range. Letters are named in lower case
  // whether the code is 'K' or 'k'.
  std::vector<Case> cases = {
      // Arrows: the list's own navigation unless the menu is empty or Ctrl is held.
      {k::up, kNone, true, std::nullopt},   {k::up, kShift, true, std::nullopt},
      {k::up, kAlt, true, std::nullopt},    {k::up, kCtrl, true, "up"},
      {k::up, kNone, false, "up"},          {k::down, kCtrl, true, "down"},
      {k::down, kNone, false, "down"},      {k::left, kCtrl, true, "left"},
      {k::left, kNone, false, "left"},      {k::right, kCtrl, true, "right"},
      {k::right, kShift, false, "right"},   {k::down, kNone, true, std::nullopt},
      // Keypad arrows never have a name.
      {k::numpad_up, kCtrl, false, std::nullopt}, {k::numpad_down, kNone, false, std::nullopt},
      {k::numpad_left, kNone, false, std::nullopt}, {k::numpad_right, kNone, false, std::nullopt},
      {k::escape, kNone, true, "escape"},   {k::escape, kShift, true, "escape"},
      {k::back, kNone, true, "backspace"},  {k::back, kCtrl, true, "backspace"},
      {k::space, kNone, true, "space"},     {k::space, kAlt, true, "space"},
      // Enter: plain Enter activates the row.
      {k::enter, kNone, true, std::nullopt}, {k::enter, kCtrl, true, "enter"},
      {k::enter, kAlt, true, "enter"},       {k::enter, kShift, true, "enter"},
      {k::numpad_enter, kNone, true, std::nullopt}, {k::numpad_enter, kCtrl, true, "enter"},
      // Alt+P is the ping shortcut; other P presses are keys.
      {'P', kAlt, true, std::nullopt}, {'P', kNone, true, "p"}, {'P', kShift, true, "p"},
      {'P', Mods{true, true, false}, true, "p"}, {'M', kAlt, true, "m"}, {'C', kAlt, true, "c"},
      {'K', kShift, true, "k"}, {'k', kNone, true, "k"},
      // Keys that never reach the server.
      {k::tab, kNone, true, std::nullopt},       {k::home, kNone, true, std::nullopt},
      {k::end, kNone, true, std::nullopt},       {k::page_up, kNone, true, std::nullopt},
      {k::page_down, kCtrl, true, std::nullopt}, {k::insert, kNone, true, std::nullopt},
      {k::delete_key, kNone, true, std::nullopt}, {k::numpad0, kNone, true, std::nullopt},
      {k::numpad0 + 9, kNone, true, std::nullopt}, {'[', kNone, true, std::nullopt},
      {',', kShift, true, std::nullopt},         {'-', kNone, true, std::nullopt},
      {0, kNone, true, std::nullopt},            {'@', kNone, true, std::nullopt},
  };
  for (char c = 'A'; c <= 'Z'; ++c) {
    // Lower case by offset: for 'K' the distance from 'A' is 10, and 'a' + 10 is 'k'.
    cases.push_back({c, kNone, true, std::string(1, static_cast<char>(c - 'A' + 'a'))});
    cases.push_back({c, kCtrl, false, std::string(1, static_cast<char>(c - 'A' + 'a'))});
  }
  for (char c = '0'; c <= '9'; ++c) {
    cases.push_back({c, kNone, true, std::string(1, c)});
    // Shift does not turn a digit into the symbol printed above it: Shift+1 is still "1".
    cases.push_back({c, kShift, true, std::string(1, c)});
  }
  for (int f = 1; f <= 12; ++f) {
    // Only F1, F3 and F5 have names. The other function keys must give nullopt, with or without
    // Shift.
    const bool named = f == 1 || f == 3 || f == 5;
    const auto name = named ? std::optional<std::string>("f" + std::to_string(f)) : std::nullopt;
    cases.push_back({k::function_key(f), kNone, true, name});
    cases.push_back({k::function_key(f), kShift, true, name});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(key_name(press(c.code, c.mods), c.rows), c.name)
        << "code " << c.code << " ctrl " << c.mods.control << " alt " << c.mods.alt << " shift "
        << c.mods.shift << " rows " << c.rows;
  }
}

TEST(KeyNames, SendingRule) {
  struct Case { const char* name; Mods mods; bool connected, multiletter, sent; };
  // With type-ahead search on, a plain letter or digit belongs to the search and is held back; a
  // modifier or switching the search off lets it through. Longer names such as "space" or "f1" are
  // not search input and pass. Without a connection nothing is sent, whatever the modifiers.
  const std::vector<Case> cases = {
      {"k", kNone, true, true, false},  {"k", kShift, true, true, true},
      {"k", kNone, true, false, true},  {"7", kNone, true, true, false},
      {"7", kAlt, true, true, true},    {"space", kNone, true, true, true},
      {"f1", kNone, true, true, true},  {"escape", kNone, true, true, true},
      {"enter", kCtrl, true, true, true}, {"up", kNone, true, true, true},
      {"space", kNone, false, false, false}, {"k", kShift, false, false, false},
  };
  // The name is passed on its own, so the press has code 0 and serves only to carry the modifiers.
  for (const auto& c : cases)
    EXPECT_EQ(keybind_allowed(c.name, press(0, c.mods), c.connected, c.multiletter), c.sent) << c.name;
}

// The base for the routing cases: a connected, focused menu of three rows. The selection counts
// from 0, so 1 is the second row, which has no id on purpose; an unchanged case therefore expects
// menu_index 2 and a null item id.
KeyContext menu_context() {
  KeyContext c;
  c.menu_has_focus = true;
  c.connected = true;
  c.menu_id = "lobby";
  c.row_count = 3;
  c.selection = 1;
  c.item_ids = {std::string("r0"), std::nullopt, std::string("r2")};
  return c;
}

TEST(KeyNames, RoutingAKeyPress) {
  // `consume` and `packet` are separate: a press can be swallowed with nothing sent, as with
  // escape_event while not connected. The two flags default to false, so only the cases that need
  // them name them.
  struct Case {
    const char* what;
    KeyPress key;
    std::function<void(KeyContext&)> setup;
    bool consume;
    std::optional<json> packet;
    bool cancel_edit = false;
    bool menuenter = false;
  };
  // Builds the expected keybind packet. The index in it counts from 1 while the selection counts
  // from 0, so selection 2 is sent as 3 together with "r2". Missing values are sent as null, not
  // left out.
  auto keybind = [](const char* key, Mods m, json menu_id, json index, json item) {
    return json{{"type", "keybind"}, {"key", key}, {"control", m.control}, {"alt", m.alt},
                {"shift", m.shift}, {"menu_id", menu_id}, {"menu_index", index},
                {"menu_item_id", item}};
  };
  auto none = [](KeyContext&) {};
  // Backspace follows escape_behavior like Escape does, except in main_menu, where it is left
  // alone. Escape in edit mode cancels the edit even without menu focus, and other keys there are
  // not consumed. The select_last_option choice sends a menu packet for the last row and asks for
  // the menuenter sound; with no rows it only swallows the key.
  const std::vector<Case> cases = {
      {"plain letter with type-ahead search", press('K'), none, false, std::nullopt},
      {"shifted letter", press('K', kShift), none, true, keybind("k", kShift, "lobby", 2, nullptr)},
      {"letter with search off", press('K'), [](KeyContext& c) { c.multiletter_enabled = false; },
       true, keybind("k", kNone, "lobby", 2, nullptr)},
      {"selected row with an id", press('K', kCtrl),
       [](KeyContext& c) { c.selection = 2; }, true, keybind("k", kCtrl, "lobby", 3, "r2")},
      {"no selection, no menu id", press(k::space),
       [](KeyContext& c) { c.selection.reset(); c.menu_id.reset(); }, true,
       keybind("space", kNone, nullptr, nullptr, nullptr)},
      {"down moves in the list", press(k::down), none, false, std::nullopt},
      {"down in an empty menu", press(k::down),
       [](KeyContext& c) { c.row_count = 0; c.selection.reset(); c.item_ids.clear(); }, true,
       keybind("down", kNone, "lobby", nullptr, nullptr)},
      {"enter activates", press(k::enter), none, false, std::nullopt},
      {"ctrl+enter", press(k::enter, kCtrl), none, true, keybind("enter", kCtrl, "lobby", 2, nullptr)},
      {"alt+p pings", press('P', kAlt), none, false, std::nullopt},
      {"alt+m in the list", press('M', kAlt), none, true, keybind("m", kAlt, "lobby", 2, nullptr)},
      {"F2 shortcut", press(k::function_key(2)), none, false, std::nullopt},
      {"not connected", press(k::space), [](KeyContext& c) { c.connected = false; }, false, std::nullopt},
      {"focus elsewhere", press('K', kShift), [](KeyContext& c) { c.menu_has_focus = false; }, false,
       std::nullopt},
      {"escape as keybind", press(k::escape), none, true, keybind("escape", kNone, "lobby", 2, nullptr)},
      {"edit mode escape cancels", press(k::escape),
       [](KeyContext& c) { c.edit_mode = true; c.menu_has_focus = false; }, true, std::nullopt, true},
      {"edit mode sends nothing", press(k::space, kShift), [](KeyContext& c) { c.edit_mode = true; },
       false, std::nullopt},
      {"backspace in main_menu", press(k::back),
       [](KeyContext& c) { c.menu_id = "main_menu"; c.escape_behavior = "escape_event"; }, false,
       std::nullopt},
      {"escape in main_menu follows the behaviour", press(k::escape),
       [](KeyContext& c) { c.menu_id = "main_menu"; c.escape_behavior = "escape_event"; }, true,
       json{{"type", "escape"}, {"menu_id", "main_menu"}}},
      {"escape_event not connected", press(k::back),
       [](KeyContext& c) { c.escape_behavior = "escape_event"; c.connected = false; }, true,
       std::nullopt},
      {"select_last_option", press(k::escape),
       [](KeyContext& c) { c.escape_behavior = "select_last_option"; }, true,
       json{{"type", "menu"}, {"menu_id", "lobby"}, {"selection", 3}, {"selection_id", "r2"}}, false,
       true},
      {"select_last_option, last row without id", press(k::back),
       [](KeyContext& c) {
         c.escape_behavior = "select_last_option";
         // Five rows but only three stored ids, so the last row has none. Its selection is sent as
         // 5 and selection_id is left out altogether, whereas the missing menu_id is still written
         // as null.
         c.row_count = 5;
         c.menu_id.reset();
       },
       true, json{{"type", "menu"}, {"menu_id", nullptr}, {"selection", 5}}, false, true},
      {"select_last_option, empty menu", press(k::escape),
       [](KeyContext& c) { c.escape_behavior = "select_last_option"; c.row_count = 0; }, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new context for each case, because setup changes it in place.
    KeyContext context = menu_context();
    c.setup(context);
    const KeyRoute route = route_key(c.key, context);
    EXPECT_EQ(route.consume, c.consume);
    EXPECT_EQ(route.cancel_edit, c.cancel_edit);
    EXPECT_EQ(route.play_menuenter, c.menuenter);
    // A mismatch must end the test here, since both packets are dereferenced below.
    ASSERT_EQ(route.packet.has_value(), c.packet.has_value());
    if (c.packet) {
      EXPECT_EQ(route.packet->dump(), c.packet->dump());  // field order counts
    }
  }
}

}  // namespace
}  // namespace tarvoss::shell
