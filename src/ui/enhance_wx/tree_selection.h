#pragma once
// A tree control that always gives the screen reader something to announce:
// when it gains the focus with nothing selected it selects the first
// top-level node, and after its owner deletes a node it can move the
// selection to a neighbour.
//
// `ManagedTreeCtrl` is the type windows use. Where the ordinary tree control
// is native (Windows) it is that control with TreeSelectionManagerMixin. On
// GTK the ordinary wxTreeCtrl is drawn by wx itself and a screen reader finds
// nothing in it, and on macOS VoiceOver does not read it well, so there it is
// DataViewManagedTreeCtrl: the same operations under the tree control's names
// (wxTreeItemId, wxTreeItemData, wxTreeEvent) on a native data view
// (GtkTreeView / NSOutlineView). Callers need no platform branches.
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/dataview.h>
#include <wx/treectrl.h>

#include "ui/enhance_wx/accessible.h"
#include "ui/enhance_wx/list_selection.h"

namespace tarvoss::ui {

// Adds the selection rules to a tree control with the wxTreeCtrl interface.
// The first constructor argument is the setting, the rest go to the tree.
template <class Tree>
class TreeSelectionManagerMixin : public Tree {
 public:
  template <class... Args>
  explicit TreeSelectionManagerMixin(FocusAfterDelete focus_after_delete, Args&&... args)
      : Tree(std::forward<Args>(args)...), focus_after_delete(focus_after_delete) {
    this->Bind(wxEVT_SET_FOCUS, &TreeSelectionManagerMixin::on_focus_gained, this);
  }
  ~TreeSelectionManagerMixin() override {
    this->Unbind(wxEVT_SET_FOCUS, &TreeSelectionManagerMixin::on_focus_gained, this);
  }

  // Called by the owner after it deleted a node, with the node's parent and
  // its former neighbours (an invalid id for a missing one).
  void select_after_delete(const wxTreeItemId& parent, const wxTreeItemId& previous,
                           const wxTreeItemId& next) {
    const bool prefer_previous = focus_after_delete == FocusAfterDelete::PREVIOUS;
    const wxTreeItemId& primary = prefer_previous ? previous : next;
    const wxTreeItemId& fallback = prefer_previous ? next : previous;
    if (primary.IsOk()) {
      this->SelectItem(primary);
    } else if (fallback.IsOk()) {
      this->SelectItem(fallback);
    } else if (parent.IsOk() && parent != this->GetRootItem()) {
      this->SelectItem(parent);
    }
  }

  FocusAfterDelete focus_after_delete;

 private:
  // wx's own (generic) tree marks a hidden root as selected when it is
  // added; that is nothing the player can hear, so it counts as none.
  bool has_node_selected(const wxTreeItemId& root) const {
    const wxTreeItemId selected = this->GetSelection();
    if (!selected.IsOk()) return false;
    if constexpr (std::is_base_of_v<wxTreeCtrlBase, Tree>) {
      if (selected == root && this->HasFlag(wxTR_HIDE_ROOT)) return false;
    }
    return true;
  }

  void on_focus_gained(wxFocusEvent& event) {
    event.Skip();
    const wxTreeItemId root = this->GetRootItem();
    if (has_node_selected(root)) return;
    if (!root.IsOk()) return;
    wxTreeItemIdValue cookie = nullptr;
    const wxTreeItemId first = this->GetFirstChild(root, cookie);
    if (first.IsOk()) this->SelectItem(first);
  }
};

// A native data view offering the tree control's operations. Items are
// wxTreeItemIds; the hidden root is a fixed id that always exists. The view
// keeps its own record of parents, ordered children and item data, so that
// a lookup of an unknown or deleted item gives an empty item, no data or 0.
//
// Of the tree control's events only selection changed and item activated
// exist (raised as wxTreeEvents, also when SelectItem changes the
// selection); binding any other tree event throws std::logic_error at once.
// Events of other families bind unchanged.
class DataViewTreeCompat : public wxDataViewTreeCtrl {
 public:
  // `style` is accepted for the tree control's sake and not applied: the
  // view is single-selection with a hidden root and expand buttons.
  DataViewTreeCompat(wxWindow* parent, wxWindowID id = wxID_ANY,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                     long style = wxTR_DEFAULT_STYLE);
  ~DataViewTreeCompat() override;

  template <typename EventTag, typename Functor>
  void Bind(const EventTag& type, Functor functor, int winid = wxID_ANY,
            int last_id = wxID_ANY, wxObject* user_data = nullptr) {
    check_supported(type);
    wxDataViewTreeCtrl::Bind(type, functor, winid, last_id, user_data);
  }
  template <typename EventTag, typename Class, typename EventArg, typename EventHandler>
  void Bind(const EventTag& type, void (Class::*method)(EventArg&), EventHandler* handler,
            int winid = wxID_ANY, int last_id = wxID_ANY, wxObject* user_data = nullptr) {
    check_supported(type);
    wxDataViewTreeCtrl::Bind(type, method, handler, winid, last_id, user_data);
  }

