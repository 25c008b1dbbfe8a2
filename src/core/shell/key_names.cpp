/*
 * Decides what one key-down does in a server menu and builds the packet it causes, if there is
 * one. route_key tries edit mode first, then menu focus, then Escape and Backspace, and only then
 * the general path, where key_name must give a name and keybind_allowed must agree before
 * keybind_packet runs. No state is kept between calls, so the result depends only on the key and
 * the context. A route with consume still false leaves the key to the caller.
 */
#include "core/shell/key_names.h"

#include <array>
#include <string_view>

#include "core/shell/server_menu.h"

namespace tarvoss::shell {

namespace {

bool any_modifier(const KeyPress& key) { return key.control || key.alt || key.shift; }

// Names that skip the type-ahead test in keybind_allowed. Letters and digits are absent, so with
// type-ahead on a plain "b" stays with the list while "f1" is still sent.
constexpr std::array<std::string_view, 11> kAlwaysSent = {
    "f1", "f3", "f5", "escape", "space", "backspace", "enter", "up", "down", "left", "right"};

}  // namespace

std::optional<std::string> key_name(const KeyPress& key, bool menu_has_rows) {
  switch (key.code) {
    case keycode::up:
    case keycode::down:
    case keycode::left:
    case keycode::right: {
      if (menu_has_rows && !key.control) return std::nullopt;
      switch (key.code) {
        case keycode::up: return "up";
        case keycode::down: return "down";
        case keycode::left: return "left";
        default: return "right";
      }
    }
    case keycode::function_key(1): return "f1";
    case keycode::function_key(3): return "f3";
    case keycode::function_key(5): return "f5";
    case keycode::escape: return "escape";
    case keycode::back: return "backspace";
    case keycode::space: return "space";
    case keycode::enter:
    case keycode::numpad_enter:
      // Without a modifier Enter gets no name, so route_key leaves it unconsumed.
      if (!any_modifier(key)) return std::nullopt;
      return "enter";
    default: break;
  }
  int code = key.code;
  // Lowercase codes are folded to uppercase first, so 'b' (98) becomes 'B' (66) and both give the
  // name "b".
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code >= 'A' && code <= 'Z') {
    if (code == 'P' && key.alt && !key.control && !key.shift) return std::nullopt;  // ping
    return std::string(1, static_cast<char>(code - 'A' + 'a'));
  }
  if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
  return std::nullopt;
}

bool keybind_allowed(const std::string& name, const KeyPress& key, bool connected,
                     bool multiletter_enabled) {
  if (!connected) return false;
  for (auto always : kAlwaysSent)
    if (name == always) return true;
  return !multiletter_enabled || any_modifier(key);
}

json keybind_packet(const std::string& name, const KeyPress& key,
                    const std::optional<std::string>& menu_id,
                    std::optional<std::size_t> selection, const MenuIds& item_ids) {
  // Empty when nothing is selected or the row has no id; the packet then carries null, so its keys
  // are the same for every press.
  const auto id = item_id_at(item_ids, selection);
  return json{{"type", "keybind"},
              {"key", name},
              {"control", key.control},
              {"alt", key.alt},
              {"shift", key.shift},
              {"menu_id", menu_id ? json(*menu_id) : json(nullptr)},
              {"menu_index", selection ? json(*selection + 1) : json(nullptr)},
              {"menu_item_id", id ? json(*id) : json(nullptr)}};
}

KeyRoute route_key(const KeyPress& key, const KeyContext& context) {
  KeyRoute route;
  // Comes before the focus test, so Escape cancels editing wherever the focus is; other keys pass
  // through untouched.
  if (context.edit_mode) {
    if (key.code == keycode::escape) {
      route.consume = true;
      route.cancel_edit = true;
    }
    return route;
  }
  if (!context.menu_has_focus) return route;

  if (key.code == keycode::escape || key.code == keycode::back) {
    // Backspace in the main menu is passed on under every escape_behavior, while Escape there
    // still follows the setting.
    if (key.code == keycode::back && context.menu_id == "main_menu") return route;
    if (context.escape_behavior == "select_last_option") {
      route.consume = true;
      // The key is consumed even when offline or without rows; only the sound and packet are
      // dropped.
      if (context.connected && context.row_count > 0) {
        route.play_menuenter = true;
        route.packet = select_last_option_packet(context.row_count, context.menu_id, context.item_ids);
      }
      return route;
    }
    if (context.escape_behavior == "escape_event") {
      route.consume = true;
      if (context.connected) {
        route.packet = json{{"type", "escape"},
                            {"menu_id", context.menu_id ? json(*context.menu_id) : json(nullptr)}};
      }
      return route;
    }
  }

  const auto name = key_name(key, context.row_count > 0);
  // Not consumed, so a letter held back for type-ahead still reaches the list.
  if (!name || !keybind_allowed(*name, key, context.connected, context.multiletter_enabled))
    return route;
  route.consume = true;
  route.packet = keybind_packet(*name, key, context.menu_id, context.selection, context.item_ids);
  return route;
}

}  // namespace tarvoss::shell
