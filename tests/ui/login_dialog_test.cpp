/*
 * Works the login dialog as a user would and checks its start selection, its button labels, and
 * what adding, editing, deleting, activating and cancelling do. Most tests fill a store, queue
 * answers for the message boxes and, where needed, steps for the editors, and then open the dialog
 * modally with a body that presses buttons while it is open. Boxes and editors take their queued
 * entries in order, so each queue has to match the sequence of presses. Results are read from the
 * tree and labels, from the credentials, and from the store, which is opened again where saved
 * data matters.
 */
#include "ui/login_dialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/login_test_support.h"
#include "ui/modal_test_support.h"
#include "ui/server_manager.h"

namespace tarvoss {
namespace {

using ui::AccountEditorDialog;
using ui::LoginDialog;
using ui::ServerEditorDialog;
using Texts = std::vector<wxString>;

const long kQuestion = wxYES_NO | wxICON_QUESTION;
// Deleting has No as its default button, so Enter alone does not confirm it.
const long kDeleteQuestion = wxYES_NO | wxNO_DEFAULT | wxICON_WARNING;

// The editors the login dialog opens run modally on top of it; each one is
// driven by the next queued step, which must end it.
class EditorScript {
 public:
  using Step = std::function<void(wxDialog&)>;
  void add(Step step) { steps_.push_back(std::move(step)); }
  void attach(LoginDialog& dialog) {
    // The runner keeps a pointer to this script, so the script must still exist whenever the
    // dialog opens an editor.
    dialog.set_modal_runner([this](wxDialog& editor) {
      ++shown_;
      // An unexpected editor fails the test but is answered with Cancel, so that the dialog can go
      // on instead of waiting for a step that does not exist.
      if (steps_.empty()) {
        ADD_FAILURE() << "an editor opened that no step expected: " << editor.GetTitle();
        return static_cast<int>(wxID_CANCEL);
      }
      // Taken off the queue before it runs, so an editor opened during the step would get the next
      // one.
      Step step = std::move(steps_.front());
      steps_.pop_front();
      // The step runs inside the editor's own modal loop, and the code it ends with goes back to
      // the login dialog as if a user had closed the editor.
      return test::run_modal(editor, [&] { step(editor); });
    });
  }
  int shown() const { return shown_; }
  // False at the end means that an expected editor never opened.
  bool done() const { return steps_.empty(); }

