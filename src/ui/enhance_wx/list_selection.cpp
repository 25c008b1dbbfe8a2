/*
 * Turns the selection and column width settings into stored text and back, works out which row
 * takes the selection after a delete or a full replacement, and builds the two ready-made list
 * controls. The two row calculations are pure arithmetic on indices, so the mixin templates in the
 * header can call them for either kind of control. The list view records a width rule for each
 * column as it is appended, and AutoSizeColumns reads those rules back later, once there is
 * content to measure.
 */
#include "ui/enhance_wx/list_selection.h"

#include <algorithm>

#include "ui/enhance_wx/accessible.h"

namespace tarvoss::ui {

std::string_view to_string(FocusAfterDelete value) {
  return value == FocusAfterDelete::NEXT ? "next" : "previous";
}

std::string_view to_string(FocusAfterAdd value) {
  return value == FocusAfterAdd::STAY ? "stay" : "new";
}

std::string_view to_string(ColumnWidth value) {
  switch (value) {
    case ColumnWidth::AUTO_HEADER:
      return "auto_header";
    case ColumnWidth::FILL:
      return "fill";
    case ColumnWidth::AUTO_CONTENT:
      // Leaves the switch for the shared return below, so a value outside the enum also yields a
      // string.
      break;
  }
  return "auto_content";
}

// Compares against to_string, so both directions share one spelling; the match is exact and
// case-sensitive. A new enum value must also join this list, or its text will not parse.
std::optional<FocusAfterDelete> parse_focus_after_delete(std::string_view text) {
  for (auto value : {FocusAfterDelete::PREVIOUS, FocusAfterDelete::NEXT}) {
    if (to_string(value) == text) return value;
  }
  return std::nullopt;
}

std::optional<FocusAfterAdd> parse_focus_after_add(std::string_view text) {
  for (auto value : {FocusAfterAdd::NEW_ITEM, FocusAfterAdd::STAY}) {
    if (to_string(value) == text) return value;
  }
  return std::nullopt;
}

std::optional<ColumnWidth> parse_column_width(std::string_view text) {
  for (auto value : {ColumnWidth::AUTO_CONTENT, ColumnWidth::AUTO_HEADER, ColumnWidth::FILL}) {
    if (to_string(value) == text) return value;
  }
  return std::nullopt;
}

int selection_after_delete(FocusAfterDelete focus, int deleted, int remaining) {
  if (remaining <= 0) return -1;
  // The following row has moved up into the deleted index. With 4 rows left, deleting row 1
  // selects 1, while deleting the last row, 4, falls back to 3.
  if (focus == FocusAfterDelete::NEXT) return std::min(deleted, remaining - 1);
  // Deleting row 0 gives -1, which the clamp raises to 0, the new first row.
  return std::clamp(deleted - 1, 0, remaining - 1);
}

int selection_after_set(int old_selection, int count) {
  if (count <= 0) return -1;
  // No earlier selection (-1) gives row 0; old row 7 with 3 new rows gives row 2.
  return old_selection >= 0 ? std::min(old_selection, count - 1) : 0;
}

ManagedListBox::ManagedListBox(wxWindow* parent, wxWindowID id, const wxArrayString& choices,
                               const wxString& accessible_name, SelectionSettings settings,
                               long style, const wxPoint& pos, const wxSize& size)
    : ListBoxSelectionManagerMixin<wxListBox>(settings, parent, id, pos, size, choices, style) {
  if (!accessible_name.empty()) set_accessible_name(this, accessible_name);
}

ManagedListCtrl::ManagedListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size, long style, SelectionSettings settings,
                                 bool show_header, const wxString& accessible_name)
    : ListCtrlSelectionManagerMixin<wxListCtrl>(parent, id, pos, size,
                                                show_header ? style : style | wxLC_NO_HEADER),
      show_header_(show_header) {
  // The inherited constructors take no settings, so this call stores them and binds the focus
  // handler.
  _init_selection_manager(settings);
  if (!accessible_name.empty()) set_accessible_name(this, accessible_name);
}

long ManagedListCtrl::AppendColumn(const wxString& heading, Width width) {
  int initial = wxLIST_AUTOSIZE;
  if (const int* pixels = std::get_if<int>(&width)) {
    initial = *pixels;
  } else if (std::get<ColumnWidth>(width) == ColumnWidth::AUTO_HEADER) {
    initial = wxLIST_AUTOSIZE_USEHEADER;
  }
  // AUTO_CONTENT sizes to the content and FILL starts at the automatic
  // width; both are wxLIST_AUTOSIZE until AutoSizeColumns runs.
  const long column = wxListCtrl::AppendColumn(heading, wxLIST_FORMAT_LEFT, initial);
  if (column >= 0) {
    column_widths_.resize(static_cast<size_t>(column) + 1, ColumnWidth::AUTO_CONTENT);
    column_widths_[static_cast<size_t>(column)] = width;
  }
  return column;
}

void ManagedListCtrl::AutoSizeColumns(bool use_header) {
  const int columns = GetColumnCount();
  for (int c = 0; c < columns; ++c) {
    // A column not added through AppendColumn may have no recorded rule and counts as
    // AUTO_CONTENT.
    const Width width = static_cast<size_t>(c) < column_widths_.size()
                            ? column_widths_[static_cast<size_t>(c)]
                            : Width(ColumnWidth::AUTO_CONTENT);
    const auto* rule = std::get_if<ColumnWidth>(&width);
    if (rule && *rule == ColumnWidth::FILL) {
      int others = 0;
      for (int o = 0; o < columns; ++o) {
        if (o != c) others += GetColumnWidth(o);
      }
      // With a client width of 400 and other columns totalling 250, this one gets 150; the floor
      // of 50 keeps it visible when the others use up the space.
      SetColumnWidth(c, std::max(50, GetClientSize().GetWidth() - others));
    } else {
      SetColumnWidth(c, use_header ? wxLIST_AUTOSIZE_USEHEADER : wxLIST_AUTOSIZE);
    }
  }
}

void ManagedListCtrl::SetVisibleRowCount(int rows) {
  rows = std::max(1, rows);
  const int text_height = GetTextExtent("Tg").GetHeight();
  int row_height = text_height + 4;
  wxRect rect;
  // A real row's height replaces the estimate when the list has one to measure.
  if (GetItemCount() > 0 && GetItemRect(0, rect)) row_height = rect.GetHeight();
  const int header_height = show_header_ ? text_height + 8 : 0;
  const wxSize size(GetSize().GetWidth(), rows * row_height + header_height + 4);
  SetMinSize(size);
  SetSize(size);
}

}  // namespace tarvoss::ui
