#include "ui/menu_list.h"

#include <algorithm>
#include <chrono>

#include <wx/event.h>

#include "core/audio/sound_player.h"
#include "ui/enhance_wx/accessible.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tarvoss::ui {

namespace {

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool is_arrow(int code) {
  return code == WXK_LEFT || code == WXK_RIGHT || code == WXK_UP || code == WXK_DOWN;
}

// The character a search key adds, or 0 for keys that do not search.
char search_char(int code) {
  if (code >= 'A' && code <= 'Z') return static_cast<char>(code - 'A' + 'a');
  if (code >= 'a' && code <= 'z') return static_cast<char>(code);
  if (code >= '0' && code <= '9') return static_cast<char>(code);
  if (code == WXK_SPACE) return ' ';
  return 0;
}

}  // namespace

MenuList::MenuList(wxWindow* parent, audio::SoundPlayer* sound_manager, wxWindowID id,
                   const wxPoint& pos, const wxSize& size, const wxArrayString& choices,
                   long style, const wxString& accessible_name)
    : wxListBox(parent, id, pos, size, choices, style | wxWANTS_CHARS),
      sound_manager_(sound_manager),
      clock_(steady_seconds) {
  // The list box inserted the initial rows before this object existed.
  for (unsigned i = 0; i < GetCount(); ++i) texts_.push_back(GetString(i).utf8_string());
  sounds_.resize(texts_.size());
  if (!accessible_name.empty()) set_accessible_name(this, accessible_name);
  route_enter_through_key_events();
  use_fixed_row_height();
  Bind(wxEVT_KEY_DOWN, &MenuList::on_key_down, this);
  Bind(wxEVT_CHAR, &MenuList::on_char, this);
  Bind(wxEVT_LISTBOX, &MenuList::on_selection_changed, this);
  Bind(wxEVT_LISTBOX_DCLICK, &MenuList::on_double_click, this);
  Bind(wxEVT_LEFT_DOWN, &MenuList::on_mouse_down, this);
  Bind(wxEVT_RIGHT_DOWN, &MenuList::on_mouse_down, this);
}

void MenuList::route_enter_through_key_events() {
#ifdef __WXGTK__
  // wxGTK's list box catches Enter (with any modifiers) in a key-press handler
  // of its own, connected before the one that raises wx key events, and turns
  // it into a double click. The window's key hook would never see Enter and
  // Ctrl/Shift/Alt+Enter would activate, so we block that handler: it is the
  // first one connected with this list as its data.
  const guint signal_id = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
  const gulong handler = g_signal_handler_find(
      m_treeview, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
      signal_id, 0, nullptr, nullptr, static_cast<wxListBox*>(this));
  if (handler != 0) g_signal_handler_block(m_treeview, handler);
#endif
}

