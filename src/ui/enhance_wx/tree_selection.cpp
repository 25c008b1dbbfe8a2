#include "ui/enhance_wx/tree_selection.h"

#include <algorithm>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <algorithm>

namespace tarvoss::ui {

DataViewTreeCompat::DataViewTreeCompat(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                       const wxSize& size, long /*style*/)
    : wxDataViewTreeCtrl(parent, id, pos, size, wxDV_NO_HEADER | wxDV_SINGLE) {
  // The stock column is editable: Enter or a click would start renaming a
  // node. Ours is read-only, untitled and as wide as its content.
  ClearColumns();
  wxDataViewColumn* column =
      AppendIconTextColumn(wxString(), 0, wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_AUTOSIZE);
  SetExpanderColumn(column);
  reset_entries();
  wxDataViewTreeCtrl::Bind(wxEVT_DATAVIEW_SELECTION_CHANGED,
                           &DataViewTreeCompat::on_view_selection_changed, this);
  wxDataViewTreeCtrl::Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED,
                           &DataViewTreeCompat::on_view_item_activated, this);
}

DataViewTreeCompat::~DataViewTreeCompat() {
  // The view may still report selection changes while it is torn down,
  // after our record of the items is gone.
  Unbind(wxEVT_DATAVIEW_SELECTION_CHANGED, &DataViewTreeCompat::on_view_selection_changed, this);
  Unbind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &DataViewTreeCompat::on_view_item_activated, this);
}

void DataViewTreeCompat::on_view_selection_changed(wxDataViewEvent& event) {
  forward_event(wxEVT_TREE_SEL_CHANGED, event);
}

void DataViewTreeCompat::on_view_item_activated(wxDataViewEvent& event) {
  forward_event(wxEVT_TREE_ITEM_ACTIVATED, event);
}

void DataViewTreeCompat::reset_entries() {
  entries_.clear();
  entries_[root_key()] = Entry{};
}

const DataViewTreeCompat::Entry* DataViewTreeCompat::find(const wxTreeItemId& item) const {
  if (!item.IsOk()) return nullptr;
  auto it = entries_.find(item.GetID());
  return it == entries_.end() ? nullptr : &it->second;
}

DataViewTreeCompat::Entry* DataViewTreeCompat::find(const wxTreeItemId& item) {
  return const_cast<Entry*>(std::as_const(*this).find(item));
}

wxDataViewItem DataViewTreeCompat::to_view(const wxTreeItemId& item) const {
  return item.GetID() == root_key() ? wxDataViewItem() : wxDataViewItem(item.GetID());
}

wxTreeItemId DataViewTreeCompat::to_tree(const wxDataViewItem& item) const {
  if (!item.IsOk() || entries_.count(item.GetID()) == 0) return {};
  return wxTreeItemId(item.GetID());
}

wxTreeItemId DataViewTreeCompat::GetRootItem() const { return wxTreeItemId(root_key()); }

wxTreeItemId DataViewTreeCompat::AddRoot(const wxString& /*text*/, int, int,
                                         wxTreeItemData* data) {
  SetItemData(GetRootItem(), data);
  return GetRootItem();
}

wxTreeItemId DataViewTreeCompat::AppendItem(const wxTreeItemId& parent, const wxString& text, int,
                                            int, wxTreeItemData* data) {
  std::unique_ptr<wxTreeItemData> owned(data);
  Entry* parent_entry = find(parent);
  if (!parent_entry) return {};
  // Every node is a container so that it can take children later; one
  // without children shows no expander and reads as a plain row.
  const wxDataViewItem view = AppendContainer(to_view(parent), text);
  if (!view.IsOk()) return {};
  const wxTreeItemId id(view.GetID());
  parent_entry->children.push_back(view.GetID());
  Entry& entry = entries_[view.GetID()];
  entry.parent = parent.GetID();
  if (owned) owned->SetId(id);
  entry.data = std::move(owned);
  return id;
}

void DataViewTreeCompat::forget(void* key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  const std::vector<void*> children = it->second.children;
  entries_.erase(it);
  for (void* child : children) forget(child);
}

