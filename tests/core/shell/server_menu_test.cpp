/*
 * Tests that follow a server's menu packet through its whole use: parsing, the JSON state kept
 * from it, and the choice of row, sound and reply. The state made from one menu goes into the
 * parse of the next, where it supplies settings the packet leaves out. The same state tells
 * whether a resent menu changed anything.
 */
#include "core/shell/server_menu.h"

#include <gtest/gtest.h>

namespace tarvoss::shell {
namespace {

TEST(ServerMenu, ParsesRowsIdsSoundsAndPosition) {
  const json packet = json::parse(R"({"type": "menu", "menu_id": "lobby", "items": [
      "plain", {"text": "Join", "id": "join", "sound": "join.ogg"}, {"id": "x"}, 5, {"text": 3, "id": 12},
      {"text": "Quit", "id": "quit", "sound": ""}], "selection_id": "quit",
      "play_selection_sound": true})");
  // Without an earlier state, settings the packet omits take defaults. Each item gives a row: the
  // bare 5 becomes the text "5", while an object whose text is missing or no string, such as
  // {"text": 3, "id": 12}, gives an empty row that keeps its id.
  const ParsedMenu m = parse_menu_packet(packet, nullptr);
  EXPECT_EQ(m.items, (std::vector<std::string>{"plain", "Join", "", "5", "", "Quit"}));
  // A whole-number id is kept as its text, so the row can be named back.
  EXPECT_EQ(m.item_ids, (MenuIds{std::nullopt, "join", "x", std::nullopt, "12", "quit"}));
  EXPECT_EQ(m.item_sounds[1], "join.ogg");
  EXPECT_EQ(m.menu_id, "lobby");
  EXPECT_EQ(m.position, 5);
  EXPECT_TRUE(m.multiletter_enabled);
  EXPECT_EQ(m.escape_behavior, "keybind");
  // Comparing dumped text checks key order too. Ids and position are not part of the state, and a
  // row without a sound is null while an explicit empty sound stays "".
  EXPECT_EQ(menu_state(m).dump(),
            R"({"menu_id":"lobby","items":["plain","Join","","5","","Quit"],)"
            R"("item_sounds":[null,"join.ogg",null,null,null,""],"multiletter_enabled":true,)"
            R"("escape_behavior":"keybind","grid_enabled":false,"grid_width":1})");
  // The row "Quit" has an empty sound: the menu click plays instead.
  EXPECT_EQ(selection_sound(m).kind, SelectionSound::Kind::menu_click);

  struct Case { json packet; std::optional<std::int64_t> position; };
  // A numeric position beats selection_id: position 0 with id "b" stays 0, though "b" is row 1.
  // Without a position the id is looked up, and an unknown id leaves the position unset.
  const std::vector<Case> cases = {
      {{{"items", {{{"id", "a"}}, {{"id", "b"}}}}, {"position", 0}, {"selection_id", "b"}}, 0},
      {{{"items", {{{"id", "a"}}, {{"id", "b"}}}}, {"selection_id", "b"}}, 1},
      {{{"items", {{{"id", "a"}}}}, {"selection_id", "zz"}}, std::nullopt},
      {{{"items", {"a"}}, {"position", 9}}, 9},  // kept; names no row
      {{{"items", 5}}, std::nullopt},
      {{{"items", {{{"id", "a"}}}}, {"position", "0"}, {"selection_id", "a"}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_menu_packet(c.packet, nullptr).position, c.position);
}

TEST(ServerMenu, SettingsFallBackToTheSameMenuOnly) {
  const json first = {{"menu_id", "game"}, {"multiletter_enabled", false},
                      {"escape_behavior", "escape_event"}, {"grid_enabled", true}, {"grid_width", 3}};
  const json state = menu_state(parse_menu_packet(first, nullptr));
  const ParsedMenu same = parse_menu_packet({{"menu_id", "game"}}, state);
  EXPECT_FALSE(same.multiletter_enabled);
  EXPECT_EQ(same.escape_behavior, "escape_event");
  EXPECT_TRUE(same.grid_enabled);
  EXPECT_EQ(same.grid_width, 3);
  EXPECT_EQ(menu_state(same), state);  // unchanged menu

  const ParsedMenu other = parse_menu_packet({{"menu_id", "lobby"}}, state);
  EXPECT_TRUE(other.multiletter_enabled);
  EXPECT_EQ(other.escape_behavior, "keybind");
  EXPECT_FALSE(other.grid_enabled);
  EXPECT_EQ(other.grid_width, 1);

  // Two menus without an id count as the same menu.
  const json no_id = menu_state(parse_menu_packet({{"multiletter_enabled", false}}, nullptr));
  EXPECT_FALSE(parse_menu_packet(json::object(), no_id).multiletter_enabled);
  // The state belongs to "game" and this packet has no id, so the stored false is not taken over.
  EXPECT_TRUE(parse_menu_packet(json::object(), state).multiletter_enabled);
}

// The resent-menu check compares against the stored state without building
// a new one; it must agree with comparing the built states on every field.
TEST(ServerMenu, StateMatchAgreesWithComparingBuiltStates) {
  const json base = json::parse(R"({"menu_id": "m", "items": ["a", {"text": "b", "sound": "s.ogg"},
      {"text": "c", "sound": ""}], "grid_width": 2})");
  std::vector<json> variants = {base};
  // Each change works on a fresh copy of base, so a variant differs from base in one respect. With
  // base itself that makes 14 variants and 196 ordered pairs.
  auto vary = [&](auto change) {
    json v = base;
    change(v);
    variants.push_back(v);
  };
  vary([](json& v) { v["items"][0] = "A"; });
  vary([](json& v) { v["items"][1]["sound"] = "t.ogg"; });
  vary([](json& v) { v["items"][2].erase("sound"); });  // "" and no sound differ
  vary([](json& v) { v["items"].push_back("d"); });
  vary([](json& v) { v["items"].erase(2); });
  vary([](json& v) { v["items"][0] = {{"text", "a"}, {"id", "x"}}; });  // ids do not count
  vary([](json& v) { v.erase("menu_id"); });
  vary([](json& v) { v["menu_id"] = ""; });
  vary([](json& v) { v["multiletter_enabled"] = false; });
  vary([](json& v) { v["escape_behavior"] = "escape_event"; });
  vary([](json& v) { v["grid_enabled"] = true; });
  vary([](json& v) { v["grid_width"] = 3; });
  vary([](json& v) { v["position"] = 1; });  // the position does not count
  for (const json& a : variants) {
    const json state = menu_state(parse_menu_packet(a, nullptr));
    for (const json& b : variants) {
      const ParsedMenu menu = parse_menu_packet(b, nullptr);
      EXPECT_EQ(matches_menu_state(state, menu), state == menu_state(menu)) << a << "\n" << b;
      // Updating the stored state in place gives the built one, key order too.
      json updated = state;
      assign_menu_state(updated, menu);
      EXPECT_EQ(updated.dump(), menu_state(menu).dump()) << a << "\n" << b;
    }
  }
  // A stored state that is not one we built never matches.
  const ParsedMenu menu = parse_menu_packet(base, nullptr);
  json extra = menu_state(menu);
  extra["more"] = 1;
  json missing = menu_state(menu);
  missing.erase("grid_width");
  json reordered = json::object();
  // Walking extra backwards gives the right keys and values in reverse order; "more" is removed
  // again so that the order is the sole difference from a built state.
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) reordered[it.key()] = it.value();
  reordered.erase("more");
  json not_rows = menu_state(menu);
  not_rows["items"] = "a";
  for (const json& bad : {json(), json::array(), extra, missing, reordered, not_rows}) {
    EXPECT_FALSE(matches_menu_state(bad, menu)) << bad;
    json updated = bad;
    // The update has to give a full state even from null, a list or an object with wrong keys.
    assign_menu_state(updated, menu);
    EXPECT_EQ(updated.dump(), menu_state(menu).dump()) << bad;
  }
}

