#pragma once
// List controls that always keep a selection for the screen reader: they
// select a row when they gain focus without one, move the selection to a
// neighbour when the selected row is deleted, and can move it to a new row.
//
// The mixins are templates over the control they extend
// (`ListBoxSelectionManagerMixin<wxListBox>`); their operations hide the
// control's own ones of the same name, so call them through the managed type.
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <wx/listbox.h>
#include <wx/listctrl.h>

namespace tarvoss::ui {

// Which neighbour takes the selection after the selected row is deleted.
enum class FocusAfterDelete { PREVIOUS, NEXT };
// Whether a newly added row takes the selection.
enum class FocusAfterAdd { NEW_ITEM, STAY };
// How a column of ManagedListCtrl is sized.
enum class ColumnWidth { AUTO_CONTENT, AUTO_HEADER, FILL };

// Stored values: "previous"/"next", "new"/"stay", "auto_content"/
// "auto_header"/"fill". Parsing gives nothing for an unknown text.
std::string_view to_string(FocusAfterDelete value);
std::string_view to_string(FocusAfterAdd value);
std::string_view to_string(ColumnWidth value);
std::optional<FocusAfterDelete> parse_focus_after_delete(std::string_view text);
std::optional<FocusAfterAdd> parse_focus_after_add(std::string_view text);
std::optional<ColumnWidth> parse_column_width(std::string_view text);

struct SelectionSettings {
  FocusAfterDelete focus_after_delete = FocusAfterDelete::PREVIOUS;
  FocusAfterAdd focus_after_add = FocusAfterAdd::NEW_ITEM;
};

// The row that takes the selection after the selected row `deleted` went
// away and `remaining` rows are left; -1 when none is left.
int selection_after_delete(FocusAfterDelete focus, int deleted, int remaining);
// The row selected after all rows were replaced by `count` new ones.
int selection_after_set(int old_selection, int count);

namespace detail {
// Sets a flag for the lifetime of the guard, also when the body throws.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};
}  // namespace detail

// Adds the selection rules to a single-column list box (wxListBox,
// wxCheckListBox). The first constructor argument is the settings, the rest
// go to the list box.
template <class ListBox>
class ListBoxSelectionManagerMixin : public ListBox {
 public:
  template <class... Args>
  explicit ListBoxSelectionManagerMixin(SelectionSettings settings, Args&&... args)
      : ListBox(std::forward<Args>(args)...),
        focus_after_delete(settings.focus_after_delete),
        focus_after_add(settings.focus_after_add) {
    this->Bind(wxEVT_SET_FOCUS, &ListBoxSelectionManagerMixin::on_focus_gained, this);
  }

  void Delete(unsigned int n) {
    const bool was_selected = this->GetSelection() == static_cast<int>(n);
    detail::FlagGuard deleting(suppress_);
    ListBox::Delete(n);
    if (!was_selected) return;
    const int next = selection_after_delete(focus_after_delete, static_cast<int>(n),
                                            static_cast<int>(this->GetCount()));
    if (next >= 0) this->SetSelection(next);
  }

  void Clear() { ListBox::Clear(); }

  int Append(const wxString& text) {
    const bool was_empty = this->GetCount() == 0;
    const int index = ListBox::Append(text);
    if (index >= 0 && (was_empty || focus_after_add == FocusAfterAdd::NEW_ITEM)) {
      this->SetSelection(index);
    }
    return index;
  }

  int Insert(const wxString& text, unsigned int pos) {
    const bool was_empty = this->GetCount() == 0;
    const int index = ListBox::Insert(text, pos);
    if (index >= 0 && (was_empty || focus_after_add == FocusAfterAdd::NEW_ITEM)) {
      this->SetSelection(index);
    }
    return index;
  }

  void Set(const wxArrayString& texts) {
    const int old_selection = this->GetSelection();
    ListBox::Set(texts);
    const int next = selection_after_set(old_selection, static_cast<int>(this->GetCount()));
    if (next >= 0) this->SetSelection(next);
  }

  FocusAfterDelete focus_after_delete;
  FocusAfterAdd focus_after_add;

 private:
  void on_focus_gained(wxFocusEvent& event) {
    event.Skip();
    if (suppress_) return;
    if (this->GetCount() > 0 && this->GetSelection() == wxNOT_FOUND) this->SetSelection(0);
  }

  bool suppress_ = false;
};

// Adds the selection rules to a multi-column list view (wxListCtrl). Call
// _init_selection_manager once after construction.
template <class ListCtrl>
class ListCtrlSelectionManagerMixin : public ListCtrl {
 public:
  using ListCtrl::ListCtrl;

  void _init_selection_manager(SelectionSettings settings) {
    focus_after_delete = settings.focus_after_delete;
    focus_after_add = settings.focus_after_add;
    this->Bind(wxEVT_SET_FOCUS, &ListCtrlSelectionManagerMixin::on_focus_gained, this);
  }

  bool DeleteItem(long n) {
    const bool was_selected = selected_row() == n;
    bool deleted = false;
    {
      detail::FlagGuard deleting(suppress_);
      deleted = ListCtrl::DeleteItem(n);
      if (deleted && was_selected) {
        const int next = selection_after_delete(focus_after_delete, static_cast<int>(n),
                                                this->GetItemCount());
        if (next >= 0) select_row(next);
      }
    }
    return deleted;
  }

  bool DeleteAllItems() { return ListCtrl::DeleteAllItems(); }

  template <class... Args>
  long InsertItem(Args&&... args) {
    const bool was_empty = this->GetItemCount() == 0;
    const long index = ListCtrl::InsertItem(std::forward<Args>(args)...);
    if (index >= 0 && (was_empty || focus_after_add == FocusAfterAdd::NEW_ITEM)) select_row(index);
    return index;
  }

  FocusAfterDelete focus_after_delete = FocusAfterDelete::PREVIOUS;
  FocusAfterAdd focus_after_add = FocusAfterAdd::NEW_ITEM;

 protected:
  long selected_row() const { return this->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

  void select_row(long row) {
    const long state = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
    this->SetItemState(row, state, state);
  }

 private:
  void on_focus_gained(wxFocusEvent& event) {
    event.Skip();
    if (suppress_) return;
    if (this->GetItemCount() > 0 && selected_row() == -1) select_row(0);
  }

  bool suppress_ = false;
};

// The native list box with the selection rules and an accessible name.
class ManagedListBox : public ListBoxSelectionManagerMixin<wxListBox> {
 public:
  explicit ManagedListBox(wxWindow* parent, wxWindowID id = wxID_ANY,
                          const wxArrayString& choices = {}, const wxString& accessible_name = {},
                          SelectionSettings settings = {}, long style = 0,
                          const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxDefaultSize);
};

// A report-style list view with the selection rules, column width settings
// and a height given in rows.
class ManagedListCtrl : public ListCtrlSelectionManagerMixin<wxListCtrl> {
 public:
  using Width = std::variant<int, ColumnWidth>;  // pixels or a rule

  explicit ManagedListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                           const wxPoint& pos = wxDefaultPosition,
                           const wxSize& size = wxDefaultSize, long style = wxLC_REPORT,
                           SelectionSettings settings = {}, bool show_header = true,
                           const wxString& accessible_name = {});

  long AppendColumn(const wxString& heading, Width width = ColumnWidth::AUTO_CONTENT);
  void AutoSizeColumns(bool use_header = false);
  void SetVisibleRowCount(int rows);

  bool show_header() const { return show_header_; }

 private:
  bool show_header_;
  std::vector<Width> column_widths_;
};

}  // namespace tarvoss::ui
