// The screen reader follows GTK's cursor row, not the selection: a selection
// made by the program must move the cursor too, every time.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/frame.h>

#include "ui/enhance_wx/tree_selection.h"
#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

// Returns the cursor row as child indexes from the top level down. The wx root is no GTK row, so
// server a is {0} and account b2 is {1, 1}; empty means that there is no cursor.
std::vector<int> cursor_path(ui::DataViewManagedTreeCtrl& tree) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(tree.GtkGetTreeView()), &path, nullptr);
  std::vector<int> out;
  if (!path) return out;
  int depth = 0;
  int* indices = gtk_tree_path_get_indices_with_depth(path, &depth);
  // The indexes belong to the path, so they are copied before it is freed.
  out.assign(indices, indices + depth);
  gtk_tree_path_free(path);
  return out;
}

TEST(DataViewTreeCursor, FollowsEveryProgramSelection) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "tree");
  auto* tree = new ui::DataViewManagedTreeCtrl(frame, wxID_ANY);
  const wxTreeItemId root = tree->AddRoot("root");
  const wxTreeItemId a = tree->AppendItem(root, "server a");
  const wxTreeItemId b = tree->AppendItem(root, "server b");
  const wxTreeItemId b1 = tree->AppendItem(b, "account b1");
  const wxTreeItemId b2 = tree->AppendItem(b, "account b2");
  frame->Show();
  test::pump_events();

  // Nothing here expands server b before b2 is selected, so selecting a hidden child must work
  // too. The last step returns to a node that was selected before.
  const std::vector<std::pair<wxTreeItemId, std::vector<int>>> steps = {
      {a, {0}}, {b2, {1, 1}}, {b, {1}}, {b1, {1, 0}}, {a, {0}}};
  for (const auto& [item, path] : steps) {
    tree->SelectItem(item);
    test::pump_events();
    EXPECT_EQ(tree->GetSelection(), item);
    EXPECT_EQ(cursor_path(*tree), path);
  }
  frame->Destroy();
  test::pump_events();
}

}  // namespace
}  // namespace tarvoss