 private:
  std::deque<Step> steps_;
  int shown_ = 0;
};

// Steps that fill a new server or account and save it.
EditorScript::Step save_server(const char* name, const char* host) {
  // Copies the pointers, not the characters, so the texts must live until the step runs; string
  // literals do.
  return [=](wxDialog& editor) {
    // A cast to a reference throws std::bad_cast if a different editor opened than this step is
    // meant for.
    auto& server = dynamic_cast<ServerEditorDialog&>(editor);
    server.name_field()->ChangeValue(name);
    server.host_field()->ChangeValue(host);
    test::click_button(&server, wxID_OK);
  };
}

EditorScript::Step save_account(const char* username, const char* password, const wxString& title = {}) {
  return [=](wxDialog& editor) {
    auto& account = dynamic_cast<AccountEditorDialog&>(editor);
    // An empty title means that the caller does not check it.
    if (!title.empty()) {
      EXPECT_EQ(account.GetTitle(), title);
    }
    account.username_field()->ChangeValue(username);
    account.password_field()->ChangeValue(password);
    test::click_button(&account, wxID_OK);
  };
}

void press(wxButton* button) { test::click_button(button->GetParent(), button->GetId()); }

// Alpha (ann, bob), Beta (cid), Gamma (no account).
struct ThreeServers {
  test::TestStore data;
  std::string alpha, beta, gamma, ann, bob, cid;
  // The accounts number two, one and none, so the tests can meet a server with a remaining
  // account, one that loses its last, and one without any.
  ThreeServers() {
    auto& store = *data.store;
    alpha = store.add_server("Alpha", "alpha.example", 9000);
    beta = store.add_server("Beta", "wss://beta.example", 8443);
    gamma = store.add_server("Gamma", "gamma.example", 8000);
    ann = *store.add_account(alpha, "ann", "ann-pw");
    // bob is the one account with a refresh token and expiry time, so logging in as him shows
    // whether both reach the credentials.
    bob = *store.add_account(alpha, "bob", "bob-pw", config::NewAccount{"", "", "refresh-1", 1700000000});
    cid = *store.add_account(beta, "cid", "cid-pw");
  }
};

void expect_node(const LoginDialog& dialog, const char* kind, const std::optional<std::string>& server,
                 const std::optional<std::string>& account) {
  const ui::TreeNodeInfo info = dialog.selected_node();
  // A null kind stands for no selected node and is turned into an empty optional before comparing.
  EXPECT_EQ(info.kind, kind ? std::optional<std::string>(kind) : std::nullopt);
  EXPECT_EQ(info.server_id, server);
  EXPECT_EQ(info.account_id, account);
}

struct ButtonState {
  const char* edit;
  const char* remove;
  wxString add_account;
  // Edit, Delete and Add Account share this flag, as they are enabled or disabled together. Login
  // has its own, because a selected server can be edited but not logged in to.
  bool item_buttons;
  bool login;
};

void expect_buttons(const LoginDialog& dialog, const ButtonState& state) {
  EXPECT_EQ(dialog.edit_button()->GetLabel(), state.edit);
  EXPECT_EQ(dialog.delete_button()->GetLabel(), state.remove);
  EXPECT_EQ(dialog.add_account_button()->GetLabel(), state.add_account);
  // Screen readers should get the label without its mnemonic mark: Mid(1) drops the leading "&",
  // so "&Edit" is expected as "Edit".
  EXPECT_EQ(ui::get_accessible_name(dialog.edit_button()), wxString(state.edit).Mid(1));
  for (wxButton* button : {dialog.edit_button(), dialog.delete_button(), dialog.add_account_button()}) {
    EXPECT_EQ(button->IsEnabled(), state.item_buttons) << button->GetLabel();
  }
  EXPECT_EQ(dialog.login_button()->IsEnabled(), state.login);
  // These three do not depend on the selection and are expected to be enabled in each state.
  for (wxButton* button : {dialog.add_server_button(), dialog.advanced_button(), dialog.cancel_button()}) {
    EXPECT_TRUE(button->IsEnabled()) << button->GetLabel();
  }
}

const ButtonState kNothingSelected{"&Edit", "&Delete", "Add Acco&unt", false, false};

TEST(LoginDialog, FirstStartWithNoServers) {
  test::TestStore data;
  test::MessageBoxScript boxes({wxOK, wxOK, wxOK});
  LoginDialog dialog(nullptr, data.store);
  EXPECT_EQ(dialog.GetTitle(), "Tarvoss Login");
  EXPECT_EQ(dialog.GetSize(), wxSize(500, 450));
  EXPECT_EQ(dialog.tree_window()->GetName(), "Servers and accounts");
  EXPECT_EQ(ui::get_accessible_name(dialog.tree_window()), "Servers and accounts");
  EXPECT_TRUE(dialog.server_texts().empty());
  expect_node(dialog, nullptr, std::nullopt, std::nullopt);
  expect_buttons(dialog, kNothingSelected);

  // The body runs while the dialog is open. If it returns without having ended the dialog, the
  // result is kStillOpen.
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    EXPECT_TRUE(test::focus_lands_on(dialog.add_server_button()));
    // Tabbing into the empty tree selects nothing and breaks nothing.
    dialog.tree_window()->SetFocus();
    EXPECT_TRUE(test::focus_lands_on(dialog.tree_window()));
    expect_buttons(dialog, kNothingSelected);

    // Login and Add Account are disabled now, so their methods are called directly: each must
    // notice the missing selection itself and tell the user.
    dialog.on_login();
    dialog.add_account();
    // Sends the menu command by its id, so that no popup menu has to be opened.
    wxCommandEvent menu(wxEVT_MENU, LoginDialog::kExportProfilesId);
    dialog.ProcessWindowEvent(menu);
  });
  EXPECT_EQ(result, test::kStillOpen);
  // One box for each of the three calls above, in the same order.
  ASSERT_EQ(boxes.calls().size(), 3u);
  EXPECT_EQ(boxes.calls()[0].message, "Please select an account.");
  EXPECT_EQ(boxes.calls()[0].caption, "Error");
  EXPECT_EQ(boxes.calls()[0].style, wxOK | wxICON_ERROR);
  EXPECT_EQ(boxes.calls()[1].message, "Please select a server first.");
  EXPECT_EQ(boxes.calls()[1].caption, "No Server Selected");
  EXPECT_EQ(boxes.calls()[1].style, wxOK | wxICON_WARNING);
  EXPECT_EQ(boxes.calls()[2].message, "No servers to export.");
  EXPECT_EQ(boxes.calls()[2].caption, "Export");
  // Nothing happened worth writing down.
  EXPECT_FALSE(std::filesystem::exists(data.store->identities_path()));
}

