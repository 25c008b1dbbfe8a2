// Shortcuts and the window-wide key hook.
#include <wx/accel.h>
#include <wx/textctrl.h>

#include "core/audio/sound_manager.h"
#include "core/net/network_manager.h"
#include "core/shell/key_names.h"
#include "ui/main_window.h"
#include "ui/menu_list.h"

namespace tarvoss::ui {

namespace {
struct Shortcut {
  int flags;
  int key;
  void (MainWindow::*handler)();
};

// Active whenever the window is.
const Shortcut kCommonShortcuts[] = {
    {wxACCEL_ALT, 'M', &MainWindow::on_focus_menu},
    {wxACCEL_NORMAL, WXK_F6, &MainWindow::on_toggle_table_chat},
    {wxACCEL_SHIFT, WXK_F6, &MainWindow::on_toggle_global_chat},
    {wxACCEL_NORMAL, WXK_F7, &MainWindow::on_ambience_down},
    {wxACCEL_NORMAL, WXK_F8, &MainWindow::on_ambience_up},
    {wxACCEL_NORMAL, WXK_F9, &MainWindow::on_volume_down},
    {wxACCEL_NORMAL, WXK_F10, &MainWindow::on_volume_up},
    {wxACCEL_NORMAL, WXK_F2, &MainWindow::on_list_online},
    {wxACCEL_SHIFT, WXK_F2, &MainWindow::on_list_online_with_games},
    {wxACCEL_ALT, 'P', &MainWindow::on_ping},
};

// Plain characters: active only while the menu list has the focus, so that
// they stay ordinary characters in the chat and edit boxes.
const Shortcut kBufferShortcuts[] = {
    {wxACCEL_NORMAL, '[', &MainWindow::on_prev_buffer},
    {wxACCEL_NORMAL, ']', &MainWindow::on_next_buffer},
    {wxACCEL_SHIFT, '[', &MainWindow::on_first_buffer},
    {wxACCEL_SHIFT, ']', &MainWindow::on_last_buffer},
    {wxACCEL_NORMAL, ',', &MainWindow::on_older_message},
    {wxACCEL_NORMAL, '.', &MainWindow::on_newer_message},
    {wxACCEL_SHIFT, ',', &MainWindow::on_oldest_message},
    {wxACCEL_SHIFT, '.', &MainWindow::on_newest_message},
    {wxACCEL_NORMAL, WXK_F4, &MainWindow::on_buffer_mute_toggle},
    // wxGTK names a shifted key by the first key whose plain character is the
    // shifted one. Keymaps with the extra key beside the left Shift (the
    // 105-key layouts, and Xvfb's default) have a plain '<' and '>' there, so
    // Shift+, and Shift+. arrive as Shift+'<' and Shift+'>'.
    {wxACCEL_SHIFT, '<', &MainWindow::on_oldest_message},
    {wxACCEL_SHIFT, '>', &MainWindow::on_newest_message},
};
}  // namespace

void MainWindow::_setup_accelerators() {
  std::vector<wxAcceleratorEntry> common;
  std::vector<wxAcceleratorEntry> all;
  int id = wxID_HIGHEST + 1000;
  auto add = [&](const Shortcut& s, std::vector<wxAcceleratorEntry>& into) {
    const int command = id++;
    into.emplace_back(s.flags, s.key, command);
    Bind(wxEVT_MENU, [this, handler = s.handler](wxCommandEvent&) { (this->*handler)(); }, command);
    return command;
  };
  for (const auto& s : kCommonShortcuts) add(s, common);
  all = common;
  for (const auto& s : kBufferShortcuts) add(s, all);
  accel_table_without_buffers_ = std::make_unique<wxAcceleratorTable>(static_cast<int>(common.size()), common.data());
  accel_table_with_buffers_ = std::make_unique<wxAcceleratorTable>(static_cast<int>(all.size()), all.data());
  SetAcceleratorTable(*accel_table_without_buffers_);
  Bind(wxEVT_CHAR_HOOK, &MainWindow::on_char_hook, this);
}

}  // namespace tarvoss::ui

namespace tarvoss::ui {

void MainWindow::on_char_hook(wxKeyEvent& event) {
  shell::KeyPress key;
  key.code = event.GetKeyCode();
  key.control = event.ControlDown();
  key.alt = event.AltDown();
  key.shift = event.ShiftDown();

  shell::KeyContext context;
  context.edit_mode = current_mode == "edit";
  context.menu_has_focus = wxWindow::FindFocus() == menu_list_;
  context.connected = session_.connected();
  context.multiletter_enabled = multiletter_enabled;
  context.escape_behavior = escape_behavior;
  context.menu_id = current_menu_id;
  context.row_count = menu_list_->GetCount();
  int sel = menu_list_->GetSelection();
  if (sel != wxNOT_FOUND) context.selection = static_cast<std::size_t>(sel);
  context.item_ids = current_menu_item_ids;

  const shell::KeyRoute route = shell::route_key(key, context);
  if (route.cancel_edit) {
    cancel_edit_mode();
    return;
  }
  if (route.play_menuenter) sound_manager_->play_menuenter();
  if (route.packet) network_->send_packet(*route.packet);
  if (!route.consume) event.Skip();
}

}  // namespace tarvoss::ui
