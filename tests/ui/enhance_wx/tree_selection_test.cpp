/*
 * Runs one set of tests on two tree controls that share an interface, then checks rules that
 * concern the data view variant alone. The fixture shows a frame with a spare button and a tree,
 * records selection changes and can fill the tree with three servers and their accounts. Tests act
 * through tree calls, a hand-made focus event or simulated keys, let the event loop run so that
 * late events arrive, and then read selection, expansion and item data. String tags attached to
 * the items tell which node an id stands for.
 */
#include "ui/enhance_wx/tree_selection.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/enhance_wx/accessible.h"
#include "ui/wx_test_support.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tarvoss {
namespace {

using ui::FocusAfterDelete;

// Item data that names its node. By wx convention the tree owns the object once it is handed over,
// so the tests create tags but do not delete them.
class Tag : public wxTreeItemData {
 public:
  explicit Tag(std::string value) : value(std::move(value)) {}
  std::string value;
};

std::string tag_of(wxTreeItemData* data) {
  auto* tag = dynamic_cast<Tag*>(data);
  return tag ? tag->value : std::string("<none>");
}

// Both variants run the same tests: the data view one is what GTK and macOS
// use, the classic one what Windows uses; wxGTK has both.
template <class Tree>
class ManagedTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Managed tree");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    other = new wxButton(frame, wxID_ANY, "Other");
    // With the root hidden, its children, the servers, are the top level that the user sees.
    // PREVIOUS is just the starting rule; the deletion test changes it through the public
    // focus_after_delete.
    tree = new Tree(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 300),
                    wxTR_HAS_BUTTONS | wxTR_SINGLE | wxTR_HIDE_ROOT, FocusAfterDelete::PREVIOUS,
                    "Servers and accounts");
    sizer->Add(other);
    sizer->Add(tree, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetSize(400, 400);
    // Bound before the tree is filled, so selections made while filling are recorded as well.
    // Tests that need a clean record clear it first.
    tree->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& e) {
      selection_events.push_back(e.GetItem());
      e.Skip();
    });
    frame->Show();
    test::pump_events();
  }
  void TearDown() override {
    frame->Destroy();
    test::pump_events();
  }

  // Server 1 (a1, a2, a3), Server 2 (b1), Server 3.
  void fill() {
    root = tree->AddRoot("");
    s1 = tree->AppendItem(root, "Server 1", -1, -1, new Tag("s1"));
    a1 = tree->AppendItem(s1, "a1", -1, -1, new Tag("a1"));
    a2 = tree->AppendItem(s1, "a2");
    // Attached after the append, unlike the other tags, so that both ways of giving an item its
    // data are covered.
    tree->SetItemData(a2, new Tag("a2"));
    a3 = tree->AppendItem(s1, "a3", -1, -1, new Tag("a3"));
    s2 = tree->AppendItem(root, "Server 2", -1, -1, new Tag("s2"));
    b1 = tree->AppendItem(s2, "b1", -1, -1, new Tag("b1"));
    s3 = tree->AppendItem(root, "Server 3", -1, -1, new Tag("s3"));
    test::pump_events();
  }

  // wx's generic tree reports its hidden root as the selection when no node
  // is selected.
  bool has_node_selected(const wxTreeItemId& hidden_root) const {
    const wxTreeItemId selected = tree->GetSelection();
    return selected.IsOk() && selected != hidden_root;
  }

  // Runs the focus handling at once, whether or not the window really gets the focus.
  void send_focus_event() {
    wxFocusEvent focus(wxEVT_SET_FOCUS, tree->GetId());
    focus.SetEventObject(tree);
    tree->GetEventHandler()->ProcessEvent(focus);
  }

  wxFrame* frame = nullptr;
  wxButton* other = nullptr;
  Tree* tree = nullptr;
  // These ids are stale after DeleteAllItems; fill assigns new ones.
  wxTreeItemId root, s1, a1, a2, a3, s2, b1, s3;
  std::vector<wxTreeItemId> selection_events;
};