TEST(LoginDialog, StartsOnTheLastAccountAndLogsIn) {
  ThreeServers s;
  s.data.store->set_last_account(s.alpha, s.bob);
  test::MessageBoxScript boxes;
  LoginDialog dialog(nullptr, s.data.store);
  EXPECT_EQ(dialog.server_texts(), (Texts{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(dialog.account_texts(s.alpha), (Texts{"ann", "bob"}));
  expect_node(dialog, "account", s.alpha, s.bob);
  // Only the server that holds the selected account is opened.
  EXPECT_TRUE(dialog.is_server_expanded(s.alpha));
  EXPECT_FALSE(dialog.is_server_expanded(s.beta));
  expect_buttons(dialog, {"&Edit Account", "&Delete Account", "Add Acco&unt to Alpha", true, true});
  // Selecting an account is not enough: the credentials stay empty until the login goes through.
  EXPECT_EQ(dialog.get_credentials().username, "");
  EXPECT_FALSE(dialog.get_credentials().server_id);

  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    EXPECT_TRUE(test::focus_lands_on(dialog.tree_window()));
    press(dialog.login_button());
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_TRUE(boxes.calls().empty());
  const ui::Credentials credentials = dialog.get_credentials();
  EXPECT_EQ(credentials.username, "bob");
  EXPECT_EQ(credentials.password, "bob-pw");
  EXPECT_EQ(credentials.refresh_token, "refresh-1");
  EXPECT_EQ(credentials.refresh_expires_at, 1700000000.0);
  EXPECT_EQ(credentials.server_url, "ws://alpha.example:9000");
  EXPECT_EQ(credentials.server_id, s.alpha);
  EXPECT_EQ(credentials.account_id, s.bob);
  EXPECT_EQ(credentials.config_manager, s.data.store);
}

TEST(LoginDialog, StartSelectionFallsBack) {
  struct Case {
    const char* label;
    std::function<void(ThreeServers&)> prepare;
    const char* kind;
    std::function<std::optional<std::string>(ThreeServers&)> server;
    std::function<std::optional<std::string>(ThreeServers&)> account;
  };
  // The order of choice is the last account, then the first account of the last server, then that
  // server itself. If the last server is unset or unknown, the first server in the list takes its
  // place.
  const Case cases[] = {
      {"last account gone: the server's first account",
       [](ThreeServers& s) {
         // An id that the store does not hold, as if the account had been deleted since the last
         // start.
         s.data.store->set_last_account(s.alpha, "deleted-elsewhere");
       },
       "account", [](ThreeServers& s) { return s.alpha; }, [](ThreeServers& s) { return s.ann; }},
      {"last server without accounts: the server",
       [](ThreeServers& s) { s.data.store->set_last_server(s.gamma); }, "server",
       [](ThreeServers& s) { return s.gamma; }, [](ThreeServers&) { return std::nullopt; }},
      {"no last server: the first server's first account", [](ThreeServers&) {}, "account",
       [](ThreeServers& s) { return s.alpha; }, [](ThreeServers& s) { return s.ann; }},
      {"last server gone: the first server's first account",
       [](ThreeServers& s) { s.data.store->set_last_server("gone"); }, "account",
       [](ThreeServers& s) { return s.alpha; }, [](ThreeServers& s) { return s.ann; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ThreeServers s;
    c.prepare(s);
    // A reopened store shows that the choice comes from saved data and not from the object that
    // prepare changed.
    LoginDialog dialog(nullptr, s.data.reopen());
    expect_node(dialog, c.kind, c.server(s), c.account(s));
  }
}

TEST(LoginDialog, AddServerThenAccountThenLogIn) {
  test::TestStore data;
  // Yes to adding an account and Yes to logging in with it.
  test::MessageBoxScript boxes({wxYES, wxYES});
  LoginDialog dialog(nullptr, data.store);
  EditorScript editors;
  editors.add(save_server("Home", "localhost"));
  // The title has to name the server that was added a moment before, after an em dash.
  editors.add(save_account("dora", "pw", "Add Account " + wxString::FromUTF8("\u2014") + " Home"));
  editors.attach(dialog);
  // A single press sets off the whole chain: server editor, first question, account editor, second
  // question, login. The body presses nothing else, so wxID_OK must come from that chain.
  const int result = test::run_modal(dialog, [&] { press(dialog.add_server_button()); });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_TRUE(editors.done());
  ASSERT_EQ(boxes.calls().size(), 2u);
  EXPECT_EQ(boxes.calls()[0].caption, "Add Account?");
  EXPECT_EQ(boxes.calls()[0].message,
            "Server added. Would you like to add an account for it now?\n"
            "By default, a server will accept new created accounts by users.");
  EXPECT_EQ(boxes.calls()[0].style, kQuestion);
  EXPECT_EQ(boxes.calls()[1].caption, "Log In Now?");
  EXPECT_EQ(boxes.calls()[1].message,
            "Account added. Would you like to log in with this account now?\n"
            "By default, a server will accept new created accounts by users.");
  EXPECT_EQ(boxes.calls()[1].style, kQuestion);
  const ui::Credentials credentials = dialog.get_credentials();
  EXPECT_EQ(credentials.username, "dora");
  EXPECT_EQ(credentials.password, "pw");
  // A newly typed account has no refresh token, and so no expiry time.
  EXPECT_EQ(credentials.refresh_token, "");
  EXPECT_FALSE(credentials.refresh_expires_at);
  // The step filled in just name and host, so port 8000 is the one the editor offers by itself.
  EXPECT_EQ(credentials.server_url, "ws://localhost:8000");
  // The next start opens on this account.
  auto reopened = data.reopen();
  EXPECT_EQ(reopened->get_last_server_id(), credentials.server_id);
  EXPECT_EQ(reopened->get_last_account_id(*credentials.server_id), credentials.account_id);
}

TEST(LoginDialog, AnsweringNoLeavesTheNewNodeSelected) {
  test::TestStore data;
  test::MessageBoxScript boxes({wxNO, wxNO});
  LoginDialog dialog(nullptr, data.store);
  EditorScript editors;
  // The ampersand is there for the button label: it has to be doubled to "R&&D", as wx would
  // otherwise swallow it and make D the mnemonic.
  editors.add(save_server("R&D", "lab"));
  editors.add([](wxDialog& editor) { test::click_button(&editor, wxID_CANCEL); });  // Add Server, cancelled
  editors.add(save_account("eve", "pw"));
  editors.attach(dialog);
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    press(dialog.add_server_button());
    // The store made up the id, so the test learns it from the selection, which must already be on
    // the new server.
    const std::string server = dialog.selected_node().server_id.value_or("");
    expect_node(dialog, "server", server, std::nullopt);
    // A name is read as text, not as a mnemonic.
    expect_buttons(dialog, {"&Edit Server", "&Delete Server", "Add Acco&unt to R&&D", true, false});
    EXPECT_TRUE(test::focus_lands_on(dialog.tree_window()));

    press(dialog.add_server_button());  // cancelled: no question, nothing new
    EXPECT_EQ(dialog.server_texts(), (Texts{"R&D"}));
    expect_node(dialog, "server", server, std::nullopt);

    press(dialog.add_account_button());
    const ui::TreeNodeInfo added = dialog.selected_node();
    // No to the login question still keeps the account: it is selected, its server is open, and
    // Login is available.
    EXPECT_EQ(added.kind, "account");
    EXPECT_EQ(dialog.account_texts(server), (Texts{"eve"}));
    EXPECT_TRUE(dialog.is_server_expanded(server));
    EXPECT_TRUE(dialog.login_button()->IsEnabled());
  });
  EXPECT_EQ(result, test::kStillOpen);
  // The cancelled editor counts as shown, so two saved and one cancelled make three.
  EXPECT_EQ(editors.shown(), 3);
  ASSERT_EQ(boxes.calls().size(), 2u);
  EXPECT_EQ(boxes.calls()[0].caption, "Add Account?");
  EXPECT_EQ(boxes.calls()[1].caption, "Log In Now?");
}

TEST(LoginDialog, DeleteAsksAndMovesTheSelection) {
  ThreeServers s;
  s.data.store->set_last_account(s.alpha, s.bob);
  // Six answers for six presses of Delete: the first is refused, the other five go through.
  test::MessageBoxScript boxes({wxNO, wxYES, wxYES, wxYES, wxYES, wxYES});
  LoginDialog dialog(nullptr, s.data.store);
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    press(dialog.delete_button());  // No: nothing changes
    expect_node(dialog, "account", s.alpha, s.bob);

    press(dialog.delete_button());  // the account: the server's first remaining account
    // With bob gone, ann is the one account left under Alpha, and she takes over the selection.
    EXPECT_EQ(dialog.account_texts(s.alpha), (Texts{"ann"}));
    expect_node(dialog, "account", s.alpha, s.ann);
    EXPECT_TRUE(test::focus_lands_on(dialog.tree_window()));

    // A failed ASSERT_TRUE leaves this body, not the whole test, so the checks after run_modal
    // still run.
    ASSERT_TRUE(dialog.select_node(s.alpha));
    press(dialog.delete_button());  // a server: the first server's first account, expanded
    EXPECT_EQ(dialog.server_texts(), (Texts{"Beta", "Gamma"}));
    expect_node(dialog, "account", s.beta, s.cid);
    EXPECT_TRUE(dialog.is_server_expanded(s.beta));

    press(dialog.delete_button());  // the last account of Beta: Beta itself
    expect_node(dialog, "server", s.beta, std::nullopt);
    press(dialog.delete_button());  // then Beta: Gamma, which has no account
    expect_node(dialog, "server", s.gamma, std::nullopt);
    press(dialog.delete_button());  // and nothing is left
    expect_node(dialog, nullptr, std::nullopt, std::nullopt);
    expect_buttons(dialog, kNothingSelected);
  });
  EXPECT_EQ(result, test::kStillOpen);
  // bob appears twice because the refused press asked the same question. Each text names the
  // server as well, since accounts on different servers can share a name.
  const std::vector<wxString> expected = {
      "Delete account 'bob' from Alpha?",   "Delete account 'bob' from Alpha?",
      "Delete server 'Alpha' and all its accounts?", "Delete account 'cid' from Beta?",
      "Delete server 'Beta' and all its accounts?",  "Delete server 'Gamma' and all its accounts?"};
  ASSERT_EQ(boxes.calls().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(boxes.calls()[i].message, expected[i]);
    EXPECT_EQ(boxes.calls()[i].caption, "Confirm Delete");
    EXPECT_EQ(boxes.calls()[i].style, kDeleteQuestion);
  }
  auto reopened = s.data.reopen();
  // Asked of a reopened store, to show that the deletions were saved and not just taken out of the
  // tree.
  EXPECT_TRUE(reopened->get_all_servers().empty());
  EXPECT_EQ(s.data.secrets->size(), 0u) << "deleted accounts leave no secret behind";
}

TEST(LoginDialog, EditRefillsTheTreeOnTheEditedNode) {
  ThreeServers s;
  test::MessageBoxScript boxes;
  LoginDialog dialog(nullptr, s.data.store);
  EditorScript editors;
  editors.add([](wxDialog& editor) {
    auto& server = dynamic_cast<ServerEditorDialog&>(editor);
    // Only the name is changed; the editor already holds the other values of the server, so saving
    // keeps them.
    server.name_field()->ChangeValue("Bravo");
    test::click_button(&server, wxID_OK);
  });
  editors.add([](wxDialog& editor) {
    auto& account = dynamic_cast<AccountEditorDialog&>(editor);
    EXPECT_EQ(account.GetTitle(), "Edit Account " + wxString::FromUTF8("\u2014") + " Alpha");
    account.username_field()->ChangeValue("robert");
    test::click_button(&account, wxID_OK);
  });
  editors.add([](wxDialog& editor) { test::click_button(&editor, wxID_CANCEL); });
  editors.attach(dialog);
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    ASSERT_TRUE(dialog.select_node(s.beta));
    press(dialog.edit_button());  // the server: its first account is selected
    EXPECT_EQ(dialog.server_texts(), (Texts{"Alpha", "Bravo", "Gamma"}));
    expect_node(dialog, "account", s.beta, s.cid);
    EXPECT_EQ(dialog.add_account_button()->GetLabel(), "Add Acco&unt to Bravo");

    ASSERT_TRUE(dialog.select_node(s.alpha, s.bob));
    press(dialog.edit_button());
    EXPECT_EQ(dialog.account_texts(s.alpha), (Texts{"ann", "robert"}));
    // The selection is found again by id: bob's id is unchanged although the account is now called
    // robert.
    expect_node(dialog, "account", s.alpha, s.bob);
    // The servers open before the refill stay open.
    EXPECT_TRUE(dialog.is_server_expanded(s.beta));

    ASSERT_TRUE(dialog.select_node(s.gamma));
    // The third editor is cancelled, so neither the tree nor the selection may change, and the
    // focus has to return to the tree.
    press(dialog.edit_button());  // cancelled: the selection stays
    expect_node(dialog, "server", s.gamma, std::nullopt);
    EXPECT_TRUE(test::focus_lands_on(dialog.tree_window()));
  });
  EXPECT_EQ(result, test::kStillOpen);
  EXPECT_TRUE(editors.done());
}

