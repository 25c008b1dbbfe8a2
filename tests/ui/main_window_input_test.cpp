// Input requests in the real window: the edit boxes with real typing, the
// answers they send, the Markdown viewer and the document editor.
#include <gtest/gtest.h>

#include <wx/textctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "ui/document_editor_dialog.h"
#include "ui/main_window_fixture.h"
#include "ui/markdown_viewer_dialog.h"
#include "ui/menu_list.h"
#include "ui/modal_test_support.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;

// Sends input requests from the peer to the real window and compares the complete list of packets
// that comes back. ask opens a request and waits until its box has the focus; type then presses
// keys and returns what the window sent meanwhile. Dialogs are driven by a WhenModal timer
// instead, because they run an event loop of their own. One window serves a whole test, so the
// tables end one case's request or dialog before the next begins. The id in request and editbox
// must be the same, since whole packets are compared.
json request(json fields) {
  json packet = {{"type", "request_input"}, {"input_id", "in1"}};
  packet.update(fields);
  return packet;
}

json editbox(const std::string& text) { return {{"type", "editbox"}, {"text", text}, {"input_id", "in1"}}; }

// Runs `action` once on the first modal dialog of type T, from a timer, as
// the player would act while the dialog's own loop runs.
template <typename T>
class WhenModal {
 public:
  // Construct this before sending the packet that opens the dialog, and keep it alive until done
  // is true: the timer is a member and stops with the object.
  explicit WhenModal(std::function<void(T&)> action) : action_(std::move(action)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* top : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<T*>(top);
        if (dialog && dialog->IsModal() && !done) {
          // Both steps come before the action, which may pump events itself: a tick arriving then
          // would find the dialog still modal and run the action again.
          done = true;
          timer_.Stop();
          action_(*dialog);
          return;
        }
      }
    });
    // Repeats every 20 ms, since the dialog may not be up yet at the first tick.
    timer_.Start(20);
  }
  bool done = false;

 private:
  std::function<void(T&)> action_;
  wxTimer timer_;
};

class MainWindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    w = &f.open();
    ASSERT_TRUE(f.wait_connected());
    f.peer->send({{"type", "menu"}, {"menu_id", "lobby"}, {"items", {"a", "b"}}});
    f.sync();
    test::focus_window(w->menu_list());
  }
  // Opens an input request and waits until its box has the focus and the
  // proposed value is selected.
  wxTextCtrl* ask(const json& fields) {
    f.peer->send(request(fields));
    f.sync();
    // Which box is in use is known only once the window has handled the packet, so this read must
    // follow the sync.
    wxTextCtrl* box = w->current_edit_multiline ? w->edit_input_multiline() : w->edit_input();
    // Keys go to whatever has the X focus, so typing any earlier could miss the box.
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == box; }));
    test::pump_events();
    return box;
  }
  // Each pair is a key and its wxMOD_ flags, 0 for none. An empty result means nothing was sent
  // before the marker that sent_during adds, not merely that nothing has arrived yet.
  std::vector<json> type(std::initializer_list<std::pair<int, int>> keys) {
    return f.sent_during([&] {
      for (auto [key, modifiers] : keys) f.press(key, modifiers);
    });
  }
  MainWindowFixture f;
  ui::MainWindow* w = nullptr;
};

TEST_F(MainWindowInput, ProposedValueIsReplacedByTypingOrKeptAfterANavigationKey) {
  wxTextCtrl* box = ask({{"prompt", "Table name:"}, {"default_value", "abc"}});
  EXPECT_EQ(w->current_mode, "edit");
  EXPECT_FALSE(w->menu_list()->IsShown());
  EXPECT_EQ(w->edit_label()->GetLabel(), "Table name:");
  long from = 0, to = 0;
  box->GetSelection(&from, &to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 3);
  // The selection from 0 to 3 covers all of "abc", so x replaces it and the box holds only "x".
  EXPECT_TRUE(type({{'x', 0}}).empty());
  EXPECT_EQ(box->GetValue(), "x");

  // The first request is still unanswered here. The new one brings its own proposed value, and
  // without a prompt the label falls back to a default.
  box = ask({{"default_value", "abc"}});
  EXPECT_EQ(w->edit_label()->GetLabel(), "Enter text:");
  // End drops the selection and leaves the caret after "abc", so x is appended; with the selection
  // still in place the box would hold "x" alone.
  type({{WXK_END, 0}, {'x', 0}});
  EXPECT_EQ(box->GetValue(), "abcx");
  const auto sent = type({{WXK_RETURN, 0}});
  EXPECT_EQ(sent, std::vector<json>{editbox("abcx")});
  EXPECT_EQ(w->current_mode, "list");
  EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == w->menu_list(); }));
}