using TreeVariants = ::testing::Types<ui::DataViewManagedTreeCtrl, ui::ClassicManagedTreeCtrl>;
// The test bodies are compiled as templates once per tree type, which is why they reach the
// fixture's members through this->.
TYPED_TEST_SUITE(ManagedTreeTest, TreeVariants);

TYPED_TEST(ManagedTreeTest, FocusSelectsTheFirstTopLevelNodeOnlyWithoutSelection) {
  this->fill();
  EXPECT_EQ(ui::get_accessible_name(this->tree), "Servers and accounts");
  test::focus_window(this->other);
  test::focus_window(this->tree);
  // wxGTK may deliver the focus event a little after the focus moved.
  EXPECT_TRUE(test::pump_until([&] { return this->tree->GetSelection() == this->s1; }));
  ASSERT_FALSE(this->selection_events.empty());
  EXPECT_EQ(this->selection_events.back(), this->s1);

  // Focus must choose a node each time the selection is missing, not just on the first visit.
  this->tree->UnselectAll();
  this->send_focus_event();
  EXPECT_EQ(this->tree->GetSelection(), this->s1);

  // A selected account deep in the tree has to survive leaving and returning; it must not give way
  // to s1.
  this->tree->Expand(this->s1);
  this->tree->SelectItem(this->a2);
  test::focus_window(this->other);
  test::focus_window(this->tree);
  test::pump_events();
  EXPECT_EQ(this->tree->GetSelection(), this->a2);
}

TYPED_TEST(ManagedTreeTest, FocusOnAnEmptyTreeSelectsNothing) {
  this->send_focus_event();  // no root yet
  // The second empty state: a root exists but has no children, and the hidden root must not be
  // taken for a node to select.
  const wxTreeItemId r = this->tree->AddRoot("");
  test::focus_window(this->tree);
  this->send_focus_event();
  EXPECT_FALSE(this->has_node_selected(r));
}

