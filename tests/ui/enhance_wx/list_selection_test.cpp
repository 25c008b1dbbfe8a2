/*
 * Checks, on real wx windows, which row a managed list box or list control has selected after a
 * deletion, an insertion, a refill or a focus change, and how the list control sizes its columns
 * and height. A fixture gives each test a frame with a sizer and a spare button. The test then
 * puts its own list in that frame, passing in what to select after a delete and after an add. It
 * works the list through ordinary calls and reads back selection and row count.
 */
#include "ui/enhance_wx/list_selection.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "ui/enhance_wx/accessible.h"
#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

using ui::ColumnWidth;
using ui::FocusAfterAdd;
using ui::FocusAfterDelete;
using ui::ManagedListBox;
using ui::ManagedListCtrl;
using ui::SelectionSettings;

wxArrayString rows(std::initializer_list<const char*> texts) {
  wxArrayString out;
  for (const char* t : texts) out.Add(t);
  return out;
}

// Parsing is case-sensitive: "Next" gives an empty optional, not a default value.
TEST(ListSelectionSettings, StoredValuesRoundTrip) {
  EXPECT_EQ(ui::to_string(FocusAfterDelete::PREVIOUS), "previous");
  EXPECT_EQ(ui::to_string(FocusAfterDelete::NEXT), "next");
  EXPECT_EQ(ui::to_string(FocusAfterAdd::NEW_ITEM), "new");
  EXPECT_EQ(ui::to_string(FocusAfterAdd::STAY), "stay");
  EXPECT_EQ(ui::parse_column_width("auto_header"), ColumnWidth::AUTO_HEADER);
  EXPECT_EQ(ui::parse_column_width("fill"), ColumnWidth::FILL);
  EXPECT_EQ(ui::parse_focus_after_delete("next"), FocusAfterDelete::NEXT);
  EXPECT_EQ(ui::parse_focus_after_add("new"), FocusAfterAdd::NEW_ITEM);
  EXPECT_FALSE(ui::parse_focus_after_delete("Next").has_value());
}

class ManagedListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Top-level windows are freed through Destroy, not delete. The button and the lists are
    // children of the frame and go with it.
    frame = new wxFrame(nullptr, wxID_ANY, "Managed lists");
    sizer = new wxBoxSizer(wxVERTICAL);
    frame->SetSizer(sizer);
    // A second window that can take the focus, so that a test can leave the list and come back.
    other = new wxButton(frame, wxID_ANY, "Other");
    sizer->Add(other);
  }
  void TearDown() override {
    frame->Destroy();
    // Destroy only schedules the deletion of a frame; running the event loop lets it happen before
    // the next test.
    test::pump_events();
  }
  // Without settings the box runs on the SelectionSettings defaults, under which a newly added row
  // becomes selected.
  ManagedListBox* make_box(std::initializer_list<const char*> texts, SelectionSettings settings = {}) {
    auto* box = new ManagedListBox(frame, wxID_ANY, rows(texts), "Rows", settings);
    sizer->Add(box, 1, wxEXPAND);
    frame->Layout();
    return box;
  }
  wxFrame* frame = nullptr;
  wxBoxSizer* sizer = nullptr;
  wxButton* other = nullptr;
};