TEST_F(MainWindowInput, EnterAndEscapeAnswers) {
  struct Case {
    const char* what;
    json fields;
    int key;
    int modifiers;
    // When true, plain Enter adds a line and Shift+Enter or Ctrl+Enter answers. The read-only
    // multi-line rows use the setting under which the same key would add a line in an editable
    // box, and still expect an answer.
    bool invert;
    std::vector<json> sent;  // empty: no answer, a new line in the box
  };
  // Blanks on both sides tell trimming from keeping: a single-line box answers "word", a
  // multi-line one all eight characters.
  const std::string padded = "  word  ";
  const json multi = {{"multiline", true}, {"default_value", padded}};
  const json multi_ro = {{"multiline", true}, {"default_value", padded}, {"read_only", true}};
  const std::vector<Case> cases = {
      {"single-line Enter trims", {{"default_value", padded}}, WXK_RETURN, 0, false, {editbox("word")}},
      {"single-line read-only Enter trims", {{"default_value", padded}, {"read_only", true}}, WXK_RETURN, 0, false,
       {editbox("word")}},
      {"single-line Escape", {{"default_value", padded}}, WXK_ESCAPE, 0, false, {editbox("")}},
      {"multi-line Escape", multi, WXK_ESCAPE, 0, false, {editbox("")}},
      {"multi-line Enter keeps blanks", multi, WXK_RETURN, 0, false, {editbox(padded)}},
      {"multi-line Shift+Enter", multi, WXK_RETURN, wxMOD_SHIFT, false, {}},
      {"multi-line Ctrl+Enter", multi, WXK_RETURN, wxMOD_CONTROL, false, {}},
      {"inverted Enter", multi, WXK_RETURN, 0, true, {}},
      {"inverted Shift+Enter", multi, WXK_RETURN, wxMOD_SHIFT, true, {editbox(padded)}},
      {"inverted Ctrl+Enter", multi, WXK_RETURN, wxMOD_CONTROL, true, {editbox(padded)}},
      {"read-only multi-line Enter", multi_ro, WXK_RETURN, 0, true, {editbox(padded)}},
      {"read-only multi-line Shift+Enter", multi_ro, WXK_RETURN, wxMOD_SHIFT, false, {editbox(padded)}},
      {"read-only multi-line Ctrl+Enter", multi_ro, WXK_RETURN, wxMOD_CONTROL, false, {editbox(padded)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The option stays set in the shared window, so every case writes it, false included.
    w->client_options["interface"]["invert_multiline_enter_behavior"] = c.invert;
    wxTextCtrl* box = ask(c.fields);
    const auto sent = type({{c.key, c.modifiers}});
    EXPECT_EQ(sent, c.sent);
    if (c.sent.empty()) {
      EXPECT_EQ(w->current_mode, "edit");
      // The proposed value was selected: a new line replaces nothing, it is added at the caret.
      EXPECT_NE(box->GetValue().Find('\n'), wxNOT_FOUND);
      // The request is still open after a new line; Escape ends it so that the next case starts
      // from the list.
      EXPECT_EQ(type({{WXK_ESCAPE, 0}}), std::vector<json>{editbox("")});
    }
    EXPECT_EQ(w->current_mode, "list");
  }
}

TEST_F(MainWindowInput, EscapeAnswersEvenFromTheChatBox) {
  ask({{"prompt", "Name:"}});
  // ask has already waited for the box to get the focus, so that change cannot arrive late and
  // undo this one.
  test::focus_window(w->chat_input());
  EXPECT_EQ(type({{WXK_ESCAPE, 0}}), std::vector<json>{editbox("")});
  EXPECT_EQ(w->current_mode, "list");
  // No key goes to the server while editing.
  wxTextCtrl* box = ask({{"prompt", "Name:"}});
  EXPECT_TRUE(type({{'q', 0}, {WXK_SPACE, 0}, {WXK_F1, 0}}).empty());
  // Three keys leave two characters, as F1 types nothing.
  EXPECT_EQ(box->GetValue(), "q ");
}

TEST_F(MainWindowInput, ReadOnlyAndTypingSounds) {
  auto typing_sounds = [&] {
    int n = 0;
    for (const auto& p : f.sounds->played()) {
      // Matches any name that begins with "typing"; other sounds recorded meanwhile are not
      // counted.
      if (p.name.rfind("typing", 0) == 0) {
        EXPECT_EQ(p.volume, 0.5);
        ++n;
      }
    }
    return n;
  };
  struct Case {
    const char* what;
    json fields;
    bool sounds_on;
    std::vector<std::pair<int, int>> keys;
    std::string value;
    int typing_sounds;
  };
  const std::vector<Case> cases = {
      {"typing", {{"default_value", "ab"}}, true, {{'x', 0}, {'y', 0}}, "xy", 2},
      {"sounds off", {{"default_value", "ab"}}, false, {{'x', 0}, {'y', 0}}, "xy", 0},
      {"Ctrl+A and arrows", {{"default_value", "ab"}}, true, {{'a', wxMOD_CONTROL}, {WXK_LEFT, 0}}, "ab", 0},
      {"read-only", {{"default_value", "ab"}, {"read_only", true}}, true, {{'x', 0}}, "ab", 0},
      {"multi-line typing", {{"multiline", true}, {"default_value", "ab"}}, true, {{'x', 0}}, "x", 1},
      {"multi-line read-only", {{"multiline", true}, {"default_value", "ab"}, {"read_only", true}}, true, {{'x', 0}},
       "ab", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w->client_options["interface"]["play_typing_sounds"] = c.sounds_on;
    wxTextCtrl* box = ask(c.fields);
    // Drops whatever opening the request played, so only the keys below count.
    f.sounds->clear();
    for (auto [key, modifiers] : c.keys) f.press(key, modifiers);
    EXPECT_EQ(box->GetValue(), c.value);
    EXPECT_EQ(typing_sounds(), c.typing_sounds);
    type({{WXK_ESCAPE, 0}});
  }
}

TEST_F(MainWindowInput, MarkdownIsShownThenAnsweredEmpty) {
  std::string page;
  WhenModal<ui::MarkdownViewerDialog> close([&](ui::MarkdownViewerDialog& viewer) {
    // Copied while the viewer is still open, because the page is checked after it has closed.
    page = viewer.page();
    viewer.Close();
  });
  const auto sent = f.sent_during([&] {
    f.peer->send(request({{"prompt", "Rules"}, {"content_format", "markdown"}}));
    EXPECT_TRUE(pump_until([&] { return close.done; }));
  });
  EXPECT_EQ(sent, std::vector<json>{editbox("")});
  // The request has a prompt but no text to show, and the viewer then displays this sentence.
  EXPECT_NE(page.find("No documentation available."), std::string::npos);
  EXPECT_EQ(w->current_mode, "list");
}

TEST_F(MainWindowInput, DocumentEditorAnswersExactlyOnce) {
  struct Case {
    const char* what;
    std::function<void(ui::DocumentEditorDialog&)> act;
    json answer;
  };
  // Shared by every way out except Save: the content is empty, not the "rules" the editor was
  // opened with.
  const json cancel = {{"type", "document_editor"}, {"dialog_id", "d1"}, {"action", "cancel"}, {"content", ""}};
  const std::vector<Case> cases = {
      {"save",
       [](ui::DocumentEditorDialog& d) {
         // Differs from the text that was sent, so the answer shows that the edited field is what
         // gets saved.
         d.content_field()->SetValue("new rules");
         test::click_button(&d, wxID_SAVE);
       },
       {{"type", "document_editor"}, {"dialog_id", "d1"}, {"action", "save"}, {"content", "new rules"}}},
      {"cancel", [](ui::DocumentEditorDialog& d) { test::click_button(&d, wxID_CANCEL); }, cancel},
      {"close box", [](ui::DocumentEditorDialog& d) { d.Close(); }, cancel},
      {"ended otherwise", [](ui::DocumentEditorDialog& d) { d.EndModal(wxID_ABORT); }, cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WhenModal<ui::DocumentEditorDialog> driver(c.act);
    const auto sent = f.sent_during([&] {
      f.peer->send({{"type", "document_editor"}, {"dialog_id", "d1"}, {"content", "rules"}, {"prompt", "Rules"}});
      EXPECT_TRUE(pump_until([&] { return driver.done; }));
      // done turns true before the action runs, so it does not prove that the dialog has closed;
      // the sync waits until the window has handled the packet.
      f.sync();
    });
    // Comparing with a list of one also catches a second answer, for instance one from the button
    // and another from the closing dialog.
    EXPECT_EQ(sent, std::vector<json>{c.answer});
    EXPECT_EQ(w->current_mode, "list");
  }
}

}  // namespace
}  // namespace tarvoss
