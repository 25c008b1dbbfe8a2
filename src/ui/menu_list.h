#pragma once
#include <functional>
#include <string>
#include <vector>

#include <wx/clntdata.h>
#include <wx/listbox.h>

namespace tarvoss::audio {
class SoundPlayer;
}

namespace tarvoss::ui {

// A window that reacts when the player activates a row of a MenuList (Enter
// or a double click). The list walks up its parents and calls the first one
// that implements this; the main window does.
class MenuActivationTarget {
 public:
  virtual ~MenuActivationTarget() = default;
  virtual void on_menu_activate(wxCommandEvent& event) = 0;
};

// Client data of a menu row: the row's own sound, played when the player
// moves onto it instead of the menu click.
class MenuItemData : public wxClientData {
 public:
  explicit MenuItemData(std::string sound) : sound_(std::move(sound)) {}
  const std::string& sound() const { return sound_; }

 private:
  std::string sound_;
};

// The list in which the server's menus are shown: a native list box (a
// GtkTreeView that the screen reader reads) with type-ahead search over
// several letters, an optional grid in which the arrows move over rows and
// columns, Enter activation, Tab leaving the list although it wants all keys,
// a sound for every selection change the player makes and for activation, and
// the repeat of the only row.
//
// Selections the program makes (SetSelection, Select) are silent and raise no
// event, as with any list box.
class MenuList : public wxListBox {
 public:
  // Seconds on a monotonic clock; tests inject their own.
  using Clock = std::function<double()>;

  // `sound_manager` may be null: the list then works silently. It must
  // outlive the list. The style always gets wxWANTS_CHARS so Tab and Enter
  // reach the list; single selection is the list box default.
  explicit MenuList(wxWindow* parent, audio::SoundPlayer* sound_manager = nullptr,
                    wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, const wxArrayString& choices = {},
                    long style = 0, const wxString& accessible_name = {});

  void enable_multiletter_navigation(bool enable = true);
  void enable_grid_mode(bool enable = true, int grid_width = 1);
  void clear_search_buffer();

  bool multiletter_enabled() const { return multiletter_enabled_; }
  bool grid_enabled() const { return grid_enabled_; }
  int grid_width() const { return grid_width_; }
  const std::string& search_buffer() const { return search_buffer_; }

  // Longest pause, in seconds, between two characters of one search.
  double search_timeout = 0.15;
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // Row sounds: an empty name removes the row's own sound (the row then
  // plays the menu click). item_sound gives "" for a row without one.
  void set_item_sound(unsigned int n, const std::string& sound);
  const std::string& item_sound(unsigned int n) const;

  // The row's own sound at full volume, or the menu click; nothing without
  // a sound manager. The main window uses it for `play_selection_sound`.
  void play_selection_sound(int index);

  // Runs find-and-select for a search text (what typing does).
  void find_and_select(const std::string& search_text);

  // Replaces every row at once, leaving nothing selected. Unlike Clear()
  // followed by Append(), the screen reader hears no focus move over the rows
  // being removed: it is told once that the list changed.
  // The texts are UTF-8, as the server sent them; they become the row
  // mirrors as they are, without a second conversion.
  void replace_rows(const std::vector<std::string>& rows);

  // The rows' texts in UTF-8, kept beside the native list (reading a long
  // menu back from GTK row by row costs more than the diff itself).
  const std::vector<std::string>& row_texts() const { return texts_; }

  void SetString(unsigned int n, const wxString& s) override;

 protected:
  void DoSetSelection(int n, bool select) override;
  int DoInsertItems(const wxArrayStringsAdapter& items, unsigned int pos, void** client_data,
                    wxClientDataType type) override;
  void DoDeleteOneItem(unsigned int n) override;
  void DoClear() override;

 private:
  void on_key_down(wxKeyEvent& event);
  void on_char(wxKeyEvent& event);
  void on_selection_changed(wxCommandEvent& event);
  void on_double_click(wxCommandEvent& event);
  void on_mouse_down(wxMouseEvent& event);

  bool handle_arrow_keys(const wxKeyEvent& event);
  bool handle_search_key(const wxKeyEvent& event);
  void grid_move(int key_code, bool to_edge);
  void move_to(int index, int from);
  void repeat_only_item();
  void activate();
  void note_user_input();
  void route_enter_through_key_events();
  void use_fixed_row_height();

  audio::SoundPlayer* sound_manager_;
  // One entry per row, in row order: its text and its own sound ("" for none).
  std::vector<std::string> texts_;
  // While replace_rows fills the list: the UTF-8 texts of the rows inserted.
  const std::vector<std::string>* inserting_texts_ = nullptr;
  std::vector<std::string> sounds_;
  bool multiletter_enabled_ = true;
  bool grid_enabled_ = false;
  int grid_width_ = 1;
  std::string search_buffer_;
  double last_keypress_time_ = 0;
  Clock clock_;
  // Set while the player's key or click is being handled, so that only
  // selection changes the player caused make a sound (GTK also selects the
  // first row on its own when the list first gets the focus).
  bool user_input_ = false;
  bool reset_pending_ = false;
  bool raising_repeat_ = false;
  int programmatic_ = 0;
};

}  // namespace tarvoss::ui
