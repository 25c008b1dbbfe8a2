#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/shell/menu_diff.h"

// The `menu` packet without a window: parsing, the state that tells whether a
// resent menu changed, where the selection goes, which sound plays and the
// packets a menu sends back.
namespace tarvoss::shell {

struct ParsedMenu {
  std::vector<std::string> items;
  MenuIds item_ids;
  MenuIds item_sounds;
  std::optional<std::string> menu_id;
  bool multiletter_enabled = true;
  std::string escape_behavior = "keybind";
  bool grid_enabled = false;
  std::int64_t grid_width = 1;
  std::optional<std::int64_t> position;  // row to select, from 0 (may name no row)
  bool play_selection_sound = false;
};

// `current_state` is the window's current_menu_state (null when absent). The
// four settings fall back to it only when it belongs to the same menu id.
ParsedMenu parse_menu_packet(const json& packet, const json& current_state);

// The map compared to decide whether a resent menu is unchanged: menu_id,
// items, item_sounds and the four settings (ids and position are not in it).
json menu_state(const ParsedMenu& menu);

// Whether `state` equals menu_state(menu), without building it: long menus
// are resent several times a second, mostly unchanged.
bool matches_menu_state(const json& state, const ParsedMenu& menu);

// Makes `state` equal menu_state(menu), changing only what differs: a resent
// long menu usually differs in a row or two.
void assign_menu_state(json& state, const ParsedMenu& menu);

bool is_row(std::optional<std::int64_t> position, std::size_t row_count);

// Rebuild: `position` when it names a row, else row 0; nothing for no rows.
std::optional<std::size_t> rebuild_selection(std::optional<std::int64_t> position,
                                             std::size_t row_count);

// After a diff update: the row to select, or nothing to leave the list alone.
// `adjusted` is what apply_menu_diff returned, `current` the list's selection.
std::optional<std::size_t> selection_after_update(std::optional<std::int64_t> position,
                                                  std::size_t row_count,
                                                  std::optional<std::size_t> adjusted,
                                                  std::optional<std::size_t> current);

// The row's sound when it has a non-empty one (null otherwise); read in
// place, as every row of a long menu is asked on each update.
const std::string* row_sound(const MenuIds& item_sounds, std::size_t index);

// play_selection_sound: nothing when not asked for or without a position; the row's sound when the
// position is a row with a sound; else the menu click.
struct SelectionSound {
  enum class Kind { none, row_sound, menu_click };
  Kind kind = Kind::none;
  std::string name;  // row_sound only
};
SelectionSound selection_sound(const ParsedMenu& menu);

// `menu` sent when the selected row is activated: selection counts from 1,
// menu_id only when non-empty, selection_id only when the row has an id.
json menu_activation_packet(std::size_t selected, const std::optional<std::string>& menu_id,
                            const MenuIds& item_ids);

// `menu` sent by Escape under "select_last_option": menu_id (null when
// absent), selection = row count, selection_id when the last row has one.
json select_last_option_packet(std::size_t row_count, const std::optional<std::string>& menu_id,
                               const MenuIds& item_ids);

// The id stored for a row, when there is one.
std::optional<std::string> item_id_at(const MenuIds& item_ids, std::optional<std::size_t> index);

}  // namespace tarvoss::shell
