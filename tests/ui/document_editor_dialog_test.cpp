/*
 * Opens the text editing dialog modally, types into it, leaves it by its buttons, close box or
 * Escape, and checks the result code, the reported callbacks and the questions asked. An Outcome
 * collects the callbacks, and a MessageBoxScript answers and records the message boxes. The
 * remaining tests look at change detection, labels, accessible names and initial focus, and at a
 * dialog that was given no callbacks.
 */
#include "ui/document_editor_dialog.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/enhance_wx/accessible.h"
#include "ui/modal_test_support.h"
#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

using ui::DocumentEditorDialog;
using ui::DocumentEditorOptions;

// Records what the dialog reported to its caller.
struct Outcome {
  std::vector<wxString> saves;
  int cancels = 0;

  // Adds the two recording callbacks to the given options and leaves the rest as passed. They
  // capture this, so the Outcome must stay in place and outlive the dialog; the tests ensure this
  // by declaring it first.
  DocumentEditorOptions options(DocumentEditorOptions base = {}) {
    base.on_save = [this](const wxString& text) { saves.push_back(text); };
    base.on_cancel = [this] { ++cancels; };
    return base;
  }
};

// Save with text that is unchanged or blank counts as a cancel: it returns wxID_CANCEL and calls
// on_cancel once. Just the last case reports a save, and its text arrives with the leading blanks
// and final line breaks intact, so white space matters for the blank check but is not trimmed
// away.
TEST(DocumentEditorDialog, SaveSendsOnlyChangedNonBlankText) {
  struct Case {
    const char* name;
    std::optional<wxString> typed;  // absent: the text is left as opened
    int result;
    std::vector<wxString> saves;
    int cancels;
  };
  const Case cases[] = {
      {"unchanged", std::nullopt, wxID_CANCEL, {}, 1},
      {"blank", wxString("  \n\t \n"), wxID_CANCEL, {}, 1},
      {"emptied", wxString(""), wxID_CANCEL, {}, 1},
      {"no-break and ideographic spaces", wxString::FromUTF8("\u00a0\u3000\u2003"), wxID_CANCEL, {}, 1},
      {"changed keeps its white space", wxString("  Le chat\n\n"), wxID_SAVE, {"  Le chat\n\n"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MessageBoxScript boxes;
    Outcome outcome;
    DocumentEditorDialog dialog(nullptr, "Translate", "The cat", outcome.options());
    const int result = test::run_modal(dialog, [&] {
      if (c.typed) dialog.content_field()->SetValue(*c.typed);
      test::click_button(&dialog, wxID_SAVE);
    });
    EXPECT_EQ(result, c.result);
    // Checked besides run_modal's result because callers may read the code from the dialog after
    // it has closed.
    EXPECT_EQ(dialog.GetReturnCode(), c.result);
    EXPECT_EQ(outcome.saves, c.saves);
    EXPECT_EQ(outcome.cancels, c.cancels);
    EXPECT_TRUE(boxes.calls().empty()) << "saving never asks";
  }
}

TEST(DocumentEditorDialog, LeavingAsksOnlyWithUnsavedChanges) {
  enum class Way { cancel_button, close_box, escape };
  const std::pair<Way, const char*> ways[] = {
      {Way::cancel_button, "Cancel button"}, {Way::close_box, "close box"}, {Way::escape, "Escape"}};
  for (const auto& [way, way_name] : ways) {
    SCOPED_TRACE(way_name);
    // The init capture makes a plain copy, because C++17 does not let a lambda capture a
    // structured binding by name.
    auto leave = [way = way](DocumentEditorDialog& dialog) {
      switch (way) {
        case Way::cancel_button: test::click_button(&dialog, wxID_CANCEL); break;
        case Way::close_box: dialog.Close(); break;
        case Way::escape: test::press_key(dialog.content_field(), GDK_KEY_Escape); break;
      }
    };

    {  // Unchanged: closes at once without a question.
      test::MessageBoxScript boxes;
      Outcome outcome;
      DocumentEditorDialog dialog(nullptr, "Edit document", "text", outcome.options());
      const int result = test::run_modal(dialog, [&] { leave(dialog); });
      EXPECT_EQ(result, wxID_CANCEL);
      EXPECT_EQ(outcome.cancels, 1);
      EXPECT_TRUE(outcome.saves.empty());
      EXPECT_TRUE(boxes.calls().empty());
    }
    {  // Changed: No keeps the dialog and the text; Yes then cancels.
      test::MessageBoxScript boxes({wxNO, wxYES});
      Outcome outcome;
      DocumentEditorDialog dialog(nullptr, "Edit document", "text", outcome.options());
      // The state between the two attempts is stored here and checked after the dialog has ended.
      // The starting values false and -1 fail the checks if the steps never ran.
      bool open_after_no = false;
      wxString text_after_no;
      int cancels_after_no = -1;
      const int result = test::run_modal(dialog, [&] {
        dialog.content_field()->SetValue("text, edited");
        // This attempt receives the scripted No, the one further down the Yes. Both go the same
        // way out, so a refused exit must leave that way usable.
        leave(dialog);
        open_after_no = dialog.IsModal();
        text_after_no = dialog.content_field()->GetValue();
        cancels_after_no = outcome.cancels;
        leave(dialog);
      });
      EXPECT_TRUE(open_after_no);
      EXPECT_EQ(text_after_no, "text, edited");
      EXPECT_EQ(cancels_after_no, 0);
      EXPECT_EQ(result, wxID_CANCEL);
      EXPECT_EQ(outcome.cancels, 1);
      EXPECT_TRUE(outcome.saves.empty());
      ASSERT_EQ(boxes.calls().size(), 2u);
      EXPECT_EQ(boxes.calls()[0].message, "You have unsaved changes. Discard them?");
      EXPECT_EQ(boxes.calls()[0].caption, "Confirm Cancel");
      EXPECT_EQ(boxes.calls()[0].style, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    }
  }
}

// The text is compared with what was opened, not tracked by edits: a trailing blank counts as a
// change, and restoring "abc" makes the dialog unchanged again.
TEST(DocumentEditorDialog, ChangeIsExactComparison) {
  DocumentEditorDialog dialog(nullptr, "Edit", "abc");
  EXPECT_FALSE(dialog.is_changed());
  dialog.content_field()->SetValue("abc ");
  EXPECT_TRUE(dialog.is_changed());
  dialog.content_field()->SetValue("abc");
  EXPECT_FALSE(dialog.is_changed());
}

TEST(DocumentEditorDialog, LayoutLabelsAndFocus) {
  {  // No source: only the content label, field and buttons; default label.
    // A source label without source content creates neither the label nor the field; the content
    // is what decides.
    DocumentEditorDialog dialog(nullptr, "Edit document", "body", DocumentEditorOptions{.source_label = "Original"});
    EXPECT_EQ(dialog.GetTitle(), "Edit document");
    EXPECT_EQ(dialog.source_field(), nullptr);
    EXPECT_EQ(dialog.source_label(), nullptr);
    EXPECT_EQ(dialog.content_label()->GetLabel(), "&Content");
    EXPECT_EQ(ui::get_accessible_name(dialog.content_field()), "Content");
    EXPECT_EQ(dialog.content_field()->GetValue(), "body");
    EXPECT_TRUE(dialog.content_field()->IsEditable());
    EXPECT_NE(dialog.FindWindow(wxID_SAVE), nullptr);
    EXPECT_NE(dialog.FindWindow(wxID_CANCEL), nullptr);
  }
  {  // With a source: labels, accessible names without the ampersand, read-only source.
    // The caller passes "Translation" without an ampersand. The dialog adds the mnemonic for the
    // visible label, "&Translation", and keeps the plain word as the accessible name.
    DocumentEditorDialog dialog(nullptr, "Translate", "Le chat",
                                DocumentEditorOptions{.content_label = "Translation", .source_content = "The cat"});
    ASSERT_NE(dialog.source_field(), nullptr);
    EXPECT_EQ(dialog.source_label()->GetLabel(), "&Source");
    EXPECT_EQ(dialog.source_field()->GetValue(), "The cat");
    EXPECT_FALSE(dialog.source_field()->IsEditable());
    EXPECT_EQ(ui::get_accessible_name(dialog.source_field()), "Source");
    EXPECT_EQ(dialog.content_label()->GetLabel(), "&Translation");
    EXPECT_EQ(ui::get_accessible_name(dialog.content_field()), "Translation");
    // Each label comes right before its field, so its mnemonic reaches it.
    const wxWindowList& children = dialog.content_field()->GetParent()->GetChildren();
    EXPECT_EQ(children.IndexOf(dialog.source_field()), children.IndexOf(dialog.source_label()) + 1);
    EXPECT_EQ(children.IndexOf(dialog.content_field()), children.IndexOf(dialog.content_label()) + 1);

    bool focus_in_content = false;
    test::run_modal(dialog, [&] {
      // Focus arrives through the event loop, so events are processed until the field has it or
      // five seconds have passed. The state is then read again, so a timeout shows up as a failed
      // expectation.
      test::pump_until([&] { return gtk_widget_is_focus(dialog.content_field()->GetConnectWidget()); },
                       std::chrono::seconds(5));
      focus_in_content = gtk_widget_is_focus(dialog.content_field()->GetConnectWidget());
    });
    EXPECT_TRUE(focus_in_content);
  }
}

TEST(DocumentEditorDialog, WorksWithoutCallbacks) {
  // With changed text, Cancel still asks and gets the scripted Yes. No callback is set, so the
  // dialog has to close without calling one.
  test::MessageBoxScript boxes({wxYES});
  DocumentEditorDialog dialog(nullptr, "Edit", "x");
  const int result = test::run_modal(dialog, [&] {
    dialog.content_field()->SetValue("y");
    test::click_button(&dialog, wxID_CANCEL);
  });
  EXPECT_EQ(result, wxID_CANCEL);
}

}  // namespace
}  // namespace tarvoss