TYPED_TEST(ManagedTreeTest, SelectAfterDeleteChoosesNeighbourThenParent) {
  struct Case {
    const char* name;
    FocusAfterDelete focus;
    const char* deleted;
    const char* expected;  // "" = selection left alone
  };
  // The preferred sibling comes first, then the other one, then the parent. Deleting a1 with
  // PREVIOUS finds nothing before it and gives a2; b1 has no sibling at all and gives s2.
  const std::vector<Case> cases = {
      {"previous of both", FocusAfterDelete::PREVIOUS, "a2", "a1"},
      {"next of both", FocusAfterDelete::NEXT, "a2", "a3"},
      {"only a next sibling", FocusAfterDelete::PREVIOUS, "a1", "a2"},
      {"only a previous sibling", FocusAfterDelete::NEXT, "a3", "a2"},
      {"no siblings: the parent", FocusAfterDelete::PREVIOUS, "b1", "s2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case deletes a node, so the tree is built anew, and the map below must be made after
    // fill to hold the current ids.
    this->tree->DeleteAllItems();
    this->fill();
    this->tree->focus_after_delete = c.focus;
    const std::map<std::string, wxTreeItemId> nodes = {
        {"a1", this->a1}, {"a2", this->a2}, {"a3", this->a3}, {"b1", this->b1}, {"s2", this->s2}};
    const wxTreeItemId item = nodes.at(c.deleted);
    // The neighbours must be read before the deletion, because afterwards the id of the item no
    // longer leads to them.
    const wxTreeItemId parent = this->tree->GetItemParent(item);
    const wxTreeItemId previous = this->tree->GetPrevSibling(item);
    const wxTreeItemId next = this->tree->GetNextSibling(item);
    this->tree->Delete(item);
    // Delete does not take the neighbours, so the caller passes them on in this second step.
    this->tree->select_after_delete(parent, previous, next);
    EXPECT_EQ(tag_of(this->tree->GetItemData(this->tree->GetSelection())), c.expected);
  }
  // A top-level node without siblings: its parent is the root, so the
  // selection is left where it was.
  this->tree->DeleteAllItems();
  const wxTreeItemId r = this->tree->AddRoot("");
  const wxTreeItemId only = this->tree->AppendItem(r, "only");
  this->tree->Delete(only);
  this->tree->select_after_delete(r, wxTreeItemId(), wxTreeItemId());
  EXPECT_FALSE(this->has_node_selected(r));
  EXPECT_EQ(this->tree->GetChildrenCount(r), 0u);
}

TYPED_TEST(ManagedTreeTest, ChildWalkItemDataAndClear) {
  this->fill();
  std::vector<std::string> walked;
  // The cookie holds the position of the walk, so the same variable has to go through
  // GetFirstChild and each GetNextChild.
  wxTreeItemIdValue cookie = nullptr;
  for (wxTreeItemId child = this->tree->GetFirstChild(this->root, cookie); child.IsOk();
       child = this->tree->GetNextChild(this->root, cookie)) {
    walked.push_back(this->tree->GetItemText(child).ToStdString() + "=" +
                     tag_of(this->tree->GetItemData(child)));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"Server 1=s1", "Server 2=s2", "Server 3=s3"}));
  EXPECT_EQ(tag_of(this->tree->GetItemData(this->a2)), "a2");
  EXPECT_EQ(this->tree->GetItemParent(this->a3), this->s1);
  EXPECT_EQ(this->tree->GetItemParent(this->s1), this->root);
  EXPECT_EQ(this->tree->GetChildrenCount(this->root, false), 3u);
  // The recursive count is 3 servers + 3 accounts of Server 1 + 1 of Server 2 = 7; the root itself
  // is not counted.
  EXPECT_EQ(this->tree->GetChildrenCount(this->root, true), 7u);
  EXPECT_EQ(this->tree->GetChildrenCount(this->s3, true), 0u);
  this->tree->SetItemText(this->s3, "Renamed");
  EXPECT_EQ(this->tree->GetItemText(this->s3), "Renamed");

  // A node that got children after it was added expands like any other.
  this->tree->Expand(this->s1);
  EXPECT_TRUE(this->tree->IsExpanded(this->s1));
  this->tree->Collapse(this->s1);
  EXPECT_FALSE(this->tree->IsExpanded(this->s1));

  this->tree->DeleteAllItems();
  const wxTreeItemId fresh = this->tree->AddRoot("");
  EXPECT_FALSE(this->tree->GetFirstChild(fresh, cookie).IsOk());
  EXPECT_EQ(this->tree->GetChildrenCount(fresh), 0u);
}

TYPED_TEST(ManagedTreeTest, SelectionAndActivationEvents) {
  this->fill();
  std::vector<wxTreeItemId> activated;
  // s2 starts collapsed, so one toggle leaves it open. If the control expanded it as well, the
  // handler would close it again and the check on IsExpanded would fail.
  this->tree->Bind(wxEVT_TREE_ITEM_ACTIVATED, [&](wxTreeEvent& e) {
    activated.push_back(e.GetItem());
    // What the login dialog does with a server node.
    if (this->tree->IsExpanded(e.GetItem())) {
      this->tree->Collapse(e.GetItem());
    } else {
      this->tree->Expand(e.GetItem());
    }
  });
  this->selection_events.clear();
  this->tree->SelectItem(this->s2);
  ASSERT_FALSE(this->selection_events.empty());
  EXPECT_EQ(this->selection_events.back(), this->s2);

  // Simulated keys go to whichever window has the focus.
  test::focus_window(this->tree);
  {
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
  }
  ASSERT_TRUE(test::pump_until([&] { return !activated.empty(); }));
  // Waits a little longer, so that a second activation by the same key would be counted too.
  test::pump_events();
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0], this->s2);
  EXPECT_TRUE(this->tree->IsExpanded(this->s2));  // toggled once, by the handler only

  // The player's arrow keys raise selection changes with the new node.
  this->selection_events.clear();
  {
    wxUIActionSimulator sim;
    // s2 is open by now, so the next row down is its child b1 and not s3.
    sim.Char(WXK_DOWN);
  }
  ASSERT_TRUE(test::pump_until([&] { return !this->selection_events.empty(); }));
  EXPECT_EQ(this->selection_events.back(), this->b1);
  EXPECT_EQ(this->tree->GetSelection(), this->b1);

  // Each arrow moves one row: none is spent inside the row's cells.
  this->selection_events.clear();
  {
    wxUIActionSimulator sim;
    sim.Char(WXK_UP);
  }
  ASSERT_TRUE(test::pump_until([&] { return !this->selection_events.empty(); }));
  EXPECT_EQ(this->tree->GetSelection(), this->s2);
}