void MenuList::use_fixed_row_height() {
#ifdef __WXGTK__
  // Menu rows are single lines of text. Without this GTK measures the text of
  // every row it is given, which makes a long menu slow to show.
  GList* columns = gtk_tree_view_get_columns(m_treeview);
  for (GList* c = columns; c; c = c->next) {
    gtk_tree_view_column_set_sizing(GTK_TREE_VIEW_COLUMN(c->data), GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_expand(GTK_TREE_VIEW_COLUMN(c->data), TRUE);
  }
  g_list_free(columns);
  gtk_tree_view_set_fixed_height_mode(m_treeview, TRUE);
#endif
}

void MenuList::replace_rows(const std::vector<std::string>& texts) {
  wxArrayString rows;
  rows.reserve(texts.size());
  for (const auto& text : texts) rows.Add(wxString::FromUTF8(text));
  ++programmatic_;
#ifdef __WXGTK__
  // GTK keeps its cursor on the selected row (DoSetSelection), and a store
  // cleared under the view moves that cursor onto every next row as the rows
  // go: one focus event per row for the screen reader. Detached from the view
  // the store changes unseen; attaching it again is one change.
  GtkTreeModel* model = GTK_TREE_MODEL(m_liststore);
  g_object_ref(model);
  gtk_tree_view_set_model(m_treeview, nullptr);
#endif
  Clear();
  inserting_texts_ = &texts;
  if (!rows.empty()) Append(rows);
  inserting_texts_ = nullptr;
#ifdef __WXGTK__
  gtk_tree_view_set_model(m_treeview, model);
  g_object_unref(model);
#endif
  --programmatic_;
}

void MenuList::enable_multiletter_navigation(bool enable) {
  multiletter_enabled_ = enable;
  if (!enable) clear_search_buffer();
}

void MenuList::enable_grid_mode(bool enable, int grid_width) {
  grid_enabled_ = enable;
  grid_width_ = grid_width < 1 ? 1 : grid_width;
}

void MenuList::clear_search_buffer() { search_buffer_.clear(); }

void MenuList::set_item_sound(unsigned int n, const std::string& sound) {
  if (n >= GetCount()) return;
  SetClientObject(n, sound.empty() ? nullptr : new MenuItemData(sound));
  sounds_[n] = sound;
}

const std::string& MenuList::item_sound(unsigned int n) const {
  static const std::string none;
  return n < sounds_.size() ? sounds_[n] : none;
}

int MenuList::DoInsertItems(const wxArrayStringsAdapter& items, unsigned int pos, void** client_data,
                            wxClientDataType type) {
  const int last = wxListBox::DoInsertItems(items, pos, client_data, type);
  const auto at = static_cast<std::ptrdiff_t>(std::min<std::size_t>(pos, texts_.size()));
  std::vector<std::string> texts, sounds;
  texts.reserve(items.GetCount());
  sounds.reserve(items.GetCount());
  const bool given = inserting_texts_ && inserting_texts_->size() == items.GetCount();
  for (std::size_t i = 0; i < items.GetCount(); ++i) {
    texts.push_back(given ? (*inserting_texts_)[i] : items[i].utf8_string());
    const auto* data = type == wxClientData_Object && client_data
                           ? dynamic_cast<const MenuItemData*>(static_cast<wxClientData*>(client_data[i]))
                           : nullptr;
    sounds.push_back(data ? data->sound() : std::string());
  }
  texts_.insert(texts_.begin() + at, std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  sounds_.insert(sounds_.begin() + at, std::make_move_iterator(sounds.begin()), std::make_move_iterator(sounds.end()));
  return last;
}

void MenuList::DoDeleteOneItem(unsigned int n) {
  wxListBox::DoDeleteOneItem(n);
  if (n < texts_.size()) {
    texts_.erase(texts_.begin() + n);
    sounds_.erase(sounds_.begin() + n);
  }
}

void MenuList::DoClear() {
  wxListBox::DoClear();
  texts_.clear();
  sounds_.clear();
}

void MenuList::SetString(unsigned int n, const wxString& s) {
  wxListBox::SetString(n, s);
  if (n < texts_.size()) texts_[n] = s.utf8_string();
}

void MenuList::play_selection_sound(int index) {
  if (!sound_manager_) return;
  const std::string sound = index >= 0 ? item_sound(static_cast<unsigned>(index)) : std::string();
  if (!sound.empty()) {
    sound_manager_->play_sound(sound);
  } else {
    sound_manager_->play_menuclick();
  }
}

void MenuList::DoSetSelection(int n, bool select) {
  ++programmatic_;
  wxListBox::DoSetSelection(n, select);
#ifdef __WXGTK__
  // wxGTK selects the row but leaves GTK's cursor behind; the screen reader
  // follows the cursor and the next arrow key starts from it, so move it too.
  // The cursor's column and cell are named as well: a row chosen before the
  // list ever had the focus (a window still hidden) has no cursor column
  // otherwise, and GTK then never reports that row as focused, not even once
  // the list has the focus. With a column but no cell, the next arrow key
  // would only focus the cell instead of moving.
  if (select && n >= 0 && static_cast<unsigned>(n) < GetCount() && m_treeview) {
    GtkTreeView* view = GTK_TREE_VIEW(m_treeview);
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
    GList* cells = column ? gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column)) : nullptr;
    GtkCellRenderer* cell = cells ? GTK_CELL_RENDERER(cells->data) : nullptr;
    g_list_free(cells);
    GtkTreePath* path = gtk_tree_path_new_from_indices(n, -1);
    gtk_tree_view_set_cursor_on_cell(view, path, column, cell, FALSE);
    gtk_tree_path_free(path);
  }
#endif
  --programmatic_;
}

void MenuList::on_key_down(wxKeyEvent& event) {
  const int code = event.GetKeyCode();
  if (code == WXK_TAB) {
    Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
    return;
  }
  if (handle_arrow_keys(event)) return;
  if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && !event.ControlDown() &&
      !event.ShiftDown() && !event.AltDown()) {
    activate();
    return;
  }
  if (handle_search_key(event)) return;
  note_user_input();
  event.Skip();
}

bool MenuList::handle_arrow_keys(const wxKeyEvent& event) {
  const int code = event.GetKeyCode();
  if (grid_enabled_) {
    if (code == WXK_HOME) {
      grid_move(WXK_LEFT, true);
      return true;
    }
    if (code == WXK_END) {
      grid_move(WXK_RIGHT, true);
      return true;
    }
    if (!is_arrow(code) || event.ControlDown()) return false;
    grid_move(code, /*to_edge=*/event.AltDown());
    return true;
  }
  if ((code == WXK_UP || code == WXK_DOWN) && GetCount() == 1) {
    repeat_only_item();
    return true;
  }
  return false;
}