void DataViewTreeCompat::Delete(const wxTreeItemId& item) {
  Entry* entry = find(item);
  if (!entry || item.GetID() == root_key()) return;
  if (Entry* parent = find(wxTreeItemId(entry->parent))) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item.GetID()), siblings.end());
  }
  const wxDataViewItem view = to_view(item);
  forget(item.GetID());
  DeleteItem(view);
}

void DataViewTreeCompat::DeleteAllItems() {
  reset_entries();
  wxDataViewTreeCtrl::DeleteAllItems();
}

void DataViewTreeCompat::SetItemData(const wxTreeItemId& item, wxTreeItemData* data) {
  std::unique_ptr<wxTreeItemData> owned(data);
  Entry* entry = find(item);
  if (!entry) return;
  if (owned) owned->SetId(item);
  entry->data = std::move(owned);
}

wxTreeItemData* DataViewTreeCompat::GetItemData(const wxTreeItemId& item) const {
  const Entry* entry = find(item);
  return entry ? entry->data.get() : nullptr;
}

wxString DataViewTreeCompat::GetItemText(const wxTreeItemId& item, int /*column*/) const {
  if (!find(item) || item.GetID() == root_key()) return {};
  return wxDataViewTreeCtrl::GetItemText(to_view(item));
}

void DataViewTreeCompat::SetItemText(const wxTreeItemId& item, const wxString& text,
                                     int /*column*/) {
  if (!find(item) || item.GetID() == root_key()) return;
  wxDataViewTreeCtrl::SetItemText(to_view(item), text);
}

wxTreeItemId DataViewTreeCompat::GetFirstChild(const wxTreeItemId& parent,
                                               wxTreeItemIdValue& cookie) const {
  const Entry* entry = find(parent);
  if (!entry || entry->children.empty()) {
    cookie = nullptr;
    return {};
  }
  cookie = entry->children.front();
  return wxTreeItemId(cookie);
}

wxTreeItemId DataViewTreeCompat::GetNextChild(const wxTreeItemId& parent,
                                              wxTreeItemIdValue& cookie) const {
  const Entry* entry = find(parent);
  if (entry && cookie) {
    const auto& children = entry->children;
    auto it = std::find(children.begin(), children.end(), cookie);
    if (it != children.end() && std::next(it) != children.end()) {
      cookie = *std::next(it);
      return wxTreeItemId(cookie);
    }
  }
  cookie = nullptr;
  return {};
}

wxTreeItemId DataViewTreeCompat::GetItemParent(const wxTreeItemId& item) const {
  const Entry* entry = find(item);
  return entry && entry->parent ? wxTreeItemId(entry->parent) : wxTreeItemId();
}

wxTreeItemId DataViewTreeCompat::sibling(const wxTreeItemId& item, int offset) const {
  const Entry* parent = find(GetItemParent(item));
  if (!parent) return {};
  const auto& siblings = parent->children;
  const auto it = std::find(siblings.begin(), siblings.end(), item.GetID());
  const auto index = (it - siblings.begin()) + offset;
  if (it == siblings.end() || index < 0 || index >= static_cast<long>(siblings.size())) return {};
  return wxTreeItemId(siblings[static_cast<size_t>(index)]);
}

wxTreeItemId DataViewTreeCompat::GetPrevSibling(const wxTreeItemId& item) const {
  return sibling(item, -1);
}

wxTreeItemId DataViewTreeCompat::GetNextSibling(const wxTreeItemId& item) const {
  return sibling(item, +1);
}

size_t DataViewTreeCompat::GetChildrenCount(const wxTreeItemId& parent, bool recursively) const {
  const Entry* entry = find(parent);
  if (!entry) return 0;
  size_t count = entry->children.size();
  if (recursively) {
    for (void* child : entry->children) count += GetChildrenCount(wxTreeItemId(child), true);
  }
  return count;
}

bool DataViewTreeCompat::ItemHasChildren(const wxTreeItemId& item) const {
  return GetChildrenCount(item) > 0;
}

wxTreeItemId DataViewTreeCompat::GetSelection() const {
  return to_tree(wxDataViewTreeCtrl::GetSelection());
}

