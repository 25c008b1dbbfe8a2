// Server menus. The server resends menus several times a second; rebuilding
// the list would make the screen reader announce it again and lose the
// player's place, so a resent menu is diffed into the shown rows.
#include <wx/textctrl.h>

#include "core/audio/sound_manager.h"
#include "core/net/network_manager.h"
#include "core/shell/menu_diff.h"
#include "core/shell/server_menu.h"
#include "ui/main_window.h"
#include "ui/menu_list.h"

namespace tarvoss::ui {

namespace {

// Lets the headless diff change the real list box.
class MenuListRows : public shell::MenuListModel {
 public:
  explicit MenuListRows(MenuList& list) : list_(list) {}
  std::size_t row_count() const override { return list_.GetCount(); }
  void insert_row(std::size_t index, const std::string& text) override {
    list_.Insert(wxString::FromUTF8(text), static_cast<unsigned>(std::min(index, row_count())));
  }
  void delete_row(std::size_t index) override {
    if (index < row_count()) list_.Delete(static_cast<unsigned>(index));
  }
  void set_row_text(std::size_t index, const std::string& text) override {
    if (index < row_count()) list_.SetString(static_cast<unsigned>(index), wxString::FromUTF8(text));
  }

 private:
  MenuList& list_;
};

std::optional<std::size_t> selection_of(const MenuList& list) {
  int sel = list.GetSelection();
  if (sel == wxNOT_FOUND) return std::nullopt;
  return static_cast<std::size_t>(sel);
}

}  // namespace

void MainWindow::select_menu_row(std::size_t index) {
  if (index >= menu_list_->GetCount()) return;
  menu_list_->SetSelection(static_cast<int>(index));
  menu_list_->EnsureVisible(static_cast<int>(index));
}

void MainWindow::set_multiletter_navigation(bool enabled) {
  multiletter_enabled = enabled;
  menu_list_->enable_multiletter_navigation(enabled);
}

void MainWindow::set_grid_mode(bool enabled, int grid_width) { menu_list_->enable_grid_mode(enabled, grid_width); }

void MainWindow::on_server_menu(const json& packet) {
  static const json no_state;
  const shell::ParsedMenu menu = shell::parse_menu_packet(packet, current_menu_state ? *current_menu_state : no_state);

  auto play_selection_sound = [&] {
    const shell::SelectionSound sound = shell::selection_sound(menu);
    if (sound.kind == shell::SelectionSound::Kind::row_sound) {
      sound_manager_->play_sound(sound.name, 1.0);
    } else if (sound.kind == shell::SelectionSound::Kind::menu_click) {
      sound_manager_->play_menuclick();
    }
  };

  if (current_menu_state && shell::matches_menu_state(*current_menu_state, menu)) {
    if (shell::is_row(menu.position, menu_list_->GetCount())) select_menu_row(static_cast<std::size_t>(*menu.position));
    play_selection_sound();
    return;
  }
  if (current_menu_state) {
    shell::assign_menu_state(*current_menu_state, menu);
  } else {
    current_menu_state = shell::menu_state(menu);
  }

  set_multiletter_navigation(menu.multiletter_enabled);
  set_grid_mode(menu.grid_enabled, static_cast<int>(std::clamp<int64_t>(menu.grid_width, 1, 1000)));
  escape_behavior = menu.escape_behavior;

  const bool same_menu = menu.menu_id == current_menu_id;
  if (current_mode == "edit") switch_to_list_mode();
  current_menu_id = menu.menu_id;
  const shell::MenuIds old_ids = std::move(current_menu_item_ids);
  current_menu_item_ids = menu.item_ids;

  if (!same_menu || menu_list_->IsEmpty()) {
    menu_list_->replace_rows(menu.items);
    // Selected before the focus arrives, so the screen reader lands on the
    // chosen row at once instead of on row 0 first.
    if (auto row = shell::rebuild_selection(menu.position, menu_list_->GetCount())) select_menu_row(*row);
    wxWindow* focus = wxWindow::FindFocus();
    if (focus != chat_input_ && focus != history_text_) menu_list_->SetFocus();
    show_after_first_menu();
  } else {
    const std::vector<std::string>& shown = menu_list_->row_texts();  // read before the rows change
    const auto ops = shell::compute_menu_diff(shown, menu.items, old_ids, menu.item_ids);
    MenuListRows rows(*menu_list_);
    const auto adjusted = shell::apply_menu_diff(rows, ops, selection_of(*menu_list_));
    if (auto row = shell::selection_after_update(menu.position, menu_list_->GetCount(), adjusted,
                                                 selection_of(*menu_list_))) {
      select_menu_row(*row);
    }
  }

  // Only rows whose sound changed are touched: long menus are resent often.
  static const std::string no_sound;
  // GTK counts the rows of its store on every GetCount: ask once.
  const unsigned rows = menu_list_->GetCount();
  for (unsigned i = 0; i < rows; ++i) {
    const std::string* wanted = shell::row_sound(menu.item_sounds, i);
    const std::string& sound = wanted ? *wanted : no_sound;
    if (menu_list_->item_sound(i) != sound) menu_list_->set_item_sound(i, sound);
  }
  play_selection_sound();
}

void MainWindow::on_menu_activate(wxCommandEvent& event) {
  auto selected = selection_of(*menu_list_);
  if (selected && session_.connected()) {
    network_->send_packet(shell::menu_activation_packet(*selected, current_menu_id, current_menu_item_ids));
  }
  event.Skip();
}

}  // namespace tarvoss::ui