TEST(LoginDialog, ButtonLabelsAreSetOnlyWhenTheirTextChanges) {
  ThreeServers s;
  LoginDialog dialog(nullptr, s.data.store);
  ASSERT_TRUE(dialog.select_node(s.alpha, s.ann));
  // Building the dialog and the first selection already set labels, so changes are counted from
  // here.
  const int before = dialog.label_changes();
  // ann and bob both lead to the texts "Edit Account", "Delete Account" and "Add Account to
  // Alpha", so moving between them must set nothing.
  ASSERT_TRUE(dialog.select_node(s.alpha, s.bob));
  ASSERT_TRUE(dialog.select_node(s.alpha, s.ann));
  EXPECT_EQ(dialog.label_changes(), before) << "two accounts of one server sound the same";
  ASSERT_TRUE(dialog.select_node(s.alpha));
  EXPECT_EQ(dialog.label_changes(), before + 2) << "only Edit and Delete change";
  ASSERT_TRUE(dialog.select_node(s.beta, s.cid));
  // Going from the Alpha node to an account of Beta changes all three labels: Edit and Delete
  // return to the account wording and Add Account names Beta. That is 2 + 3 = 5.
  EXPECT_EQ(dialog.label_changes(), before + 5);
  expect_buttons(dialog, {"&Edit Account", "&Delete Account", "Add Acco&unt to Beta", true, true});
}