TEST(ServerMenu, SelectionAndSoundDecisions) {
  // A row number that still fits is kept. With 3 rows the last is 2, so 3 and -1 go to the first
  // row, and an empty menu has no row to select.
  EXPECT_EQ(rebuild_selection(2, 3), 2u);
  EXPECT_EQ(rebuild_selection(3, 3), 0u);
  EXPECT_EQ(rebuild_selection(-1, 3), 0u);
  EXPECT_EQ(rebuild_selection(std::nullopt, 0), std::nullopt);

  // An empty result means the selection is not to be touched. In the second case, position 7 does
  // not fit 3 rows and the adjusted row 2 differs from the current row 0, so 2 is chosen.
  struct Case { std::optional<std::int64_t> position; std::size_t rows;
                std::optional<std::size_t> adjusted, current, result; };
  const std::vector<Case> cases = {
      {1, 3, 2, 2, 1},                          // a valid position wins
      {7, 3, 2, 0, 2},                          // invalid position: the adjusted row
      {std::nullopt, 3, 2, 2, std::nullopt},    // already selected: left alone
      {std::nullopt, 3, std::nullopt, std::nullopt, 0},
      {std::nullopt, 3, std::nullopt, 1, std::nullopt},
      {std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selection_after_update(c.position, c.rows, c.adjusted, c.current), c.result);

  ParsedMenu m;
  m.items = {"a", "b"};
  m.item_sounds = {std::string("a.ogg"), std::nullopt};
  m.position = 0;
  EXPECT_EQ(selection_sound(m).kind, SelectionSound::Kind::none);  // not asked for
  m.play_selection_sound = true;
  EXPECT_EQ(selection_sound(m).name, "a.ogg");
  m.position = 1;
  EXPECT_EQ(selection_sound(m).kind, SelectionSound::Kind::menu_click);
  m.position.reset();
  EXPECT_EQ(selection_sound(m).kind, SelectionSound::Kind::none);
}

TEST(ServerMenu, ActivationPackets) {
  const MenuIds ids = {std::string("a"), std::nullopt};
  // Rows count from zero here and from one in the packet, so row 0 is sent as selection 1.
  EXPECT_EQ(menu_activation_packet(0, "lobby", ids).dump(),
            R"({"type":"menu","selection":1,"menu_id":"lobby","selection_id":"a"})");
  EXPECT_EQ(menu_activation_packet(1, "", ids).dump(), R"({"type":"menu","selection":2})");
  EXPECT_EQ(menu_activation_packet(4, std::nullopt, {}).dump(), R"({"type":"menu","selection":5})");
  // The number is already counted from one here and goes out unchanged; an absent menu id is sent
  // as null rather than left out.
  EXPECT_EQ(select_last_option_packet(2, std::nullopt, ids).dump(),
            R"({"type":"menu","menu_id":null,"selection":2})");
}

}  // namespace
}  // namespace tarvoss::shell
