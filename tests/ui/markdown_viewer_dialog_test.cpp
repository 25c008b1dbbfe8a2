/*
 * Shows the Markdown viewer dialog and checks it from three sides: the HTML string it builds, the
 * page as the web view holds it, and how the dialog closes. Tests that need the live page pass a
 * lambda to run_modal, which runs it inside the modal loop; the lambda waits for
 * document_focused(), sends scripts and keys, and stores what it finds in locals of the test. The
 * expectations on those locals mostly follow once the dialog has ended. Links are tested against a
 * small local web server, whose request count would show that the viewer had followed one.
 */
#include "ui/markdown_viewer_dialog.h"

#include <gtest/gtest.h>
#include <wx/webview.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/modal_test_support.h"
#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

using ui::MarkdownViewerDialog;

// Three of the lines would set the page title to 'owned' if their script ran: a script element, a
// javascript: link and an onerror handler. The single newline between the first and second line
// has to become a line break, and the table has one body row with two cells.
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
  // The opening bracket and name are matched without the closing bracket, so a script tag with
  // attributes would be found too.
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
  // The lambda fills these by reference. A failed ASSERT inside it would leave only the lambda and
  // not the test, so the checks on them come after run_modal returns.
  bool loaded = false;
  bool focus_in_page = false;
  std::string heading, scripts, title, table_cells;
  const int result = test::run_modal(dialog, [&] {
    // WebKit starts its own processes; the first page can take a while.
    loaded = test::pump_until([&] { return dialog.document_focused(); }, std::chrono::seconds(30));
    // Returning early leaves the dialog open; run_modal then ends it with kStillOpen, and the
    // ASSERT on loaded reports the cause.
    if (!loaded) return;
    // WebKit's own widget, not the scrolled window wx wraps it in.
    focus_in_page = gtk_widget_is_focus(static_cast<GtkWidget*>(dialog.web_view()->GetNativeBackend()));
    heading = run_script(dialog.web_view(), "document.querySelector('h1').textContent");
    // String() turns the count into text. A script that fails gives "" and not "0", so the later
    // comparison fails in that case too.
    scripts = run_script(dialog.web_view(), "String(document.querySelectorAll('script').length)");
    title = run_script(dialog.web_view(), "document.title");
    // Header cells are th elements, so only the body row "Ace, 11" counts, which gives 2.
    table_cells = run_script(dialog.web_view(), "String(document.querySelectorAll('table td').length)");
    // The page sees the key first and hands back the keys it does not use.
    test::press_key(dialog.web_view(), GDK_KEY_Escape);
    // If Escape is not handed back, this wait runs out and run_modal ends the dialog with
    // kStillOpen, so the result differs from wxID_CLOSE.
    test::pump_until([&] { return !dialog.IsModal(); }, std::chrono::seconds(10));
  });
  ASSERT_TRUE(loaded) << "the web view never loaded the page (or never moved the focus into it)";
  EXPECT_TRUE(focus_in_page);
  EXPECT_EQ(heading, "Table rules");
  EXPECT_EQ(scripts, "0");
  EXPECT_NE(title, "owned");
  EXPECT_EQ(table_cells, "2");
  EXPECT_EQ(result, wxID_CLOSE) << "Escape inside the page did not close the dialog";
}

// Where the page's caret is: the element around it, its text, and the caret's
// offset in that text.
std::string caret_in(wxWebView* view) {
  // Node type 3 is a text node, for which the parent element is named instead. A caret before the
  // R of the heading "Rules" gives "H1 Rules 0"; a missing or non-collapsed selection gives "no
  // caret".
  return run_script(view,
                    "(function() { var s = getSelection();"
                    " if (!s.rangeCount || !s.isCollapsed) return 'no caret';"
                    " var n = s.anchorNode; var e = n.nodeType === 3 ? n.parentNode : n;"
                    " return e.nodeName + ' ' + e.textContent + ' ' + s.anchorOffset; })()");
}

// A screen reader reads a web page line by line from the caret WebKit moves
// and reports: the page opens with the caret at the start of its text, and
// each arrow key moves it one line.
TEST(MarkdownViewerDialog, OpensWithACaretThatTheArrowKeysMoveLineByLine) {
  MarkdownViewerDialog dialog(nullptr, "Help", "# Rules\n\nRoll the die.\n\n- One ends the turn.\n- Hold keeps it.\n");
  bool loaded = false;
  std::vector<std::string> carets;
  test::run_modal(dialog, [&] {
    loaded = test::pump_until([&] { return dialog.document_focused(); }, std::chrono::seconds(30));
    if (!loaded) return;
    carets.push_back(caret_in(dialog.web_view()));
    for (guint key : {GDK_KEY_Down, GDK_KEY_Down, GDK_KEY_Down, GDK_KEY_Up}) {
      const std::string before = carets.back();
      test::press_key(dialog.web_view(), key);
      // The page handles the key in its own time, so the caret is polled until it differs from the
      // previous one. A key without effect waits the full ten seconds, and the same caret is then
      // recorded twice.
      test::pump_until([&] { return caret_in(dialog.web_view()) != before; }, std::chrono::seconds(10));
      carets.push_back(caret_in(dialog.web_view()));
    }
    dialog.Close();
  });
  ASSERT_TRUE(loaded) << "the web view never loaded the document";
  // One entry is taken before the first key and one after each of the four keys: heading,
  // paragraph, first item, second item, then Up returns to the first item.
  EXPECT_EQ(carets, (std::vector<std::string>{"H1 Rules 0", "P Roll the die. 0", "LI One ends the turn. 0",
                                              "LI Hold keeps it. 0", "LI One ends the turn. 0"}));
}