TEST(LoginDialog, ActivatingExpandsServersAndLogsInOnAccounts) {
  ThreeServers s;
  test::MessageBoxScript boxes;
  LoginDialog dialog(nullptr, s.data.store);
  ASSERT_TRUE(dialog.select_node(s.beta));
  EXPECT_FALSE(dialog.is_server_expanded(s.beta));
  // Activation toggles a server, so the first call opens Beta and the second closes it.
  dialog.activate_selected();
  EXPECT_TRUE(dialog.is_server_expanded(s.beta));
  dialog.activate_selected();
  EXPECT_FALSE(dialog.is_server_expanded(s.beta));
  ASSERT_TRUE(dialog.select_node(s.gamma));
  dialog.activate_selected();  // no children: nothing to open, nothing else happens
  EXPECT_TRUE(boxes.calls().empty());
  EXPECT_FALSE(dialog.get_credentials().server_id) << "activating a server does not log in";
}

TEST(LoginDialog, EnterOnTheAccountLogsIn) {
  ThreeServers s;
  // Makes the dialog start on cid, so that Enter can be pressed without selecting anything first.
  s.data.store->set_last_account(s.beta, s.cid);
  test::MessageBoxScript boxes;
  LoginDialog dialog(nullptr, s.data.reopen());
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    ASSERT_TRUE(test::focus_lands_on(dialog.tree_window()));
    // The tree takes Enter itself (it does not reach the default button).
    test::press_key(dialog.tree_window(), GDK_KEY_Return);
    // The key is handled by the event loop, so the body waits for the login to end the dialog.
    // Returning earlier could give kStillOpen.
    test::pump_until([&] { return !dialog.IsModal(); });
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_TRUE(boxes.calls().empty());
  EXPECT_EQ(dialog.get_credentials().username, "cid");
  EXPECT_EQ(dialog.get_credentials().password, "cid-pw");
  EXPECT_EQ(dialog.get_credentials().server_url, "wss://beta.example:8443");
}