TEST_F(ManagedListTest, DeleteMovesTheSelectionToTheChosenNeighbour) {
  struct Case {
    FocusAfterDelete focus;
    int selected;  // -1: none
    int deleted;
    int expected;  // -1: none
  };
  // Indexes refer to a, b, c, d before the deletion, expected to the three rows left. Deleting c
  // (2) gives b (1) with PREVIOUS, but 2 with NEXT, because d has moved up into the gap. At the
  // ends the other side is used: PREVIOUS at row 0 gives 0, NEXT at row 3 gives 2.
  const std::vector<Case> cases = {
      {FocusAfterDelete::PREVIOUS, 2, 2, 1}, {FocusAfterDelete::NEXT, 2, 2, 2},
      {FocusAfterDelete::PREVIOUS, 0, 0, 0}, {FocusAfterDelete::NEXT, 3, 3, 2},
      {FocusAfterDelete::PREVIOUS, 1, 3, 1},  // another row: selection stays
      {FocusAfterDelete::NEXT, -1, 1, -1},    // nothing selected: nothing chosen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << ui::to_string(c.focus) << " selected " << c.selected
                                    << " deleted " << c.deleted);
    ManagedListBox* box = make_box({"a", "b", "c", "d"}, {c.focus, FocusAfterAdd::NEW_ITEM});
    box->SetSelection(c.selected);
    box->Delete(static_cast<unsigned>(c.deleted));
    EXPECT_EQ(box->GetCount(), 3u);
    EXPECT_EQ(box->GetSelection(), c.expected);
    box->Destroy();
  }
}

TEST_F(ManagedListTest, DeletingTheOnlyRowLeavesNoSelection) {
  ManagedListBox* box = make_box({"only"});
  box->SetSelection(0);
  box->Delete(0);
  EXPECT_EQ(box->GetCount(), 0u);
  EXPECT_EQ(box->GetSelection(), wxNOT_FOUND);
}

TEST_F(ManagedListTest, AddingSelectsTheNewRowUnlessToldToStay) {
  ManagedListBox* stay = make_box({}, {FocusAfterDelete::PREVIOUS, FocusAfterAdd::STAY});
  EXPECT_EQ(stay->Append("first"), 0);
  EXPECT_EQ(stay->GetSelection(), 0);  // an empty list always takes the new row
  EXPECT_EQ(stay->Append("second"), 1);
  // The insertion pushes "first" from index 0 to 1, so its text is compared: the selection has to
  // travel with the row.
  EXPECT_EQ(stay->Insert("zeroth", 0), 0);
  EXPECT_EQ(stay->GetStringSelection(), "first");

  ManagedListBox* follow = make_box({"a", "b"});
  follow->SetSelection(0);
  EXPECT_EQ(follow->Append("c"), 2);
  EXPECT_EQ(follow->GetSelection(), 2);
  EXPECT_EQ(follow->Insert("x", 1), 1);
  EXPECT_EQ(follow->GetSelection(), 1);
}

TEST_F(ManagedListTest, SetKeepsTheSelectionInRange) {
  ManagedListBox* box = make_box({"a", "b", "c", "d"});
  box->SetSelection(3);
  // Index 3 does not exist among two rows, so the selection drops to the last one, 1.
  box->Set(rows({"x", "y"}));
  EXPECT_EQ(box->GetSelection(), 1);
  box->SetSelection(wxNOT_FOUND);
  // With nothing selected, a refill that brings rows selects the first.
  box->Set(rows({"p", "q"}));
  EXPECT_EQ(box->GetSelection(), 0);
  box->Set(wxArrayString());
  EXPECT_EQ(box->GetSelection(), wxNOT_FOUND);
  box->Append("r");
  box->Clear();
  EXPECT_EQ(box->GetCount(), 0u);
}

TEST_F(ManagedListTest, FocusSelectsTheFirstRowOnlyWhenNothingIsSelected) {
  ManagedListBox* box = make_box({"a", "b", "c"});
  EXPECT_EQ(ui::get_accessible_name(box), "Rows");
  box->SetSelection(wxNOT_FOUND);
  // Handing the event straight to the handler tests the rule without real focus. The steps after
  // it move the real focus, and its event may come late, hence the wait.
  wxFocusEvent focus(wxEVT_SET_FOCUS, box->GetId());
  focus.SetEventObject(box);
  box->GetEventHandler()->ProcessEvent(focus);
  EXPECT_EQ(box->GetSelection(), 0);
  box->SetSelection(wxNOT_FOUND);
  test::focus_window(box);
  EXPECT_TRUE(test::pump_until([&] { return box->GetSelection() == 0; }));
  box->SetSelection(2);
  test::focus_window(other);
  test::focus_window(box);
  test::pump_events();
  EXPECT_EQ(box->GetSelection(), 2);
}

