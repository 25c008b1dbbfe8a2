/*
 * Drives the menu list with simulated keys and mouse clicks and checks the selection, the sounds,
 * the activations and the events that other listeners receive. The fixture's make() builds a frame
 * around the list, with a recording sound player and a clock that the test moves by hand. Most
 * tests then set a starting row with select_silently(), which also empties the logs, and send keys
 * through press(), which returns after the list has seen the key. Under GTK, further tests look at
 * the tree view and its accessible object to check which row a screen reader is told about.
 */
#include "ui/menu_list.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/audio/sound_player.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/wx_test_support.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tarvoss {
namespace {

using ui::MenuList;

// Logs the calls in order as short strings, so a test can compare a whole sequence at once. A
// volume other than 1.0 adds "@partial", which makes an unexpected volume fail the comparison.
class RecordingPlayer : public audio::SoundPlayer {
 public:
  bool play_sound(const std::string& name, double volume, double, double) override {
    calls.push_back("sound:" + name + (volume == 1.0 ? "" : "@partial"));
    return true;
  }
  void play_menuclick() override { calls.push_back("click"); }
  void play_menuenter() override { calls.push_back("enter"); }
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// Counts the activations it receives, so a test can tell one from none or two.
class ActivationFrame : public wxFrame, public ui::MenuActivationTarget {
 public:
  ActivationFrame() : wxFrame(nullptr, wxID_ANY, "Menu list test") {}
  void on_menu_activate(wxCommandEvent&) override { ++activations; }
  int activations = 0;
};

// A frame holding a button, the menu list and another button, so Tab and
// Shift+Tab have somewhere to go. Keys are real X key presses through XTest.
class MenuListTest : public ::testing::Test {
 protected:
  // Shown with the focus in the list, unless `show` is false.
  void make(const std::vector<const char*>& items, bool with_sound_manager = true, bool show = true) {
    // wxWidgets owns the frame, and its children are destroyed with it. A second make() in one
    // test overwrites these pointers, so the earlier frame has to be destroyed first.
    frame = new ActivationFrame;
    auto* panel = new wxPanel(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    before = new wxButton(panel, wxID_ANY, "Before");
    wxArrayString choices;
    for (const char* item : items) choices.Add(item);
    list = new MenuList(panel, with_sound_manager ? &player : nullptr, wxID_ANY, wxDefaultPosition,
                        wxSize(300, 200), choices, 0, "Menu");
    // Time for the list stands still unless a test adds to now, so the pauses between typed
    // letters do not depend on how fast the test runs.
    list->set_clock([this] { return now; });
    after = new wxButton(panel, wxID_ANY, "After");
    sizer->Add(before);
    sizer->Add(list, 1, wxEXPAND);
    sizer->Add(after);
    panel->SetSizer(sizer);
    frame->SetSize(400, 400);
    // wxWidgets calls the handler bound last first, so this one notes the key before those bound
    // in the list's constructor. Skip() then passes the key on; without it the list would not act
    // on it.
    list->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
      key_downs.push_back(e.GetKeyCode());
      e.Skip();
    });
    list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
      listbox_events.push_back(e.GetInt());
      e.Skip();
    });
    if (show) test::focus_window(list);
    test::pump_events();
  }

  void TearDown() override {
    // Destroy() on a top-level window only schedules the deletion; pumping the events afterwards
    // lets it happen before the next test.
    if (frame) frame->Destroy();
    test::pump_events();
  }

  // Presses a key in the list and waits until the list has seen it.
  void press(int key, int modifiers = wxMOD_NONE) {
    // Counts instead of looking for the key, since the same key may have been pressed earlier in
    // the test.
    const size_t seen = count_downs(key);
    {
      // The simulator's X connection is flushed when it goes away.
      wxUIActionSimulator sim;
      sim.Char(key, modifiers);
    }
    ASSERT_TRUE(test::pump_until([&] { return count_downs(key) > seen; }))
        << "key " << key << " never reached the list";
    test::pump_events();
  }

  size_t count_downs(int key) const {
    // Key-down events report letters by their upper-case code, so 'a' (97) is looked up as 65.
    // Digits, space and WXK_ codes are used unchanged.
    const int code = (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key;
    return static_cast<size_t>(std::count(key_downs.begin(), key_downs.end(), code));
  }

  void select_silently(int n) {
    list->SetSelection(n);
    // Pending events are handled before the logs are cleared, so nothing caused by this selection
    // can show up in a later comparison.
    test::pump_events();
    player.calls.clear();
    listbox_events.clear();
  }

  ActivationFrame* frame = nullptr;
  wxButton* before = nullptr;
  wxButton* after = nullptr;
  MenuList* list = nullptr;
  RecordingPlayer player;
  double now = 1000.0;
  std::vector<int> key_downs;
  std::vector<int> listbox_events;
};