bool MenuList::handle_search_key(const wxKeyEvent& event) {
  const char c = search_char(event.GetKeyCode());
  if (c == 0) return false;
  if (!multiletter_enabled_) return true;  // neither we nor the list box search
  if (event.AltDown()) return false;
  const double now = clock_();
  if (now - last_keypress_time_ > search_timeout) search_buffer_.clear();
  search_buffer_.push_back(c);
  last_keypress_time_ = now;
  find_and_select(search_buffer_);
  return true;
}

void MenuList::find_and_select(const std::string& search_text) {
  const int n = static_cast<int>(texts_.size());
  if (n == 0 || search_text.empty()) return;
  const wxString needle = wxString::FromUTF8(search_text).Lower();
  auto matches = [&](int i) {
    return wxString::FromUTF8(texts_[static_cast<std::size_t>(i)]).Lower().StartsWith(needle);
  };
  const int selected = GetSelection();
  if (search_text.size() > 1 && selected != wxNOT_FOUND && matches(selected)) return;
  const int start = selected == wxNOT_FOUND ? 0 : selected;
  for (int step = 1; step <= n; ++step) {
    const int i = (start + step) % n;
    if (!matches(i)) continue;
    SetSelection(i);
    EnsureVisible(i);
    if (i != selected) play_selection_sound(i);
    return;
  }
}

// Grid moves go one cell (no wrapping); edge moves go to the first or last
// existing cell of the row or column. With nothing selected p counts as 0.
void MenuList::grid_move(int key_code, bool to_edge) {
  const int n = static_cast<int>(GetCount());
  if (n == 0) return;
  const int w = grid_width_;
  const int p = GetSelection() == wxNOT_FOUND ? 0 : GetSelection();
  const int row = p / w;
  const int col = p % w;
  int target = p;
  switch (key_code) {
    case WXK_LEFT:
      if (to_edge) {
        target = row * w;
      } else if (col > 0) {
        target = p - 1;
      }
      break;
    case WXK_RIGHT:
      if (to_edge) {
        target = std::min((row + 1) * w - 1, n - 1);
      } else if (col < w - 1 && p + 1 < n) {
        target = p + 1;
      }
      break;
    case WXK_UP:
      if (to_edge) {
        target = col;
      } else if (row > 0) {
        target = p - w;
      }
      break;
    case WXK_DOWN:
      if (to_edge) {
        target = col + ((n - 1 - col) / w) * w;
      } else if (p + w < n) {
        target = p + w;
      }
      break;
  }
  move_to(target, p);
}

void MenuList::move_to(int index, int from) {
  if (index == from) return;
  SetSelection(index);
  EnsureVisible(index);
  play_selection_sound(index);
}

void MenuList::repeat_only_item() {
  SetSelection(0);
  EnsureVisible(0);
  wxCommandEvent changed(wxEVT_LISTBOX, GetId());
  changed.SetEventObject(this);
  changed.SetInt(0);
  changed.SetString(GetString(0));
  raising_repeat_ = true;
  ProcessWindowEvent(changed);
  raising_repeat_ = false;
}

void MenuList::on_char(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_TAB) {
    Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
    return;
  }
  event.Skip();
}

void MenuList::on_selection_changed(wxCommandEvent& event) {
  // Our own cursor move inside DoSetSelection: a silent program selection.
  if (programmatic_ > 0) return;
  if (raising_repeat_ || user_input_) play_selection_sound(event.GetInt());
  event.Skip();
}

void MenuList::on_double_click(wxCommandEvent& /*event*/) { activate(); }

void MenuList::on_mouse_down(wxMouseEvent& event) {
  note_user_input();
  event.Skip();
}

void MenuList::note_user_input() {
  user_input_ = true;
  if (reset_pending_) return;
  reset_pending_ = true;
  // GTK handles the key or click right after us, in the same dispatch; the
  // selection change it raises arrives before this runs.
  CallAfter([this] {
    user_input_ = false;
    reset_pending_ = false;
  });
}

void MenuList::activate() {
  if (sound_manager_) sound_manager_->play_menuenter();
  for (wxWindow* w = GetParent(); w; w = w->GetParent()) {
    if (auto* target = dynamic_cast<MenuActivationTarget*>(w)) {
      wxCommandEvent event;
      target->on_menu_activate(event);
      return;
    }
  }
}

}  // namespace tarvoss::ui