// A web server on 127.0.0.1 that answers every request with a page of its
// own and counts the requests: a viewer that follows a link ends up here.
class RemotePage {
 public:
  RemotePage() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system pick a free one; getsockname below reads back the
    // chosen port for url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The thread starts last, when the socket is already listening and port_ is set.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: serve() notices stop_ after at most one poll timeout, and the socket is
  // closed only when the thread that uses it has ended.
  ~RemotePage() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/away"; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      // The 50 ms timeout brings the loop back to its stop_ check; a plain accept would block
      // until some client connected.
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      // Counted as soon as the connection is accepted, whatever becomes of the read and write
      // below.
      ++requests_;
      char request[2048];
      [[maybe_unused]] auto got = read(client, request, sizeof request);
      // The answer carries no Content-Length; under HTTP/1.0 closing the connection marks the end
      // of the body.
      const std::string answer =
          "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body><h1>Remote</h1></body></html>";
      [[maybe_unused]] auto sent = write(client, answer.data(), answer.size());
      close(client);
    }
  }
  int fd_ = -1;
  unsigned short port_ = 0;
  // Written by the test's thread and read by the server thread; requests_ goes the other way. Both
  // are atomic for that reason.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(MarkdownViewerDialog, LinksOpenOutsideTheViewerAndNeverReplaceTheDocument) {
  RemotePage remote;
  const std::string markdown = "# Rules\n\n[remote](" + remote.url() +
                               ") [mail](mailto:someone@example.org) [top](#rules)\n";
  MarkdownViewerDialog dialog(nullptr, "Help", wxString::FromUTF8(markdown));
  std::vector<std::string> opened;
  // Records the addresses handed over for opening, so the test can compare them.
  dialog.set_link_opener([&](const wxString& url) { opened.push_back(url.utf8_string()); });
  bool loaded = false;
  struct Click {
    int link;
    std::vector<std::string> opened;
  };
  // The expected lists are cumulative because opened is not cleared between clicks. The third
  // equals the second: the fragment link must not reach the opener.
  const std::vector<Click> clicks = {{0, {remote.url()}},
                                     {1, {remote.url(), "mailto:someone@example.org"}},
                                     {2, {remote.url(), "mailto:someone@example.org"}}};
  std::vector<std::string> headings, addresses;
  test::run_modal(dialog, [&] {
    loaded = test::pump_until([&] { return dialog.document_focused(); }, std::chrono::seconds(30));
    if (!loaded) return;
    for (const Click& click : clicks) {
      const std::size_t before = opened.size();
      // click() yields undefined, so the trailing 'ok' gives the script a string result.
      run_script(dialog.web_view(), wxString::Format("document.querySelectorAll('a')[%d].click(); 'ok'", click.link));
      // A link that leaves the page is decided (and opened outside) or followed;
      // the fragment link only moves within the page.
      if (click.link < 2) {
        test::pump_until([&] { return opened.size() > before || remote.requests() > 0; }, std::chrono::seconds(10));
      }
      // The fallback to '' covers a page without a heading. Had the remote page replaced the
      // document, this would read "Remote".
      headings.push_back(run_script(dialog.web_view(), "document.querySelector('h1') ? document.querySelector('h1').textContent : ''"));
      addresses.push_back(run_script(dialog.web_view(), "location.href"));
      EXPECT_EQ(opened, click.opened) << "after link " << click.link;
    }
    dialog.Close();
  });
  ASSERT_TRUE(loaded) << "the web view never loaded the document";
  EXPECT_EQ(remote.requests(), 0);
  EXPECT_EQ(headings, (std::vector<std::string>{"Rules", "Rules", "Rules"}));
  // The document lives at about:blank, and only the fragment click changes its address, by adding
  // #rules.
  EXPECT_EQ(addresses, (std::vector<std::string>{"about:blank", "about:blank", "about:blank#rules"}));
}

TEST(MarkdownViewerDialog, CloseButtonAndCloseBoxEndWithClose) {
  {
    MarkdownViewerDialog dialog(nullptr, "Help", "*No documentation available.*");
    EXPECT_EQ(test::run_modal(dialog, [&] { test::click_button(&dialog, wxID_CLOSE); }), wxID_CLOSE);
  }
  {
    // An empty document must still give a dialog that opens and closes normally.
    MarkdownViewerDialog dialog(nullptr, "Help", "");
    EXPECT_EQ(test::run_modal(dialog, [&] { dialog.Close(); }), wxID_CLOSE);
  }
}

}  // namespace
}  // namespace tarvoss