TEST_F(MenuListTest, FocusAtStartUpSelectsSilently) {
  make({"One", "Two"});
  EXPECT_EQ(player.calls, Calls{});
  EXPECT_EQ(ui::get_accessible_name(list), "Menu");
}

TEST_F(MenuListTest, TypeAheadCyclesAndRefinesWithinTheTimeout) {
  make({"Apple", "Banana", "Avocado"});
  list->set_item_sound(2, "avocado.ogg");
  struct Step {
    char key;
    double pause;  // seconds since the previous key
    int selection;
    Calls sounds;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The rows are 0 Apple, 1 Banana, 2 Avocado, and each case starts on row 0. A first 'a' looks
  // past the current row and lands on 2, which has its own sound; rows without one click. A 'p'
  // 0.15 s later makes the search "ap" and goes back to 0, while a 'v' leaves row 2 matching, so
  // nothing sounds.
  const std::vector<Case> cases = {
      {"same letter after the pause cycles",
       {{'a', 1.0, 2, {"sound:avocado.ogg"}}, {'a', 0.2, 0, {"click"}}}},
      {"second letter that still matches keeps the row, silently",
       {{'a', 1.0, 2, {"sound:avocado.ogg"}}, {'v', 0.1, 2, {}}}},
      {"second letter within the window refines",
       {{'a', 1.0, 2, {"sound:avocado.ogg"}}, {'p', 0.15, 0, {"click"}}}},
      {"no match changes nothing", {{'z', 1.0, 0, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select_silently(0);
    for (const Step& step : c.steps) {
      // The clock moves before the key is sent. The 1.0 s that opens each case also separates it
      // from the letters typed in the case before.
      now += step.pause;
      player.calls.clear();
      press(step.key);
      EXPECT_EQ(list->GetSelection(), step.selection) << "after " << step.key;
      EXPECT_EQ(player.calls, step.sounds) << "after " << step.key;
    }
  }
  // Search keys are ours: the list box never saw them as selection changes.
  EXPECT_TRUE(listbox_events.empty());
}

TEST_F(MenuListTest, TypeAheadWithoutSelectionTriesTheFirstRowLast) {
  make({"Apple", "Avocado"});
  list->SetSelection(wxNOT_FOUND);
  // With nothing selected, "a" passes over Apple and takes Avocado. "ap" matches Apple alone, so
  // the search has to come round to row 0.
  list->find_and_select("a");
  EXPECT_EQ(list->GetSelection(), 1);
  list->SetSelection(wxNOT_FOUND);
  list->find_and_select("ap");
  EXPECT_EQ(list->GetSelection(), 0);
}

TEST_F(MenuListTest, SpaceAndDigitsSearchToo) {
  make({"1 first", "2 second", "2 third"});
  select_silently(0);
  press('2');
  EXPECT_EQ(list->GetSelection(), 1);
  // Stays within the search window, so the space extends the search to "2 ". Row 1 still matches
  // and keeps the selection, although row 2 matches as well.
  now += 0.05;
  press(' ');
  EXPECT_EQ(list->search_buffer(), "2 ");
  EXPECT_EQ(list->GetSelection(), 1);
}

TEST_F(MenuListTest, MultiletterOffSwallowsLettersAndClearsTheBuffer) {
  make({"Apple", "Banana", "Bread"});
  select_silently(0);
  press('b');
  EXPECT_EQ(list->search_buffer(), "b");
  list->enable_multiletter_navigation(false);
  EXPECT_EQ(list->search_buffer(), "");
  player.calls.clear();
  // Had the letter still been searched for, it would have moved on from Banana to Bread, so
  // staying on row 1 shows that it was swallowed.
  press('b');
  press('r');
  EXPECT_EQ(list->GetSelection(), 1);
  EXPECT_EQ(player.calls, Calls{});
  EXPECT_TRUE(listbox_events.empty());
}

TEST_F(MenuListTest, ArrowsOutsideGridGoToTheListBoxWithSounds) {
  make({"One", "Two", "Three"});
  list->set_item_sound(1, "two.ogg");
  select_silently(0);
  press(WXK_DOWN);
  EXPECT_EQ(list->GetSelection(), 1);
  press(WXK_DOWN);
  EXPECT_EQ(list->GetSelection(), 2);
  press(WXK_DOWN);  // at the end: nothing changes
  EXPECT_EQ(list->GetSelection(), 2);
  EXPECT_EQ(player.calls, (Calls{"sound:two.ogg", "click"}));
  // Here the list box moves the selection itself and sends its event for each real change, unlike
  // type-ahead, which sends none. The third Down changes nothing and adds neither a sound nor an
  // event.
  EXPECT_EQ(listbox_events, (std::vector<int>{1, 2}));
}

TEST_F(MenuListTest, ProgramSelectionIsSilentAndMovesTheKeyboardCursor) {
  make({"One", "Two", "Three", "Four"});
  select_silently(0);
  list->SetSelection(2);
  test::pump_events();
  EXPECT_EQ(player.calls, Calls{});
  EXPECT_TRUE(listbox_events.empty());
  // Down continues from row 2 to row 3. A keyboard cursor left behind on row 0 would have led to
  // row 1.
  press(WXK_DOWN);
  EXPECT_EQ(list->GetSelection(), 3);
}

TEST_F(MenuListTest, OneRowMenuRepeatsItsRowOnUpAndDown) {
  make({"Only"});
  list->set_item_sound(0, "only.ogg");
  select_silently(0);
  press(WXK_UP);
  press(WXK_DOWN);
  EXPECT_EQ(list->GetSelection(), 0);
  EXPECT_EQ(player.calls, (Calls{"sound:only.ogg", "sound:only.ogg"}));
  // Other listeners hear the repeat as a selection change of row 0.
  EXPECT_EQ(listbox_events, (std::vector<int>{0, 0}));
}

TEST_F(MenuListTest, GridNavigation) {
  make({"0", "1", "2", "3", "4", "5", "6"});
  list->enable_grid_mode(true, 3);
  list->enable_multiletter_navigation(false);
  struct Case {
    int from;
    int key;
    int modifiers;
    int to;
  };
  // Seven items at width 3 form the rows 0 1 2, 3 4 5 and a short last row with 6. Plain arrows
  // stop at the edges, and Shift makes no difference to Right. Alt jumps as far as the row or
  // column goes: Up from 6 reaches 0, and Down from 1 stops at 4 because 7 does not exist. Home
  // and End stay within the row, so End on 6 remains there.
  const std::vector<Case> cases = {
      {4, WXK_DOWN, wxMOD_NONE, 4},   // index 7 does not exist
      {1, WXK_DOWN, wxMOD_NONE, 4},   {4, WXK_UP, wxMOD_NONE, 1},
      {1, WXK_UP, wxMOD_NONE, 1},     {3, WXK_LEFT, wxMOD_NONE, 3},
      {4, WXK_LEFT, wxMOD_NONE, 3},   {5, WXK_RIGHT, wxMOD_NONE, 5},
      {6, WXK_RIGHT, wxMOD_NONE, 6},  {4, WXK_RIGHT, wxMOD_SHIFT, 5},
      {1, WXK_DOWN, wxMOD_ALT, 4},    {6, WXK_UP, wxMOD_ALT, 0},
      {2, WXK_DOWN, wxMOD_ALT, 5},    {4, WXK_LEFT, wxMOD_ALT, 3},
      {3, WXK_RIGHT, wxMOD_ALT, 5},   {6, WXK_END, wxMOD_NONE, 6},
      {5, WXK_HOME, wxMOD_NONE, 3},   {3, WXK_END, wxMOD_NONE, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " key " << c.key << " mods " << c.modifiers);
    select_silently(c.from);
    press(c.key, c.modifiers);
    EXPECT_EQ(list->GetSelection(), c.to);
    // A key that cannot move plays nothing, and a move plays one click. Neither sends a list box
    // event.
    EXPECT_EQ(player.calls, c.to == c.from ? Calls{} : Calls{"click"});
    EXPECT_TRUE(listbox_events.empty());
  }
}

TEST_F(MenuListTest, GridWidthIsAtLeastOne) {
  make({"a"});
  for (int width : {0, -4}) {
    list->enable_grid_mode(true, width);
    EXPECT_EQ(list->grid_width(), 1);
  }
  // The width is stored even while grid mode is being switched off.
  list->enable_grid_mode(false, 5);
  EXPECT_FALSE(list->grid_enabled());
  EXPECT_EQ(list->grid_width(), 5);
}

TEST_F(MenuListTest, GridMoveOntoRowZeroWithoutSelectionSelectsNothing) {
  make({"0", "1", "2", "3"});
  list->enable_grid_mode(true, 2);
  list->SetSelection(wxNOT_FOUND);
  player.calls.clear();
  wxKeyEvent key(wxEVT_KEY_DOWN);
  key.m_keyCode = WXK_HOME;
  // The event goes straight to the list's handlers and is processed before this call returns, so
  // there is nothing to wait for.
  list->GetEventHandler()->ProcessEvent(key);
  EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(player.calls, Calls{});
}

TEST_F(MenuListTest, EnterActivatesOnlyWithoutModifiers) {
  make({"One", "Two"});
  select_silently(1);
  press(WXK_RETURN);
  EXPECT_EQ(frame->activations, 1);
  EXPECT_EQ(player.calls, Calls{"enter"});
  // The log still holds the one "enter" from the plain key, so the unchanged counts below show
  // that Shift and Ctrl added neither a sound nor an activation.
  press(WXK_RETURN, wxMOD_SHIFT);
  press(WXK_RETURN, wxMOD_CONTROL);
  test::pump_events();
  EXPECT_EQ(frame->activations, 1);
  EXPECT_EQ(player.calls, Calls{"enter"});
}

TEST_F(MenuListTest, ClickSelectsWithSound) {
  make({"One", "Two"});
  list->set_item_sound(1, "two.ogg");
  select_silently(0);
  // Starts inside row 0 and walks down until the hit test leaves it, which finds the row border
  // for any font size. Two pixels further lies inside row 1, as the ASSERT confirms.
  int second_y = 8;
  while (list->HitTest(wxPoint(40, second_y)) == 0) ++second_y;
  const wxPoint second_row(40, second_y + 2);
  ASSERT_EQ(list->HitTest(second_row), 1);
  {
    wxUIActionSimulator sim;
    sim.MouseMove(list->ClientToScreen(second_row));
    sim.MouseClick();
  }
  ASSERT_TRUE(test::pump_until([&] { return list->GetSelection() == 1; }));
  test::pump_events();
  EXPECT_EQ(player.calls, Calls{"sound:two.ogg"});
  EXPECT_EQ(frame->activations, 0);
}

TEST_F(MenuListTest, DoubleClickActivatesOnce) {
  make({"One", "Two"});
  select_silently(0);
  const wxPoint first_row(40, 8);
  ASSERT_EQ(list->HitTest(first_row), 0);
#ifdef __WXGTK__
  // A slow (sanitizer) build can take longer between the two clicks than
  // the default double-click time.
  GtkSettings* settings = gtk_settings_get_default();
  int double_click_ms = 0;
  // The setting applies to the whole process, so the old value is kept and put back after the
  // clicks.
  g_object_get(settings, "gtk-double-click-time", &double_click_ms, nullptr);
  g_object_set(settings, "gtk-double-click-time", 5000, nullptr);
#endif
  {
    wxUIActionSimulator sim;
    sim.MouseMove(list->ClientToScreen(first_row));
    sim.MouseDblClick();
  }
  // Must stay an EXPECT: an ASSERT would leave the test before the double-click time is restored.
  EXPECT_TRUE(test::pump_until([&] { return frame->activations > 0; }));
  // Lets a possible second activation arrive before the count is compared with 1.
  test::pump_events();
#ifdef __WXGTK__
  g_object_set(settings, "gtk-double-click-time", double_click_ms, nullptr);
#endif
  EXPECT_EQ(frame->activations, 1);
  EXPECT_EQ(player.calls, Calls{"enter"});
}

TEST_F(MenuListTest, TabLeavesTheListBothWays) {
  make({"One", "Two"});
  {
    wxUIActionSimulator sim;
    sim.Char(WXK_TAB);
  }
  ASSERT_TRUE(test::pump_until([&] { return wxWindow::FindFocus() == after; }));
  // Tab moved the focus to the button after the list. It has to return to the list first, or
  // Shift+Tab would only lead back into the list.
  test::focus_window(list);
  {
    wxUIActionSimulator sim;
    sim.Char(WXK_TAB, wxMOD_SHIFT);
  }
  ASSERT_TRUE(test::pump_until([&] { return wxWindow::FindFocus() == before; }));
}

#ifdef __WXGTK__
// Counts the focus moves between rows that the screen reader is told of, and
// reads where GTK's cursor is.
struct FocusMoves {
  explicit FocusMoves(MenuList& list)
      : view(GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(list.GetHandle())))),
        accessible(gtk_widget_get_accessible(GTK_WIDGET(view))) {
    // The swapped connection passes the address of descendant as the first argument, so the
    // handler can count without capturing anything. That address must stay valid for as long as
    // the handler is connected.
    handler = g_signal_connect_swapped(accessible, "active-descendant-changed", G_CALLBACK(+[](int* n) { ++*n; }),
                                       &descendant);
  }
  // Disconnects before descendant goes away, because the accessible object can outlive this
  // counter.
  ~FocusMoves() { g_signal_handler_disconnect(accessible, handler); }
  int cursor_row() const {
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(view, &path, nullptr);
    // GTK leaves the path null when there is no cursor, reported here as -1. Otherwise the path
    // belongs to the caller and is freed below.
    const int row = path ? gtk_tree_path_get_indices(path)[0] : -1;
    if (path) gtk_tree_path_free(path);
    return row;
  }
  // Declared before accessible, which is initialised from it; members are set up in declaration
  // order.
  GtkTreeView* view;
  AtkObject* accessible;
  gulong handler = 0;
  int descendant = 0;
};

TEST_F(MenuListTest, ReplacingTheRowsMovesNoFocusOverTheRowsRemoved) {
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back("old " + std::to_string(i));
  // Holds pointers into texts, so it is filled only once texts is complete; growing that vector
  // could move the strings.
  std::vector<const char*> items;
  for (const auto& t : texts) items.push_back(t.c_str());
  make(items);
  select_silently(3);  // GTK's cursor sits on row 3, as after a player's move
  std::vector<std::string> fresh;
  for (int i = 0; i < 250; ++i) fresh.push_back("new " + std::to_string(i));
  // Connected after the starting selection, so the count covers only what happens from the
  // replacement on.
  FocusMoves moves(*list);
  list->replace_rows(fresh);
  test::pump_events();
  // GTK drops its cursor with the old rows (that is all the cursor signals
  // say here); it never lands on a row the screen reader would announce.
  EXPECT_EQ(moves.cursor_row(), -1);
  EXPECT_EQ(moves.descendant, 0);
  ASSERT_EQ(list->GetCount(), 250u);
  EXPECT_EQ(list->GetString(249), "new 249");
  EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
  // The one move the program makes is the one the screen reader hears.
  list->SetSelection(7);
  test::pump_events();
  EXPECT_EQ(moves.cursor_row(), 7);
  EXPECT_EQ(moves.descendant, 1);
  EXPECT_EQ(player.calls, Calls{});
  EXPECT_TRUE(listbox_events.empty());
  press(WXK_DOWN);
  EXPECT_EQ(list->GetSelection(), 8);
  list->replace_rows({});
  EXPECT_TRUE(list->IsEmpty());
}

// A window that shows with its menu already in place: the row chosen while it
// was hidden is the one the screen reader finds focused once the list has the
// focus, both for the window's focused control and for the arrow keys.
TEST_F(MenuListTest, RowChosenWhileHiddenIsTheFocusedRowOnceShown) {
  make({"Play", "News", "Quit"}, true, false);
  // Focus, rows and selection are all set before the frame is shown, and no selection is made
  // afterwards that could hide a lost cursor.
  list->SetFocus();
  list->replace_rows({"Play a game", "Read the news", "Quit"});
  list->SetSelection(1);
  // Shown and activated as a new window is, the list already its focus.
  frame->Show();
  gtk_window_present(GTK_WINDOW(frame->GetHandle()));
  ASSERT_TRUE(test::pump_until([&] { return wxWindow::FindFocus() == list; }));
  FocusMoves moves(*list);
  EXPECT_EQ(moves.cursor_row(), 1);
  auto focused_row = [&] {
    for (int row = 0; row < 3; ++row) {
      // Both the cell and its state set come with a reference of their own, released below before
      // the function can return the row.
      AtkObject* cell = atk_table_ref_at(ATK_TABLE(moves.accessible), row, 0);
      if (!cell) continue;
      AtkStateSet* states = atk_object_ref_state_set(cell);
      const bool focused = atk_state_set_contains_state(states, ATK_STATE_FOCUSED);
      g_object_unref(states);
      g_object_unref(cell);
      if (focused) return row;
    }
    return -1;
  };
  // Polled because the accessible state may settle only while events are being handled.
  EXPECT_TRUE(test::pump_until([&] { return focused_row() == 1; })) << "focused row " << focused_row();
  press(WXK_DOWN);
  EXPECT_EQ(list->GetSelection(), 2);
  EXPECT_TRUE(test::pump_until([&] { return focused_row() == 2; })) << "focused row " << focused_row();
}
#endif

TEST_F(MenuListTest, RowTextsAndSoundsFollowEveryChangeOfTheRows) {
  make({"a", "b"});
  list->set_item_sound(1, "b.ogg");
  // Reads the rows back from the control, to be compared with the texts the list keeps in
  // row_texts().
  auto native = [&] {
    std::vector<std::string> rows;
    for (unsigned i = 0; i < list->GetCount(); ++i) rows.push_back(list->GetString(i).utf8_string());
    return rows;
  };
  // The steps build on each other: a, b becomes zé, a, b, then gains "end", loses row 1 ("a"), has
  // row 0 renamed to "first", is replaced by two rows and is finally emptied. The accented texts
  // also check the UTF-8 conversion.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"initial rows", [] {}},
      {"insert at the top", [&] { list->Insert(wxString::FromUTF8("z\u00e9"), 0); }},
      {"append", [&] { list->Append("end"); }},
      {"delete", [&] { list->Delete(1); }},
      {"set text", [&] { list->SetString(0, "first"); }},
      {"replace", [&] { list->replace_rows({"only", "\u00e9t\u00e9"}); }},
      {"clear", [&] { list->Clear(); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_EQ(list->row_texts(), native()) << what;
  }
  frame->Destroy();
  test::pump_events();
  make({"a", "b", "c"});
  list->set_item_sound(2, "c.ogg");
  // Inserting at 1 moves "c" and its sound from row 2 to 3, and deleting row 0 brings both back to
  // 2. Row 3 no longer exists then, and asking for its sound gives an empty string.
  list->Insert("new", 1);
  list->Delete(0);
  EXPECT_EQ(list->item_sound(0), "");
  EXPECT_EQ(list->item_sound(2), "c.ogg");
  EXPECT_EQ(list->item_sound(3), "");
}

TEST_F(MenuListTest, WorksSilentlyWithoutASoundManager) {
  make({"Apple", "Avocado"}, /*with_sound_manager=*/false);
  select_silently(0);
  // The three keys cover a letter search, an arrow and an activation, each of which would play a
  // sound if there were a player.
  press('a');
  press(WXK_DOWN);
  press(WXK_RETURN);
  EXPECT_EQ(frame->activations, 1);
  EXPECT_EQ(player.calls, Calls{});
}

}  // namespace
}  // namespace tarvoss