TEST(LoginDialog, RecordsWithoutNamesShowPlaceholders) {
  ThreeServers s;
  {
    // The records are edited in place while the store's lock is held. The block ends before the
    // dialog is built, so the lock is free again by then.
    auto guard = s.data.store->lock();
    s.data.store->get_server_by_id(s.alpha)->erase("name");
    s.data.store->get_account_by_id(s.alpha, s.ann)->erase("username");
  }
  test::MessageBoxScript boxes({wxYES});
  LoginDialog dialog(nullptr, s.data.store);
  EXPECT_EQ(dialog.server_texts(), (Texts{"Unknown Server", "Beta", "Gamma"}));
  EXPECT_EQ(dialog.account_texts(s.alpha), (Texts{"Unknown", "bob"}));
  ASSERT_TRUE(dialog.select_node(s.alpha, s.ann));
  EXPECT_EQ(dialog.add_account_button()->GetLabel(), "Add Acco&unt to Unknown Server");
  const int result = test::run_modal(dialog, [&] { press(dialog.login_button()); });
  EXPECT_EQ(result, wxID_OK);
  // "Unknown" is for display only: the credentials carry an empty name and do not pass the
  // placeholder off as a real one.
  EXPECT_EQ(dialog.get_credentials().username, "");
  EXPECT_EQ(dialog.get_credentials().password, "ann-pw");
}

