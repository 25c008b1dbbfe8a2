#include "ui/markdown_viewer_dialog.h"

#include <gtest/gtest.h>
#include <wx/webview.h>

#include <memory>
#include <string>

#include "ui/modal_test_support.h"
#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

using ui::MarkdownViewerDialog;

const char* const kDocument =
    "# Table rules\n"
    "\n"
    "First line\nsecond line\n"
    "\n"
    "<script>document.title = 'owned'</script>\n"
    "\n"
    "[bad](javascript:document.title='owned') <img src=x onerror=\"document.title='owned'\">\n"
    "\n"
    "| Card | Points |\n|---|---|\n| Ace | 11 |\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MarkdownViewerDialog, BuildsTheSanitisedPage) {
  MarkdownViewerDialog dialog(nullptr, "Help", kDocument);
  EXPECT_EQ(dialog.GetTitle(), "Help");
  EXPECT_EQ(dialog.GetSize(), wxSize(750, 550));
  ASSERT_NE(dialog.web_view(), nullptr);
  EXPECT_NE(dialog.FindWindow(wxID_CLOSE), nullptr);
  const std::string& page = dialog.page();
  EXPECT_TRUE(contains(page, "<h1>Table rules</h1>")) << page;
  EXPECT_TRUE(contains(page, "First line<br>\nsecond line")) << page;
  EXPECT_TRUE(contains(page, "<td>Ace</td>")) << page;
  EXPECT_FALSE(contains(page, "<script")) << page;
  EXPECT_FALSE(contains(page, "javascript:")) << page;
  EXPECT_FALSE(contains(page, "onerror")) << page;
}

// Runs a script in the page and returns its result as text ("" on error).
std::string run_script(wxWebView* view, const wxString& script) {
  wxString out;
  if (!view->RunScript(script, &out)) return {};
  return out.utf8_string();
}

TEST(MarkdownViewerDialog, LoadsTakesTheFocusAndClosesOnEscapeFromThePage) {
  MarkdownViewerDialog dialog(nullptr, "Help", kDocument);
  bool loaded = false;
  bool focus_in_page = false;
  std::string heading, scripts, title, table_cells;
  const int result = test::run_modal(dialog, [&] {
    // WebKit starts its own processes; the first page can take a while.
    loaded = test::pump_until([&] { return dialog.document_focused(); }, std::chrono::seconds(30));
    if (!loaded) return;
    focus_in_page = gtk_widget_is_focus(dialog.web_view()->GetHandle());
    heading = run_script(dialog.web_view(), "document.querySelector('h1').textContent");
    scripts = run_script(dialog.web_view(), "String(document.querySelectorAll('script').length)");
    title = run_script(dialog.web_view(), "document.title");
    table_cells = run_script(dialog.web_view(), "String(document.querySelectorAll('table td').length)");
    test::press_key(dialog.web_view(), GDK_KEY_Escape);
  });
  ASSERT_TRUE(loaded) << "the web view never loaded the page (or never moved the focus into it)";
  EXPECT_TRUE(focus_in_page);
  EXPECT_EQ(heading, "Table rules");
  EXPECT_EQ(scripts, "0");
  EXPECT_NE(title, "owned");
  EXPECT_EQ(table_cells, "2");
  EXPECT_EQ(result, wxID_CLOSE) << "Escape inside the page did not close the dialog";
}

TEST(MarkdownViewerDialog, CloseButtonAndCloseBoxEndWithClose) {
  {
    MarkdownViewerDialog dialog(nullptr, "Help", "*No documentation available.*");
    EXPECT_EQ(test::run_modal(dialog, [&] { test::click_button(&dialog, wxID_CLOSE); }), wxID_CLOSE);
  }
  {
    MarkdownViewerDialog dialog(nullptr, "Help", "");
    EXPECT_EQ(test::run_modal(dialog, [&] { dialog.Close(); }), wxID_CLOSE);
  }
}

}  // namespace
}  // namespace tarvoss
