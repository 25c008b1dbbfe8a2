// Two menus in a row, as the server resends them: the menu packet parser and
// the diff that turns the shown rows into the new ones. Input: a JSON array
// of two menu packets (and optionally the selected row), or any other bytes,
// from which two menus are built row by row.
#include <algorithm>
#include <set>

#include "core/shell/menu_diff.h"
#include "core/shell/server_menu.h"
#include "fuzz_support.h"

namespace {

using tarvoss::json;
namespace shell = tarvoss::shell;

struct Menus {
  std::vector<std::string> old_rows, new_rows;
  shell::MenuIds old_ids, new_ids;
  std::optional<std::size_t> selection;
};

bool from_packets(const json& input, Menus& menus) {
  if (!input.is_array() || input.size() < 2) return false;
  const shell::ParsedMenu first = shell::parse_menu_packet(input[0], nullptr);
  const shell::ParsedMenu second = shell::parse_menu_packet(input[1], shell::menu_state(first));
  for (const shell::ParsedMenu* menu : {&first, &second}) {
    FUZZ_CHECK(menu->item_ids.size() == menu->items.size(), "one id slot per row");
    FUZZ_CHECK(menu->item_sounds.size() == menu->items.size(), "one sound slot per row");
    if (auto row = shell::rebuild_selection(menu->position, menu->items.size()))
      FUZZ_CHECK(*row < menu->items.size(), "rebuild selects a row");
    else
      FUZZ_CHECK(menu->items.empty(), "rebuild selects a row when there are rows");
    const shell::SelectionSound sound = shell::selection_sound(*menu);
    if (sound.kind == shell::SelectionSound::Kind::row_sound) FUZZ_CHECK(!sound.name.empty(), "row sound");
  }
  // The settings a resent menu leaves out come from the same menu before it.
  if (first.menu_id == second.menu_id && input[1].is_object() && !input[1].contains("escape_behavior"))
    FUZZ_CHECK(second.escape_behavior == first.escape_behavior, "escape behaviour carried over");
  menus.old_rows = first.items;
  menus.new_rows = second.items;
  menus.old_ids = first.item_ids;
  menus.new_ids = second.item_ids;
  if (input.size() > 2 && input[2].is_number_unsigned()) menus.selection = input[2].get<std::size_t>();
  else if (first.position && *first.position >= 0) menus.selection = static_cast<std::size_t>(*first.position);
  return true;
}

// Rows from a few texts and ids, so that repeats, moves and gaps are common.
void from_bytes(tarvoss::fuzz::Input& in, Menus& menus) {
  const uint8_t shape = in.byte();
  const std::size_t old_count = in.byte() % 24, new_count = in.byte() % 24;
  const bool with_ids = shape & 1;
  for (auto [rows, ids, count] : {std::tuple{&menus.old_rows, &menus.old_ids, old_count},
                                  std::tuple{&menus.new_rows, &menus.new_ids, new_count}}) {
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t b = in.byte();
      rows->push_back(std::string(1, static_cast<char>('a' + b % 6)));
      if (with_ids) {
        if ((b >> 3) == 31) ids->emplace_back();  // now and then a row without id
        else ids->push_back("id" + std::to_string((b >> 3) % 16));
      }
    }
  }
  const uint8_t selected = in.byte();
  if (selected != 255) menus.selection = selected % 24;
}

bool unique_ids(const shell::MenuIds& ids, std::size_t rows) {
  if (ids.size() != rows) return false;
  std::set<std::string> seen;
  for (const auto& id : ids)
    if (!id || !seen.insert(*id).second) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // many rows only make each run slower
  tarvoss::fuzz::Input in(data, size);
  Menus menus;
  // A tiny table limit now and then, so both text-diff methods run.
  shell::detail::set_lcs_table_limit(size % 2 ? 64 : std::size_t{32} << 20);
  json input;
  if (!(tarvoss::fuzz::parse_json(std::string_view(reinterpret_cast<const char*>(data), size), input) &&
        from_packets(input, menus))) {
    from_bytes(in, menus);
  }

  const std::vector<shell::MenuDiffOp> ops =
      shell::compute_menu_diff(menus.old_rows, menus.new_rows, menus.old_ids, menus.new_ids);
  shell::VectorListModel list(menus.old_rows);
  const std::optional<std::size_t> selection = shell::apply_menu_diff(list, ops, menus.selection);
  FUZZ_CHECK(list.rows == menus.new_rows, "the diff gives exactly the new rows");
  FUZZ_CHECK(list.changes == ops.size(), "every operation applies");
  FUZZ_CHECK(!selection || *selection < list.rows.size(), "the selection names a row");
  const bool had_selection = menus.selection && *menus.selection < menus.old_rows.size();
  if (menus.old_rows == menus.new_rows && menus.old_ids == menus.new_ids)
    FUZZ_CHECK(ops.empty() && selection == (had_selection ? menus.selection : std::nullopt), "no change");

  // With unique ids on both sides, the selected row keeps its id when it stays.
  if (had_selection && unique_ids(menus.old_ids, menus.old_rows.size()) &&
      unique_ids(menus.new_ids, menus.new_rows.size())) {
    const std::string& id = *menus.old_ids[*menus.selection];
    const auto found = std::find(menus.new_ids.begin(), menus.new_ids.end(), id);
    std::set<std::optional<std::string>> old_set(menus.old_ids.begin(), menus.old_ids.end());
    std::set<std::optional<std::string>> new_set(menus.new_ids.begin(), menus.new_ids.end());
    if (old_set == new_set) {
      // Only the order changed: the rows stay in place and take the new texts.
      FUZZ_CHECK(selection == menus.selection, "a reordered menu keeps the selected place");
    } else if (found != menus.new_ids.end()) {
      FUZZ_CHECK(selection == static_cast<std::size_t>(found - menus.new_ids.begin()),
                 "the selection follows its row: " + id);
    }
  }
  return 0;
}