TEST_F(ManagedListTest, ListCtrlDeleteInsertAndFocus) {
  auto* list = new ManagedListCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200),
                                   wxLC_REPORT | wxLC_SINGLE_SEL,
                                   {FocusAfterDelete::NEXT, FocusAfterAdd::STAY});
  sizer->Add(list, 1, wxEXPAND);
  frame->Layout();
  list->AppendColumn("Name");
  // Searches from before the first row; -1 means that no row is selected.
  auto selected = [&] { return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); };
  EXPECT_EQ(list->InsertItem(0, "a"), 0);
  EXPECT_EQ(selected(), 0);  // first row into an empty list
  EXPECT_EQ(list->InsertItem(1, "b"), 1);
  EXPECT_EQ(list->InsertItem(2, "c"), 2);
  EXPECT_EQ(selected(), 0);  // STAY
  // Focused and selected are separate item states in a list control; the first row must get both.
  EXPECT_EQ(list->GetItemState(0, wxLIST_STATE_FOCUSED), wxLIST_STATE_FOCUSED);

  EXPECT_TRUE(list->DeleteItem(0));
  EXPECT_EQ(selected(), 0);  // NEXT: the row that moved into place
  EXPECT_EQ(list->GetItemText(0), "b");

  // The focus rule must not run while a deletion is in progress, even if a
  // focus event arrives from inside it.
  list->SetItemState(0, 0, wxLIST_STATE_SELECTED);
  // The search cannot return -2, so the check for -1 also fails if the handler never runs.
  long selected_during_delete = -2;
  list->Bind(wxEVT_LIST_DELETE_ITEM, [&](wxListEvent& e) {
    wxFocusEvent focus(wxEVT_SET_FOCUS, list->GetId());
    focus.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(focus);
    selected_during_delete = selected();
    e.Skip();
  });
  EXPECT_TRUE(list->DeleteItem(1));
  EXPECT_EQ(selected_during_delete, -1);
  EXPECT_EQ(selected(), -1);  // the deleted row was not selected

  list->DeleteAllItems();
  EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(ManagedListTest, ListCtrlColumnsAndHeight) {
  auto* list = new ManagedListCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(400, 200),
                                   wxLC_REPORT, {}, /*show_header=*/false);
  sizer->Add(list, 0, wxEXPAND);
  frame->SetSize(500, 400);
  frame->Layout();
  EXPECT_TRUE(list->HasFlag(wxLC_NO_HEADER));
  list->AppendColumn("Fixed", 120);
  list->AppendColumn("Rest", ColumnWidth::FILL);
  EXPECT_EQ(list->GetColumnWidth(0), 120);
  list->InsertItem(0, "row");
  list->AutoSizeColumns();
  const int client = list->GetClientSize().GetWidth();
  // The fill column takes what the fixed one leaves, but at least 50: a client width of 390 gives
  // 390 - 120 = 270, one of 150 gives 50 and not 30.
  EXPECT_EQ(list->GetColumnWidth(1), std::max(50, client - list->GetColumnWidth(0)));

  wxRect row;
  ASSERT_TRUE(list->GetItemRect(0, row));
  list->SetVisibleRowCount(0);  // raised to one row
  // The height is whole rows plus 4 pixels: rows of 20 would give 24 for one and 104 for five.
  EXPECT_EQ(list->GetMinSize().GetHeight(), row.GetHeight() + 4);
  list->SetVisibleRowCount(5);
  // The real size is read here, not the minimum: the new height must apply without another Layout
  // call.
  EXPECT_EQ(list->GetSize().GetHeight(), 5 * row.GetHeight() + 4);
}

}  // namespace
}  // namespace tarvoss