  wxTreeItemId GetRootItem() const;
  wxTreeItemId AddRoot(const wxString& text, int image = -1, int selected_image = -1,
                       wxTreeItemData* data = nullptr);
  wxTreeItemId AppendItem(const wxTreeItemId& parent, const wxString& text, int image = -1,
                          int selected_image = -1, wxTreeItemData* data = nullptr);
  void Delete(const wxTreeItemId& item);
  void DeleteAllItems();

  void SetItemData(const wxTreeItemId& item, wxTreeItemData* data);
  wxTreeItemData* GetItemData(const wxTreeItemId& item) const;
  wxString GetItemText(const wxTreeItemId& item, int column = 0) const;
  void SetItemText(const wxTreeItemId& item, const wxString& text, int column = 0);

  wxTreeItemId GetFirstChild(const wxTreeItemId& parent, wxTreeItemIdValue& cookie) const;
  wxTreeItemId GetNextChild(const wxTreeItemId& parent, wxTreeItemIdValue& cookie) const;
  wxTreeItemId GetItemParent(const wxTreeItemId& item) const;
  wxTreeItemId GetPrevSibling(const wxTreeItemId& item) const;
  wxTreeItemId GetNextSibling(const wxTreeItemId& item) const;
  size_t GetChildrenCount(const wxTreeItemId& parent, bool recursively = false) const;
  bool ItemHasChildren(const wxTreeItemId& item) const;

  void SelectItem(const wxTreeItemId& item, bool select = true);
  wxTreeItemId GetSelection() const;
  void Expand(const wxTreeItemId& item);
  void Collapse(const wxTreeItemId& item);
  bool IsExpanded(const wxTreeItemId& item) const;
  void EnsureVisible(const wxTreeItemId& item);

 private:
  struct Entry {
    void* parent = nullptr;
    std::vector<void*> children;
    std::unique_ptr<wxTreeItemData> data;
  };

  template <typename EventTag>
  static void check_supported(const EventTag& type) {
    if constexpr (std::is_same_v<typename EventTag::EventClass, wxTreeEvent>) {
      const wxEventType t = type;
      if (t != wxEVT_TREE_SEL_CHANGED && t != wxEVT_TREE_ITEM_ACTIVATED) {
        throw std::logic_error("This tree event is not supported by the native tree view");
      }
    }
  }

  void* root_key() const { return const_cast<char*>(&root_tag_); }
  const Entry* find(const wxTreeItemId& item) const;
  Entry* find(const wxTreeItemId& item);
  wxDataViewItem to_view(const wxTreeItemId& item) const;
  void move_gtk_cursor(const wxTreeItemId& item);
  wxTreeItemId to_tree(const wxDataViewItem& item) const;
  wxTreeItemId sibling(const wxTreeItemId& item, int offset) const;
  void forget(void* key);
  void reset_entries();
  void forward_event(wxEventType tree_type, wxDataViewEvent& event);
  void on_view_selection_changed(wxDataViewEvent& event);
  void on_view_item_activated(wxDataViewEvent& event);

  char root_tag_ = 0;  // its address is the hidden root's id
  std::unordered_map<void*, Entry> entries_;
  bool selecting_ = false;
};

// A tree with the selection rules and an accessible name (`name`, the
// window name the screen reader announces). Same construction for both.
template <class Tree>
class BasicManagedTreeCtrl : public TreeSelectionManagerMixin<Tree> {
 public:
  explicit BasicManagedTreeCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                                const wxPoint& pos = wxDefaultPosition,
                                const wxSize& size = wxDefaultSize, long style = wxTR_DEFAULT_STYLE,
                                FocusAfterDelete focus_after_delete = FocusAfterDelete::PREVIOUS,
                                const wxString& name = {})
      : TreeSelectionManagerMixin<Tree>(focus_after_delete, parent, id, pos, size, style) {
    if (!name.empty()) set_accessible_name(this, name);
  }
};

// The ordinary tree control with the selection rules.
using ClassicManagedTreeCtrl = BasicManagedTreeCtrl<wxTreeCtrl>;
// The native data view with the tree control's interface and the rules.
using DataViewManagedTreeCtrl = BasicManagedTreeCtrl<DataViewTreeCompat>;

#if defined(__WXGTK__) || defined(__WXOSX__)
using ManagedTreeCtrl = DataViewManagedTreeCtrl;
#else
using ManagedTreeCtrl = ClassicManagedTreeCtrl;
#endif

}  // namespace tarvoss::ui
