/*
 * Turns a server menu packet into a ParsedMenu, keeps its lasting part as a JSON state, and builds
 * the answers sent when a row is chosen. Parsing reads the stored state, so settings a packet
 * omits carry over while the menu id stays the same. The state can be compared with a parsed menu
 * or updated in place, and both rely on the exact key layout menu_state produces. The remaining
 * functions choose the selected row and its sound. Row indices count from 0 inside, while
 * selections in outgoing packets count from 1.
 */
#include "core/shell/server_menu.h"

#include <iterator>

#include "core/common/packet_fields.h"

namespace tarvoss::shell {

namespace {

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// A row's id: text, or a whole number taken as its text ("7"), so that the
// row can still be named in the answer. Anything else counts as no id.
std::optional<std::string> row_id(const json& row) {
  if (auto number = fields::as_int(row.is_object() && row.contains("id") ? row["id"] : json())) {
    return std::to_string(*number);
  }
  return fields::get_optional_string(row, "id");
}

}  // namespace

ParsedMenu parse_menu_packet(const json& packet, const json& current_state) {
  ParsedMenu menu;
  menu.menu_id = fields::get_optional_string(packet, "menu_id");
  const json empty = json::object();
  // Two missing ids also compare equal, so a menu without an id inherits from a stored state
  // without one.
  const bool same_menu = current_state.is_object() &&
                         fields::get_optional_string(current_state, "menu_id") == menu.menu_id;
  const json& previous = same_menu ? current_state : empty;

  // Each setting is looked up in the packet, then in the previous state, then as a fixed default.
  // If the same menu was stored with grid_width 4 and the packet omits it, the result is 4; for a
  // different menu it is 1.
  menu.multiletter_enabled = fields::get_bool(
      packet, "multiletter_enabled", fields::get_bool(previous, "multiletter_enabled", true));
  menu.escape_behavior = fields::get_string(
      packet, "escape_behavior", fields::get_string(previous, "escape_behavior", "keybind"));
  menu.grid_enabled =
      fields::get_bool(packet, "grid_enabled", fields::get_bool(previous, "grid_enabled", false));
  menu.grid_width =
      fields::get_int(packet, "grid_width", fields::get_int(previous, "grid_width", 1));

  const json& items = fields::get_array(packet, "items");
  menu.items.reserve(items.size());
  menu.item_ids.reserve(items.size());
  menu.item_sounds.reserve(items.size());
  // Each item adds one entry to all three vectors, so index i means the same row in texts, ids and
  // sounds.
  for (const json& item : items) {
    if (item.is_object()) {
      menu.items.push_back(fields::get_string(item, "text"));
      menu.item_ids.push_back(row_id(item));
      menu.item_sounds.push_back(fields::get_optional_string(item, "sound"));
    } else {
      // A bare string is its own text; other values are shown as their JSON text, so the number 5
      // becomes "5".
      menu.items.push_back(item.is_string() ? item.get<std::string>() : item.dump());
      menu.item_ids.emplace_back();
      menu.item_sounds.emplace_back();
    }
  }

  menu.position = fields::get_optional_int(packet, "position");
  // A whole-number position wins even when it lies outside the rows; selection_id is not consulted
  // then. Otherwise the first row with the wanted id is taken, and an unknown id leaves the
  // position empty.
  if (!menu.position) {  // absent, or not a whole number
    if (auto wanted = fields::get_optional_string(packet, "selection_id")) {
      for (std::size_t i = 0; i < menu.item_ids.size(); ++i) {
        if (menu.item_ids[i] == *wanted) {
          menu.position = static_cast<std::int64_t>(i);
          break;
        }
      }
    }
  }
  // Not inherited from the previous state: each packet has to ask for the sound again.
  menu.play_selection_sound = fields::get_bool(packet, "play_selection_sound", false);
  return menu;
}

// Row ids, position and play_selection_sound are left out, so a later comparison with this state
// can't notice a change in them.
json menu_state(const ParsedMenu& menu) {
  json sounds = json::array();
  for (const auto& sound : menu.item_sounds) sounds.push_back(optional_text(sound));
  return json{{"menu_id", optional_text(menu.menu_id)},
              {"items", menu.items},
              {"item_sounds", std::move(sounds)},
              {"multiletter_enabled", menu.multiletter_enabled},
              {"escape_behavior", menu.escape_behavior},
              {"grid_enabled", menu.grid_enabled},
              {"grid_width", menu.grid_width}};
}

namespace {

bool matches_text(const json& value, const std::string& text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A missing text matches only null, so it stays distinct from an empty string.
bool matches_text(const json& value, const std::optional<std::string>& text) {
  return text ? matches_text(value, *text) : value.is_null();
}

}  // namespace

namespace {

// Keep in step with menu_state, in names and order. If they differ, is_built_state rejects every
// state, so nothing matches and each assignment rebuilds the whole state.
constexpr const char* kStateKeys[] = {"menu_id", "items", "item_sounds", "multiletter_enabled",
                                      "escape_behavior", "grid_enabled", "grid_width"};

// A state as menu_state builds it: the same keys in the same order, arrays
// where the rows go.
bool is_built_state(const json& state) {
  if (!state.is_object() || state.size() != std::size(kStateKeys)) return false;
  std::size_t i = 0;
  for (auto it = state.begin(); it != state.end(); ++it, ++i) {
    if (it.key() != kStateKeys[i]) return false;
  }
  // Reads these keys only after the loop has proved they exist, since operator[] on a const object
  // must not be given a missing key.
  return state["items"].is_array() && state["item_sounds"].is_array();
}

}  // namespace

bool matches_menu_state(const json& state, const ParsedMenu& menu) {
  // Has to come first: the lookups below assume that every key is present.
  if (!is_built_state(state)) return false;
  if (!matches_text(state["menu_id"], menu.menu_id) ||
      !matches_text(state["escape_behavior"], menu.escape_behavior)) {
    return false;
  }
  if (state["multiletter_enabled"] != menu.multiletter_enabled || state["grid_enabled"] != menu.grid_enabled ||
      state["grid_width"] != menu.grid_width) {
    return false;
  }
  const json& items = state["items"];
  const json& sounds = state["item_sounds"];
  // Equal sizes keep the indexing in both loops within bounds.
  if (items.size() != menu.items.size() || sounds.size() != menu.item_sounds.size()) return false;
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    if (!matches_text(items[i], menu.items[i])) return false;
  }
  for (std::size_t i = 0; i < menu.item_sounds.size(); ++i) {
    if (!matches_text(sounds[i], menu.item_sounds[i])) return false;
  }
  return true;
}

namespace {

// Writes only on a difference, so unchanged rows keep the strings they already hold.
void assign_text(json& value, const std::string& text) {
  if (!matches_text(value, text)) value = text;
}

void assign_text(json& value, const std::optional<std::string>& text) {
  if (!matches_text(value, text)) value = text ? json(*text) : json(nullptr);
}

template <typename Texts>
void assign_texts(json& array, const Texts& texts) {
  // get_ref throws if the value is not an array; is_built_state has checked that for both callers.
  // Resizing drops surplus rows and adds null ones, which the loop then fills or, for a missing
  // sound, leaves null.
  auto& values = array.get_ref<json::array_t&>();
  values.resize(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) assign_text(values[i], texts[i]);
}

}  // namespace

void assign_menu_state(json& state, const ParsedMenu& menu) {
  if (!is_built_state(state)) {  // not one we built: replaced whole
    state = menu_state(menu);
    return;
  }
  assign_text(state["menu_id"], menu.menu_id);
  assign_texts(state["items"], menu.items);
  assign_texts(state["item_sounds"], menu.item_sounds);
  state["multiletter_enabled"] = menu.multiletter_enabled;
  assign_text(state["escape_behavior"], menu.escape_behavior);
  state["grid_enabled"] = menu.grid_enabled;
  state["grid_width"] = menu.grid_width;
}

// With 3 rows, positions 0 to 2 pass, while -1, 3 and an empty position fail. With no rows nothing
// passes.
bool is_row(std::optional<std::int64_t> position, std::size_t row_count) {
  return position && *position >= 0 && static_cast<std::uint64_t>(*position) < row_count;
}

std::optional<std::size_t> rebuild_selection(std::optional<std::int64_t> position,
                                             std::size_t row_count) {
  if (row_count == 0) return std::nullopt;
  // An unusable position falls back to the first row: position 9 in a list of 5 gives 0.
  return is_row(position, row_count) ? static_cast<std::size_t>(*position) : 0;
}

std::optional<std::size_t> selection_after_update(std::optional<std::int64_t> position,
                                                  std::size_t row_count,
                                                  std::optional<std::size_t> adjusted,
                                                  std::optional<std::size_t> current) {
  // A valid position from the server wins over the adjusted selection, even if that row is already
  // current.
  if (is_row(position, row_count)) return static_cast<std::size_t>(*position);
  if (row_count == 0) return std::nullopt;
  if (adjusted && *adjusted < row_count) {
    // An empty result here means there is nothing to change, not that the selection is cleared:
    // adjusted 4 with current 4 gives nothing, adjusted 3 with current 4 gives 3.
    if (adjusted == current) return std::nullopt;
    return adjusted;
  }
  // The list has rows but neither a usable target nor a selection, so the first row is chosen.
  if (!current) return 0;
  return std::nullopt;
}

// The pointer refers into item_sounds and is valid only while that vector is left unchanged. An
// empty sound name counts as none.
const std::string* row_sound(const MenuIds& item_sounds, std::size_t index) {
  if (index >= item_sounds.size() || !item_sounds[index] || item_sounds[index]->empty()) return nullptr;
  return &*item_sounds[index];
}

SelectionSound selection_sound(const ParsedMenu& menu) {
  if (!menu.play_selection_sound || !menu.position) return {};
  if (is_row(menu.position, menu.items.size())) {
    if (const std::string* sound = row_sound(menu.item_sounds, static_cast<std::size_t>(*menu.position)))
      return {SelectionSound::Kind::row_sound, *sound};
  }
  // Also reached when the position lies outside the rows, so a requested sound still gives the
  // click.
  return {SelectionSound::Kind::menu_click, {}};
}

std::optional<std::string> item_id_at(const MenuIds& item_ids, std::optional<std::size_t> index) {
  if (!index || *index >= item_ids.size()) return std::nullopt;
  return item_ids[*index];
}

json menu_activation_packet(std::size_t selected, const std::optional<std::string>& menu_id,
                            const MenuIds& item_ids) {
  json packet = {{"type", "menu"}, {"selection", selected + 1}};
  // A missing or empty menu id is left out of the packet here, whereas select_last_option_packet
  // sends null for a missing one.
  if (menu_id && !menu_id->empty()) packet["menu_id"] = *menu_id;
  if (auto id = item_id_at(item_ids, selected)) packet["selection_id"] = *id;
  return packet;
}

json select_last_option_packet(std::size_t row_count, const std::optional<std::string>& menu_id,
                               const MenuIds& item_ids) {
  // row_count is already the last row's number counted from 1: with 4 rows the selection is 4 and
  // the id comes from index 3.
  json packet = {{"type", "menu"}, {"menu_id", optional_text(menu_id)}, {"selection", row_count}};
  // With no rows, row_count - 1 would wrap around to the largest size_t.
  if (row_count > 0) {
    if (auto id = item_id_at(item_ids, row_count - 1)) packet["selection_id"] = *id;
  }
  return packet;
}

}  // namespace tarvoss::shell