TEST(LoginDialog, CancelAndEscapeEndWithoutSaving) {
  // Both ways out must behave alike, so each runs with a fresh store and dialog.
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    ThreeServers s;
    s.data.store->set_last_account(s.alpha, s.bob);
    test::MessageBoxScript boxes;
    LoginDialog dialog(nullptr, s.data.store);
    const int result = test::run_modal(dialog, [&] {
      // Moves away from the start selection first, so the dialog is left while a different account
      // is selected.
      ASSERT_TRUE(dialog.select_node(s.beta, s.cid));
      if (escape) {
        test::present(&dialog);
        dialog.tree_window()->SetFocus();
        ASSERT_TRUE(test::focus_lands_on(dialog.tree_window()));
        test::press_key(dialog.tree_window(), GDK_KEY_Escape);
        // Escape is handled by the event loop, so this waits until the dialog has really ended.
        test::pump_until([&] { return !dialog.IsModal(); });
      } else {
        press(dialog.cancel_button());
      }
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_FALSE(dialog.get_credentials().server_id);
    // Alpha must still remember bob as its last account when the saved data is read again.
    EXPECT_EQ(s.data.reopen()->get_last_account_id(s.alpha), s.bob);
    EXPECT_TRUE(boxes.calls().empty());
  }
}

TEST(LoginDialog, RunLoginDialogGivesNothingOnCancel) {
  // The entry's own store reads the (throw-away) home folder of the test run.
  int attempts = 0;
  // run_login_dialog creates the dialog itself and blocks until it ends, so the test cannot reach
  // it directly. The timer fires inside that modal loop and looks for the dialog from there.
  wxTimer finder;
  finder.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++attempts;
    for (wxWindow* window : wxTopLevelWindows) {
      auto* login = dynamic_cast<LoginDialog*>(window);
      // Waits until the dialog is modal, because Cancel is meant to end its modal loop; until then
      // the next tick tries again.
      if (login && login->IsModal()) {
        EXPECT_NE(login->store(), nullptr);
        press(login->cancel_button());
        // Stops walking the window list once the dialog is ending, since its entry there may go
        // away.
        return;
      }
    }
  });
  finder.Start(20);
  const std::optional<ui::Credentials> credentials = ui::run_login_dialog(nullptr);
  // The handler refers to local variables, so the timer is stopped as soon as the dialog is gone.
  finder.Stop();
  // Cancel gives an empty optional, not credentials with empty fields.
  EXPECT_FALSE(credentials);
  EXPECT_GT(attempts, 0);
}

}  // namespace
}  // namespace tarvoss