TEST(DataViewManagedTree, RefusesUnsupportedTreeEventsAtBindTime) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Refused events");
  auto* tree = new ui::DataViewManagedTreeCtrl(frame);
  auto noop = [](wxTreeEvent&) {};
  // Refusing at Bind shows the mistake where the handler is written, instead of leaving a handler
  // that is never called. Plain wxEVT_KEY_DOWN stays allowed, so keys can still be handled.
  EXPECT_THROW(tree->Bind(wxEVT_TREE_ITEM_EXPANDING, noop), std::logic_error);
  EXPECT_THROW(tree->Bind(wxEVT_TREE_KEY_DOWN, noop), std::logic_error);
  EXPECT_NO_THROW(tree->Bind(wxEVT_TREE_SEL_CHANGED, noop));
  EXPECT_NO_THROW(tree->Bind(wxEVT_KEY_DOWN, [](wxKeyEvent& e) { e.Skip(); }));
  frame->Destroy();
  test::pump_events();
}

TEST(DataViewManagedTree, UnknownItemsGiveEmptyAnswersAndTheNativeViewMatches) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Bookkeeping");
  auto* tree = new ui::DataViewManagedTreeCtrl(frame);
  const wxTreeItemId root = tree->AddRoot("ignored");
  EXPECT_TRUE(root.IsOk());
  // The root keeps no text, whatever AddRoot was given.
  EXPECT_EQ(tree->GetItemText(root), "");
  const wxTreeItemId server = tree->AppendItem(root, "Server", -1, -1, new Tag("s"));
  tree->AppendItem(server, "one");
  tree->AppendItem(server, "two");
  const wxTreeItemId stale = tree->AppendItem(root, "Gone");
  tree->Delete(stale);
  // Server, one and two; the deleted node no longer counts.
  EXPECT_EQ(tree->GetChildrenCount(root, true), 3u);
  EXPECT_EQ(tree->GetItemData(stale), nullptr);
  EXPECT_FALSE(tree->GetItemParent(stale).IsOk());
  EXPECT_EQ(tree->GetChildrenCount(stale), 0u);
  // A deleted node cannot become a parent: the append gives an invalid id.
  EXPECT_FALSE(tree->AppendItem(stale, "orphan", -1, -1, new Tag("x")).IsOk());
  EXPECT_FALSE(tree->GetItemParent(root).IsOk());
  wxTreeItemIdValue cookie = reinterpret_cast<void*>(0x1);  // not a child
  // A cookie that matches no child ends the walk with an invalid id and is reset to null.
  EXPECT_FALSE(tree->GetNextChild(root, cookie).IsOk());
  EXPECT_EQ(cookie, nullptr);
#ifdef __WXGTK__
  // What GTK (and so the screen reader) sees matches our record.
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree->GtkGetTreeView()));
  // A null parent means the top level. The hidden root is not part of GTK's model, so Server is
  // the single top row, with its two children below it.
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 1);
  GtkTreeIter first;
  ASSERT_TRUE(gtk_tree_model_iter_children(model, &first, nullptr));
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, &first), 2);
#endif
  tree->DeleteAllItems();
  // Ids from before the clear are answered like those of any unknown item.
  EXPECT_EQ(tree->GetItemData(server), nullptr);
  EXPECT_EQ(tree->GetChildrenCount(tree->GetRootItem()), 0u);
  frame->Destroy();
  test::pump_events();
}

}  // namespace
}  // namespace tarvoss