void DataViewTreeCompat::SelectItem(const wxTreeItemId& item, bool select) {
  if (!find(item) || item.GetID() == root_key()) return;
  const wxDataViewItem view = to_view(item);
  if (!select) {
    Unselect(view);
    return;
  }
  const wxTreeItemId before = GetSelection();
  selecting_ = true;
  Select(view);
  // The screen reader and the arrow keys follow the cursor, not the
  // selection, so move it along. wxGTK's SetCurrentItem leaves the cursor
  // where it was once a row had it, so set it on the GTK view directly.
  SetCurrentItem(view);
  move_gtk_cursor(item);
  selecting_ = false;
  wxDataViewTreeCtrl::EnsureVisible(view);
  if (GetSelection() != before) {
    // Like the tree control, a selection made by the program is reported.
    wxTreeEvent changed(wxEVT_TREE_SEL_CHANGED, GetId());
    changed.SetEventObject(this);
    changed.SetItem(GetSelection());
    changed.SetOldItem(before);
    ProcessWindowEvent(changed);
  }
}

void DataViewTreeCompat::move_gtk_cursor(const wxTreeItemId& item) {
#ifdef __WXGTK__
  // Our records mirror the GTK rows, so the row's path is its index under
  // each ancestor, from the top down.
  std::vector<int> indices;
  for (void* key = item.GetID(); key && key != root_key();) {
    const Entry* entry = find(wxTreeItemId(key));
    if (!entry) return;
    void* parent = entry->parent ? entry->parent : root_key();
    const Entry* up = find(wxTreeItemId(parent));
    if (!up) return;
    auto at = std::find(up->children.begin(), up->children.end(), key);
    if (at == up->children.end()) return;
    indices.insert(indices.begin(), static_cast<int>(at - up->children.begin()));
    key = parent;
  }
  GtkWidget* view = GtkGetTreeView();
  if (!view || indices.empty()) return;
  GtkTreePath* path = gtk_tree_path_new_from_indicesv(indices.data(), indices.size());
  if (indices.size() > 1) gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view), path);
  // The accessible tree reports the row at the cursor as focused only when the
  // cursor also names a column; without one the screen reader hears no row.
  // With a column but no cell, GTK would spend the next arrow key moving into
  // the row's cells, so the cursor also names the row's last (text) cell.
  GtkTreeViewColumn* column = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), nullptr, &column);
  if (!column) column = gtk_tree_view_get_column(GTK_TREE_VIEW(view), 0);
  GtkCellRenderer* last_cell = nullptr;
  if (column) {
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    if (GList* last = g_list_last(cells)) last_cell = GTK_CELL_RENDERER(last->data);
    g_list_free(cells);
  }
  gtk_tree_view_set_cursor_on_cell(GTK_TREE_VIEW(view), path, column, last_cell, FALSE);
  gtk_tree_path_free(path);
#else
  (void)item;
#endif
}

void DataViewTreeCompat::Expand(const wxTreeItemId& item) {
  if (find(item) && item.GetID() != root_key()) wxDataViewTreeCtrl::Expand(to_view(item));
}

void DataViewTreeCompat::Collapse(const wxTreeItemId& item) {
  if (find(item) && item.GetID() != root_key()) wxDataViewTreeCtrl::Collapse(to_view(item));
}

bool DataViewTreeCompat::IsExpanded(const wxTreeItemId& item) const {
  if (!find(item) || item.GetID() == root_key()) return false;
  return wxDataViewTreeCtrl::IsExpanded(to_view(item));
}

void DataViewTreeCompat::EnsureVisible(const wxTreeItemId& item) {
  if (find(item) && item.GetID() != root_key()) wxDataViewTreeCtrl::EnsureVisible(to_view(item));
}

void DataViewTreeCompat::forward_event(wxEventType tree_type, wxDataViewEvent& event) {
  // SelectItem reports its own change once it is complete.
  if (selecting_ && tree_type == wxEVT_TREE_SEL_CHANGED) return;
  wxTreeEvent tree_event(tree_type, GetId());
  tree_event.SetEventObject(this);
  tree_event.SetItem(tree_type == wxEVT_TREE_SEL_CHANGED ? GetSelection() : to_tree(event.GetItem()));
  // A handled activation must not also run the view's own expand/collapse.
  if (!ProcessWindowEvent(tree_event)) event.Skip();
}

}  // namespace tarvoss::ui
