#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "core/common/json.h"
#include "core/shell/menu_diff.h"

// Which key presses go to the server as `keybind` packets, decided without a
// toolkit: the window describes the key press and acts on the decision.
namespace tarvoss::shell {

// Key codes as wxWidgets reports them in key-down events (WXK_* values; they
// are part of wx's stable interface). Letters arrive as 'A'..'Z', the main
// digit row as '0'..'9'.
namespace keycode {
inline constexpr int back = 8;
inline constexpr int tab = 9;
inline constexpr int enter = 13;  // WXK_RETURN
inline constexpr int escape = 27;
inline constexpr int space = 32;
inline constexpr int delete_key = 127;
inline constexpr int end = 312;
inline constexpr int home = 313;
inline constexpr int left = 314;
inline constexpr int up = 315;
inline constexpr int right = 316;
inline constexpr int down = 317;
inline constexpr int insert = 322;
inline constexpr int numpad0 = 324;  // ..numpad9 = 333
inline constexpr int f1 = 340;       // ..f24 = 363
inline constexpr int page_up = 366;
inline constexpr int page_down = 367;
inline constexpr int numpad_enter = 370;
inline constexpr int numpad_left = 376;
inline constexpr int numpad_up = 377;
inline constexpr int numpad_right = 378;
inline constexpr int numpad_down = 379;
constexpr int function_key(int n) { return f1 + n - 1; }  // F1..F24
}  // namespace keycode

struct KeyPress {
  int code = 0;
  bool control = false;
  bool alt = false;
  bool shift = false;
};

// The key's name for the server, or nothing for keys that never reach it.
// Arrows are named only when the menu has no rows or Ctrl is held (else the
// list moves); plain Enter activates the row; Alt+P is the ping shortcut.
std::optional<std::string> key_name(const KeyPress& key, bool menu_has_rows);

// The sending rule: only while connected, and for letters and digits only
// when type-ahead search is off or a modifier is held.
bool keybind_allowed(const std::string& name, const KeyPress& key, bool connected,
                     bool multiletter_enabled);

// `keybind`: key, control, alt, shift, menu_id, menu_index (from 1, or null),
// menu_item_id (or null).
json keybind_packet(const std::string& name, const KeyPress& key,
                    const std::optional<std::string>& menu_id,
                    std::optional<std::size_t> selection, const MenuIds& item_ids);

// Everything the key hook needs to know about the window.
struct KeyContext {
  bool edit_mode = false;       // current_mode == "edit"
  bool menu_has_focus = false;  // the menu list has the focus
  bool connected = false;
  bool multiletter_enabled = true;
  std::string escape_behavior = "keybind";
  std::optional<std::string> menu_id;
  std::size_t row_count = 0;
  std::optional<std::size_t> selection;
  MenuIds item_ids;
};

struct KeyRoute {
  bool consume = false;            // false: pass the key on (shortcuts, then the control)
  bool cancel_edit = false;        // Escape in edit mode: empty answer, back to list mode
  bool play_menuenter = false;     // before sending under "select_last_option"
  std::optional<json> packet;      // to send
};

// The window-wide key hook's decision for one key-down.
KeyRoute route_key(const KeyPress& key, const KeyContext& context);

}  // namespace tarvoss::shell
