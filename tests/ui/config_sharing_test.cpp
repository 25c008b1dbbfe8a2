/*
 * Drives the server export and import dialog and its account conflict question through real modal
 * loops, checking what is shown, what assistive technology hears and what ends up on disk. A test
 * builds a store, opens a dialog on it, and acts inside test::run_modal with simulated clicks and
 * keys. Message boxes are answered from a MessageBoxScript whose answers are queued in advance and
 * whose recorded calls are checked afterwards. The description prompt, the save path and the
 * nested conflict dialog are replaced through setters on the dialog. Servers is the common
 * starting store, Panel condenses the visible state of the selected server, and ExportRun and
 * SwitchableSecrets supply scripted input and forced failures.
 */
#include "ui/config_sharing.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <deque>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/config/config_schemas.h"
#include "core/sharing/export_file.h"
#include "support/memory_only_secrets.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/login_test_support.h"
#include "ui/modal_test_support.h"
#include "ui/sharing_test_support.h"

namespace tarvoss {
namespace {

using ui::AccountConflictDialog;
using ui::ConfigSharingDialog;
using Texts = std::vector<wxString>;
namespace fs = std::filesystem;

// The exact style expected of the questions that guard a risky step: wxNO_DEFAULT puts the initial
// button on No, so pressing Enter straight away does not confirm.
const long kWarning = wxYES_NO | wxNO_DEFAULT | wxICON_WARNING;

Texts rows_of(wxCheckListBox* list) {
  Texts out;
  for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i));
  return out;
}

// The names ATK gives each row's check-box cell (the first cell), where the
// focus of a check list sits.
Texts check_cell_names(wxCheckListBox* list) {
  // The result has one entry per row even when ATK has no cell or no name for it. Such a row
  // becomes an empty string, so a comparison fails at the right index instead of shifting the
  // later rows.
  Texts out;
  AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(list->m_treeview));
  for (unsigned i = 0; i < list->GetCount(); ++i) {
    // atk_table_ref_at hands over a reference that the caller owns, which is why the cell is
    // released below. The name belongs to the cell, so it is copied into a wxString before that
    // release.
    AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), static_cast<gint>(i), 0);
    const gchar* name = cell ? atk_object_get_name(cell) : nullptr;
    out.push_back(name ? wxString::FromUTF8(name) : wxString());
    if (cell) g_object_unref(cell);
  }
  return out;
}

// What ATK gives a group box: the names of its labels, "|", its own name.
wxString group_heard_as(wxWindow* box) {
  // With a caption "Details" that both labels and names the box, the result is "Details|Details".
  // Without a labelled-by relation the part before the bar stays empty, and a second label would
  // be appended to the first, so both mistakes are visible in the string.
  AtkObject* frame = gtk_widget_get_accessible(box->GetHandle());
  wxString labels;
  AtkRelationSet* relations = atk_object_ref_relation_set(frame);
  if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
    GPtrArray* targets = atk_relation_get_target(relation);
    for (guint i = 0; i < targets->len; ++i) {
      labels += wxString::FromUTF8(atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, i))));
    }
  }
  // The relation and its target array are borrowed from this set, so the set is released after the
  // loop has read them.
  g_object_unref(relations);
  return labels + "|" + wxString::FromUTF8(atk_object_get_name(frame));
}

using test::check_row;
using test::select_row;
using test::toggle;

// The three servers most tests share: one account and the default profile;
// three accounts and a louder profile; nothing at all.
struct Servers {
  // Owns the temporary store for as long as the fixture lives. The three ids are assigned in the
  // constructor, and the servers are added in the order in which the export list is expected to
  // show them.
  test::TestStore data;
  std::string alpha, beta, gamma;
  Servers() {
    auto& store = *data.store;
    alpha = store.add_server("Alpha", "alpha.org", 8000);
    store.add_account(alpha, "bob", "pw-bob");
    beta = store.add_server("Beta", "beta.org", 8001);
    for (const char* name : {"carol", "dave", "erin"}) store.add_account(beta, name, std::string("pw-") + name);
    (*store.get_server_by_id(beta))["options_profile"]["audio"]["music_volume"] = 70;
    // The music volume above is written straight into the store's JSON through a pointer, not
    // through a store method, so the change is saved explicitly.
    store.save_identities();
    gamma = store.add_server("Gamma", "gamma.org", 8000);
  }
};

// What the panel shows for the selected server.
struct Panel {
  wxString message{};  // empty when the boxes show
  wxString accounts{};
  wxString options{};
  bool accounts_enabled = false, options_enabled = false;
};

// Reads a control only while it is shown. Hidden ones leave their fields at the defaults, an empty
// string or false, so a greyed-out box (label set, enabled false) can be told apart from an absent
// one (no label).
Panel panel_of(const ConfigSharingDialog& d) {
  Panel p;
  if (d.panel_message()->IsShown()) p.message = d.panel_message()->GetValue();
  if (d.accounts_box()->IsShown()) {
    p.accounts = d.accounts_box()->GetLabel();
    p.accounts_enabled = d.accounts_box()->IsEnabled();
  }
  if (d.options_box()->IsShown()) {
    p.options = d.options_box()->GetLabel();
    p.options_enabled = d.options_box()->IsEnabled();
  }
  return p;
}

// Fields that a test leaves out of its designated initializer are still compared, against their
// defaults. Thus {.message = "Server not included"} also demands that both boxes are hidden, and
// an omitted .options_enabled demands a disabled box.
void expect_panel(const ConfigSharingDialog& d, const Panel& want) {
  const Panel got = panel_of(d);
  EXPECT_EQ(got.message, want.message);
  EXPECT_EQ(got.accounts, want.accounts);
  EXPECT_EQ(got.options, want.options);
  EXPECT_EQ(got.accounts_enabled, want.accounts_enabled);
  EXPECT_EQ(got.options_enabled, want.options_enabled);
  // Named for what it tells: the screen reader says its text as the value.
  if (!want.message.empty()) {
    EXPECT_EQ(ui::get_accessible_name(d.panel_message()), "Selected server");
  }
}

// Follows one export dialog from its first display to a confirmed cancel. The steps build on each
// other: rows checked early stay checked, so the order of the selections matters for the panel
// states expected later.
TEST(ConfigSharingDialog, ExportListsServersAndShowsWhatEachCanCarry) {
  Servers s;
  test::MessageBoxScript boxes;
  ConfigSharingDialog dialog(nullptr, s.data.store, ConfigSharingDialog::MODE_EXPORT);
  EXPECT_EQ(dialog.GetTitle(), "Export Server Profiles");
  EXPECT_EQ(dialog.GetSize(), wxSize(500, 450));
  EXPECT_FALSE(dialog.no_data());
  EXPECT_EQ(dialog.filter(), nullptr);
  EXPECT_EQ(rows_of(dialog.types_list()), (Texts{"User accounts", "Option profiles"}));
  EXPECT_TRUE(dialog.types_list()->IsChecked(0) && dialog.types_list()->IsChecked(1));
  EXPECT_EQ(dialog.types_list()->GetSelection(), 0);
  EXPECT_EQ(rows_of(dialog.servers_list()), (Texts{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(dialog.servers_list()->GetSelection(), 0);
  // Before a server is included the two boxes have plain names. The account count joins the
  // accessible name once a server is checked, as asserted further down for Alpha.
  const std::pair<wxWindow*, const char*> names[] = {
      {dialog.types_list(), "Export types"},      {dialog.servers_list(), "Available servers"},
      {dialog.start_button(), "Start export"},    {dialog.cancel_button(), "Cancel"},
      {dialog.accounts_box(), "Add user accounts"}, {dialog.options_box(), "Add options profile"}};
  for (const auto& [window, name] : names) EXPECT_EQ(ui::get_accessible_name(window), name);
  // A row is heard with its text where the focus sits, on its check box.
  EXPECT_EQ(check_cell_names(dialog.types_list()), (Texts{"User accounts", "Option profiles"}));
  EXPECT_EQ(check_cell_names(dialog.servers_list()), (Texts{"Alpha", "Beta", "Gamma"}));
  // Each group box is labelled by its own caption, never by another's.
  Texts groups;
  // Climbs from the server list through its parents and collects the group boxes around it,
  // innermost first. Exactly one is expected, so an additional enclosing box would fail the
  // comparison as well.
  for (wxWindow* box = dialog.servers_list(); box; box = box->GetParent()) {
    if (box->IsKindOf(wxCLASSINFO(wxStaticBox))) groups.push_back(group_heard_as(box));
  }
  EXPECT_EQ(groups, (Texts{"Details|Details"}));

  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    EXPECT_TRUE(test::focus_lands_on(dialog.types_list()));
    // Row 0 is selected from the start but not checked, and the panel depends on the check mark,
    // not on the selection alone.
    expect_panel(dialog, {.message = "Server not included"});
    EXPECT_FALSE(dialog.user_interacted());

    check_row(dialog.servers_list(), 0);
    // Alpha has an account but only default options. Its options box is therefore shown with a
    // note and disabled, which the missing .options_enabled asserts.
    expect_panel(dialog, {.accounts = "Add &user accounts, 1 account",
                          .options = "Add options &profile (will use defaults)",
                          .accounts_enabled = true});
    EXPECT_EQ(ui::get_accessible_name(dialog.accounts_box()), "Add user accounts, 1 account");
    select_row(dialog.servers_list(), 1);
    // Checking Alpha did not include Beta: the panel follows the newly selected row and its own
    // check mark.
    expect_panel(dialog, {.message = "Server not included"});
    check_row(dialog.servers_list(), 1);
    expect_panel(dialog, {.accounts = "Add &user accounts, 3 accounts", .options = "Add options &profile",
                          .accounts_enabled = true, .options_enabled = true});
    select_row(dialog.servers_list(), 2);
    check_row(dialog.servers_list(), 2);
    // Gamma has neither accounts nor its own options. Both boxes appear, but neither can be
    // switched on.
    expect_panel(dialog, {.accounts = "Add &user accounts, 0 accounts",
                          .options = "Add options &profile (will use defaults)"});
    // Unchecking a type row removes that box from the panel for the selected server. Once both
    // types are off, a message takes the place of the boxes.
    check_row(dialog.types_list(), 0, false);
    expect_panel(dialog, {.options = "Add options &profile (will use defaults)"});
    check_row(dialog.types_list(), 1, false);
    expect_panel(dialog, {.message = "No included types for this server"});
    EXPECT_TRUE(dialog.user_interacted());

    // Escape now asks first; No keeps the dialog, Yes ends it.
    boxes.add_answer(wxNO);
    // The answer is queued before the key press that raises the question. After No the dialog must
    // still be in its modal loop, or the second Escape would have nothing to act on.
    test::press_key(dialog.servers_list(), GDK_KEY_Escape);
    EXPECT_TRUE(dialog.IsModal());
    boxes.add_answer(wxYES);
    test::press_key(dialog.servers_list(), GDK_KEY_Escape);
  });
  EXPECT_EQ(result, wxID_CANCEL);
  // A fatal assertion, because the lines after it index into the recorded calls.
  ASSERT_EQ(boxes.calls().size(), 2u);
  EXPECT_EQ(boxes.calls()[0].message, "Are you sure you want to cancel? Your selections will be lost.");
  EXPECT_EQ(boxes.calls()[0].caption, "Confirm Cancel");
  EXPECT_EQ(boxes.calls()[0].style, kWarning);
}

// A lone server without accounts or its own options leaves no type to offer, so the types list is
// empty and the focus starts on the server list instead. No answer is scripted, and the empty call
// list at the end proves that no question came up.
TEST(ConfigSharingDialog, EscapeBeforeAnyChoiceClosesWithoutAQuestion) {
  test::TestStore data;
  data.store->add_server("Plain", "plain.org", 8000);
  test::MessageBoxScript boxes;
  ConfigSharingDialog dialog(nullptr, data.store, ConfigSharingDialog::MODE_EXPORT);
  EXPECT_TRUE(rows_of(dialog.types_list()).empty());
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    EXPECT_TRUE(test::focus_lands_on(dialog.servers_list()));
    test::press_key(dialog.servers_list(), GDK_KEY_Escape);
  });
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_TRUE(boxes.calls().empty());
}

// Fixture for running execute_export without real input dialogs. A test fills descriptions_ and
// path_ to say what the user would enter, and reads back from asked_ what the dialog asked.
class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_ = std::make_unique<ConfigSharingDialog>(nullptr, s_.data.store, ConfigSharingDialog::MODE_EXPORT);
    dialog_->set_text_asker([this](wxWindow*, const wxString& prompt, const wxString& caption, const wxString& value) {
      // Recorded before the queue is looked at, so a cancelled prompt is noted too. The third part
      // is the text offered in the field, which shows whether a rejected entry is given back for
      // correction.
      asked_.push_back(prompt + "|" + caption + "|" + value);
      // An empty queue plays the part of a user who cancels the prompt. Each queued description
      // answers one prompt, in order.
      if (descriptions_.empty()) return std::optional<wxString>();
      wxString next = descriptions_.front();
      descriptions_.pop_front();
      return std::optional<wxString>(next);
    });
    // path_ is read when the chooser runs, not when it is installed, so a test can set it after
    // SetUp. While it is unset, the save dialog counts as cancelled.
    dialog_->set_save_path_chooser([this](wxWindow*) { return path_; });
  }
  Servers s_;
  test::TempDir out_;
  std::unique_ptr<ConfigSharingDialog> dialog_;
  std::deque<wxString> descriptions_;
  std::vector<wxString> asked_;
  std::optional<wxString> path_;
};

// Exports two servers with different content, after one attempt with nothing selected and one
// blank description, and then reads the written file back.
TEST_F(ExportRun, WritesTheChosenServersWithWhatWasChosen) {
  // The answers in order: OK to "No servers selected.", Yes to the account warning, OK to the
  // empty description message, OK to the success message.
  test::MessageBoxScript boxes({wxOK, wxYES, wxOK, wxOK});
  // The first entry is only whitespace, so it is refused and the prompt comes back. The second is
  // accepted and stored without its outer blanks, as "For Ana".
  descriptions_ = {" \t ", "  For Ana  "};
  path_ = wxString((out_ / sharing::kExportFileName).string());
  auto& d = *dialog_;
  const int result = test::run_modal(d, [&] {
    d.execute_export();  // nothing chosen yet
    check_row(d.servers_list(), 0);
    // The box belongs to the server whose row is selected, here Alpha at row 0. Beta gets only its
    // options box further down, which is why its accounts come out as an empty object in the file.
    toggle(d.accounts_box());
    // The type row hidden afterwards still exports the accounts.
    check_row(d.types_list(), 0, false);
    select_row(d.servers_list(), 1);
    check_row(d.servers_list(), 1);
    toggle(d.options_box());
    d.execute_export();
  });
  EXPECT_EQ(result, wxID_OK);
  ASSERT_EQ(boxes.calls().size(), 4u);
  EXPECT_EQ(boxes.calls()[0].message, "No servers selected.");
  EXPECT_EQ(boxes.calls()[0].caption, "Export");
  EXPECT_EQ(boxes.calls()[1].caption, "Export Warning");
  EXPECT_EQ(boxes.calls()[1].style, kWarning);
  EXPECT_TRUE(boxes.calls()[1].message.StartsWith(
      "User accounts are included in this export. Are you sure you want to proceed?\n\nSome servers will ban"));
  EXPECT_TRUE(boxes.calls()[1].message.Contains("passwords"));
  EXPECT_EQ(boxes.calls()[2].message, "Description cannot be empty.");
  EXPECT_EQ(boxes.calls()[2].style, wxOK | wxICON_WARNING);
  EXPECT_EQ(boxes.calls()[3].message, "Successfully exported 2 servers.");
  EXPECT_EQ(boxes.calls()[3].caption, "Export Complete");
  // The blank description comes back in the field.
  EXPECT_EQ(asked_, (std::vector<wxString>{"Enter a description for this export:|Export Description|",
                                           "Enter a description for this export:|Export Description| \t "}));

  struct stat st {};
  ASSERT_EQ(::stat(path_->utf8_str(), &st), 0);
  // The mask keeps just the permission bits. 0600 means that the owner alone can read and write
  // the file, which matters because it contains account passwords in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto document = sharing::try_load_export_file(std::string(path_->utf8_str()));
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["description"], "For Ana");
  const json& servers = (*document)["servers"];
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0]["name"], "Alpha");
  // Accounts are stored as an object keyed by id, so the single entry is reached through begin()
  // and not by a name.
  EXPECT_EQ(servers[0]["accounts"].begin()->at("password"), "pw-bob");
  EXPECT_EQ(servers[1]["accounts"], json::object());
  EXPECT_EQ(servers[1]["options_profile"]["audio"]["music_volume"], 70);
}

// Stops the export at four successive stages: the warning, the description, the save path and the
// writing. After all of them the dialog must still be open with the same boxes checked, so that
// the user can try again.
TEST_F(ExportRun, RefusalsAndFailuresKeepTheDialogAndItsChoices) {
  test::TempDir tmp;
  // A regular file named "plain" makes the later path "plain/export.json" impossible, since a file
  // cannot act as a folder. This forces a write error without relying on permissions.
  test::write_file(tmp / "plain", "x");
  // No to the warning; cancelled description; cancelled save; a folder that
  // cannot exist.
  test::MessageBoxScript boxes({wxNO, wxYES, wxYES, wxYES, wxOK});
  auto& d = *dialog_;
  const int result = test::run_modal(d, [&] {
    check_row(d.servers_list(), 0);
    toggle(d.accounts_box());
    d.execute_export();
    // The warning is answered with Yes here, but descriptions_ is still empty, so the attempt ends
    // at the prompt. The next one gets a description but no path, and the last one gets both.
    d.execute_export();  // description cancelled
    descriptions_ = {"x"};
    d.execute_export();  // save dialog cancelled
    descriptions_ = {"x"};
    path_ = wxString((tmp / "plain" / "export.json").string());
    d.execute_export();
    EXPECT_TRUE(d.servers_list()->IsChecked(0));
    EXPECT_TRUE(d.accounts_box()->GetValue());
  });
  // Here kStillOpen tells that the scripted actions finished without the dialog ending itself.
  EXPECT_EQ(result, test::kStillOpen);
  ASSERT_EQ(boxes.calls().size(), 5u);
  EXPECT_TRUE(boxes.calls()[4].message.StartsWith("Failed to save export file: ")) << boxes.calls()[4].message;
  EXPECT_EQ(boxes.calls()[4].caption, "Export Error");
  EXPECT_EQ(boxes.calls()[4].style, wxOK | wxICON_ERROR);
}

using test::document_of;
using test::server_doc;

// Covers how an import file is sorted into new and existing servers, and how the filter changes
// the list without losing choices already made.
TEST(ConfigSharingDialog, ImportFilterShowsNewAndExistingServers) {
  Servers s;
  // Same host as the stored Beta, but with another name and with port 9000 instead of 8001. It is
  // still recognised as that server and offered as an update, not as a new entry.
  json renamed = server_doc("Beta Two", "beta.org", 9000);
  const json doc = document_of({server_doc("Alpha", "alpha.org", 8000),  // unchanged: not listed
                                server_doc("Delta", "delta.org", 8000, {{"x", "y"}}), renamed});
  ConfigSharingDialog dialog(nullptr, s.data.store, ConfigSharingDialog::MODE_IMPORT, doc);
  EXPECT_EQ(dialog.GetTitle(), "Import Server Profiles");
  EXPECT_FALSE(dialog.no_data());
  EXPECT_EQ(ui::get_accessible_name(dialog.filter()), "Server filter");
  EXPECT_EQ(ui::get_accessible_name(dialog.types_list()), "Import types");
  EXPECT_EQ(rows_of(dialog.types_list()), (Texts{"User accounts", "Server info updates"}));
  EXPECT_EQ(rows_of(dialog.servers_list()), (Texts{"Delta (new)", "Beta Two (existing)"}));
  test::MessageBoxScript boxes;
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    EXPECT_TRUE(test::focus_lands_on(dialog.filter()));
    select_row(dialog.servers_list(), 1);
    check_row(dialog.servers_list(), 1);
    EXPECT_TRUE(dialog.info_text()->IsShown());
    // Only differing values are listed, as old -> new. The unchanged host does not appear.
    EXPECT_EQ(dialog.info_text()->GetValue(), "Name: Beta -> Beta Two\nPort: 8001 -> 9000");
    EXPECT_TRUE(dialog.info_box()->IsShown());
    toggle(dialog.info_box());

    // Setting the selection from code sends no event in wxWidgets, so the radio box event is built
    // and delivered by hand. Index 2 shows new servers only and index 1 existing ones only; with
    // either filter the "(new)" or "(existing)" suffix disappears from the rows.
    dialog.filter()->SetSelection(2);
    wxCommandEvent event(wxEVT_RADIOBOX, dialog.filter()->GetId());
    event.SetInt(2);
    dialog.filter()->ProcessWindowEvent(event);
    EXPECT_EQ(rows_of(dialog.servers_list()), (Texts{"Delta"}));
    EXPECT_TRUE(dialog.get_selected_servers().empty());  // the hidden checked row does not count

    dialog.filter()->SetSelection(1);
    event.SetInt(1);
    dialog.filter()->ProcessWindowEvent(event);
    EXPECT_EQ(rows_of(dialog.servers_list()), (Texts{"Beta Two"}));
    // The list was rebuilt twice since this row was checked. Its check mark and the update choice
    // made in info_box must both come back with it.
    EXPECT_TRUE(dialog.servers_list()->IsChecked(0));
    ASSERT_EQ(dialog.get_selected_servers().size(), 1u);
    EXPECT_TRUE(dialog.get_selected_servers()[0].update_info);
  });
  EXPECT_EQ(result, test::kStillOpen);

  // A file of only new servers, filtered on existing ones, shows why the list is empty.
  ConfigSharingDialog only_new(nullptr, s.data.store, ConfigSharingDialog::MODE_IMPORT,
                               document_of({server_doc("Delta", "delta.org", 8000)}));
  only_new.filter()->SetSelection(1);
  wxCommandEvent event(wxEVT_RADIOBOX, only_new.filter()->GetId());
  // This event carries no index of its own (its int stays 0), so the expected result depends on
  // the selection set on the radio box itself.
  only_new.filter()->ProcessWindowEvent(event);
  EXPECT_FALSE(only_new.servers_list()->IsShown());
  EXPECT_TRUE(only_new.empty_text()->IsShown());
  EXPECT_EQ(only_new.empty_text()->GetValue(), "No existing servers with changes");
  EXPECT_EQ(ui::get_accessible_name(only_new.empty_text()), "No existing servers with changes");
  EXPECT_FALSE(only_new.server_panel()->IsShown());

  ConfigSharingDialog nothing(nullptr, s.data.store, ConfigSharingDialog::MODE_IMPORT,
                              document_of({server_doc("Alpha", "ALPHA.org", 8000)}));
  // The host differs from the stored one only in letter case, which does not count as a change.
  // Nothing is left to import.
  EXPECT_TRUE(nothing.no_data());
}

// Checks the wording, layout and focus of the question, then its outcome for Escape and for one of
// the "all" buttons.
TEST(ConfigSharingDialog, ConflictQuestionNamesTheAccountAndStartsOnUpdate) {
  wxDialog parent(nullptr, wxID_ANY, "parent");
  AccountConflictDialog dialog(&parent, "Bob", "Alpha", {"password", "email"});
  EXPECT_EQ(dialog.GetTitle(), "Account Conflict");
  EXPECT_EQ(dialog.GetSize(), wxSize(400, 250));
  EXPECT_EQ(dialog.text(),
            "The account 'Bob' on server 'Alpha' has different values for: password, email.\n\nWhat would you like "
            "to do?");
  // Wrapping only turns blanks into line breaks.
  wxString shown = dialog.message()->GetLabel(), written = dialog.text();
  shown.Replace("\n", " ");
  written.Replace("\n", " ");
  EXPECT_EQ(shown, written);
  // The text has to wrap within 380 pixels, 20 less than the dialog's width of 400, or long names
  // could run past its edge.
  EXPECT_LE(dialog.message()->GetSize().x, 380);
  Texts labels;
  for (wxButton* b : dialog.buttons()) labels.push_back(b->GetLabel());
  EXPECT_EQ(labels, (Texts{"&Update", "&Skip", "Update &all for server \"Alpha\"", "S&kip all for server \"Alpha\""}));
  // Skip is the result before any button is pressed, so a question that ends without a choice
  // leaves the stored account alone.
  EXPECT_EQ(dialog.get_result(), "skip");
  const int result = test::run_modal(dialog, [&] {
    test::present(&dialog);
    EXPECT_TRUE(test::focus_lands_on(dialog.buttons()[0]));
    test::press_key(dialog.buttons()[0], GDK_KEY_Escape);
  });
  EXPECT_EQ(result, wxID_CANCEL);  // Escape ends the question: a skip
  EXPECT_EQ(dialog.choice(), sharing::ConflictChoice::kSkip);

  AccountConflictDialog second(&parent, "Bob", "Alpha", {"password"});
  test::run_modal(second, [&] { test::click_button(&second, second.buttons()[2]->GetId()); });
  EXPECT_EQ(second.get_result(), "update_all");
}

// In wxWidgets labels a single & marks the shortcut letter, so an ampersand in an account or
// server name has to be doubled to be displayed. This checks the message, the buttons and the
// accessible names with such names.
TEST(ConfigSharingDialog, ConflictQuestionShowsAndSpeaksNamesWithAmpersands) {
  wxDialog parent(nullptr, wxID_ANY, "parent");
  AccountConflictDialog dialog(&parent, "Q&A", "Cards & Dice", {"password"});
  wxString shown = dialog.message()->GetLabelText();
  // The blank line between the two sentences is two line breaks, which become two spaces. Hence
  // the double space in the expected text.
  shown.Replace("\n", " ");
  EXPECT_EQ(shown, "The account 'Q&A' on server 'Cards & Dice' has different values for: password.  What would you "
                   "like to do?");
  const Texts spoken = {"Update", "Skip", "Update all for server \"Cards & Dice\"",
                        "Skip all for server \"Cards & Dice\""};
  ASSERT_EQ(dialog.buttons().size(), spoken.size());
  for (size_t i = 0; i < spoken.size(); ++i) {
    SCOPED_TRACE(spoken[i]);
    EXPECT_EQ(dialog.buttons()[i]->GetLabelText(), spoken[i]);  // what the button shows
    EXPECT_EQ(ui::get_accessible_name(dialog.buttons()[i]), spoken[i]);
  }
  // GetLabel returns the raw text: "&all" is the shortcut, while "&&" stands for the one literal
  // ampersand in "Cards & Dice". GetLabelText above has both already resolved.
  EXPECT_EQ(dialog.buttons()[2]->GetLabel(), "Update &all for server \"Cards && Dice\"");
}

// A credential store that can be made to refuse writes.
class SwitchableSecrets : public config::CredentialStore {
 public:
  std::optional<std::string> read_secret(const std::string& s, const std::string& a, const std::string& k) override {
    return memory_.read_secret(s, a, k);
  }
  void write_secret(const std::string& s, const std::string& a, const std::string& k, const std::string& v) override {
    // Throws before the memory store is touched, so a refused write leaves no trace. The text
    // reappears in the rollback message that the import test expects. Reading and deleting keep
    // working while writes fail.
    if (fail) throw std::runtime_error("keyring locked");
    memory_.write_secret(s, a, k, v);
  }
  void delete_secret(const std::string& s, const std::string& a, const std::string& k) override {
    memory_.delete_secret(s, a, k);
  }
  size_t size() const { return memory_.size(); }
  bool fail = false;

 private:
  config::MemoryCredentialStore memory_;
};

// Runs the same import twice on one store, first with a credential store that refuses writes and
// then with a working one. The second run also shows that the rolled-back store is still usable.
TEST(ConfigSharingDialog, ImportAsksAboutConflictsAndAFailedOneChangesNothing) {
  test::TempDir dir;
  auto secrets = std::make_shared<SwitchableSecrets>();
  auto store = std::make_shared<config::ConfigManager>(dir.path(), secrets);
  const std::string alpha = store->add_server("Alpha", "alpha.org", 8000);
  const std::string bob = *store->add_account(alpha, "bob", "old");
  store->save_profiles();
  // "Bob" matches the stored "bob" despite the capital and brings another password, which makes
  // the conflict. "carol" is new on Alpha, and Delta is a new server with one account.
  const json doc = document_of({server_doc("Alpha", "alpha.org", 8000, {{"Bob", "new"}, {"carol", "c"}}),
                                server_doc("Delta", "delta.org", 8000, {{"x", "y"}})});

  // The row is selected before it is checked and its box toggled, because accounts_box acts on the
  // selected server. Without select_row the toggles would all hit the same server.
  auto choose_all = [](ConfigSharingDialog& d) {
    for (unsigned row = 0; row < d.servers_list()->GetCount(); ++row) {
      select_row(d.servers_list(), row);
      check_row(d.servers_list(), row);
      toggle(d.accounts_box());
    }
  };
  // The raw bytes of both files are kept, so the rollback is compared with what was on disk and
  // not merely with equivalent JSON.
  const std::string identities_before = test::read_file(store->identities_path());
  const std::string profiles_before = test::read_file(store->profiles_path());
  {
    // The credential store refuses the import's passwords: all undone.
    ConfigSharingDialog dialog(nullptr, store, ConfigSharingDialog::MODE_IMPORT, doc);
    test::MessageBoxScript boxes({wxYES, wxOK});
    dialog.set_modal_runner([](wxDialog& conflict) {
      // Runs the conflict dialog in a nested modal loop and presses its first button, Update. The
      // import therefore gets as far as replacing a password.
      return test::run_modal(conflict, [&] { test::click_button(&conflict, static_cast<AccountConflictDialog&>(conflict).buttons()[0]->GetId()); });
    });
    // Switched on only now, because adding bob above had to store his password.
    secrets->fail = true;
    const int result = test::run_modal(dialog, [&] {
      choose_all(dialog);
      dialog.execute_import();
    });
    secrets->fail = false;
    EXPECT_EQ(result, test::kStillOpen);
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[0].caption, "Import Warning");
    EXPECT_EQ(boxes.calls()[1].message, "Import failed and changes were rolled back: keyring locked");
    EXPECT_EQ(boxes.calls()[1].caption, "Import Error");
    EXPECT_EQ(test::read_file(store->identities_path()), identities_before);
    EXPECT_EQ(test::read_file(store->profiles_path()), profiles_before);
    // The rollback is checked in three places: the account held by the store, the secret itself,
    // and the number of secrets. One secret left means that nothing from carol or Delta's account
    // stayed behind.
    EXPECT_EQ((*store->get_account_by_id(alpha, bob))["password"], "old");
    EXPECT_EQ(secrets->read_secret(alpha, bob, "password"), "old");
    EXPECT_EQ(secrets->size(), 1u);
  }
  {
    ConfigSharingDialog dialog(nullptr, store, ConfigSharingDialog::MODE_IMPORT, doc);
    test::MessageBoxScript boxes({wxYES, wxOK});
    // Counts the conflict questions. Of the three imported accounts only bob already exists with a
    // different password, so exactly one is expected.
    int conflicts = 0;
    dialog.set_modal_runner([&](wxDialog& conflict) {
      ++conflicts;
      return test::run_modal(conflict, [&] { test::click_button(&conflict, static_cast<AccountConflictDialog&>(conflict).buttons()[0]->GetId()); });
    });
    const int result = test::run_modal(dialog, [&] {
      choose_all(dialog);
      dialog.execute_import();
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(conflicts, 1);
    ASSERT_EQ(boxes.calls().size(), 2u);
    // The sum over both servers: Delta is new and Alpha updated, carol and Delta's "x" are the two
    // new accounts, and bob is the updated one.
    EXPECT_EQ(boxes.calls()[1].message, "Imported 1 new server, 1 updated server, 2 new accounts, 1 updated account.");
    EXPECT_EQ(boxes.calls()[1].caption, "Import Complete");
    EXPECT_EQ((*store->get_account_by_id(alpha, bob))["password"], "new");
    // Updating changes the password but keeps the stored spelling, although the file says "Bob".
    EXPECT_EQ((*store->get_account_by_id(alpha, bob))["username"], "bob");
    EXPECT_EQ(test::read_file(store->profiles_path()), profiles_before);
  }
}

// An import while the keyring does not take secrets: the summary says that the
// imported passwords live in memory only, as the login dialog's warning does.
TEST(ConfigSharingDialog, AnImportTheKeyringDidNotTakeSaysSo) {
  test::TempDir dir;
  auto store = std::make_shared<config::ConfigManager>(dir.path(), std::make_shared<test::MemoryOnlySecrets>());
  const json doc = document_of({server_doc("Delta", "delta.org", 8000, {{"x", "y"}})});
  ConfigSharingDialog dialog(nullptr, store, ConfigSharingDialog::MODE_IMPORT, doc);
  test::MessageBoxScript boxes({wxYES, wxOK});
  const int result = test::run_modal(dialog, [&] {
    select_row(dialog.servers_list(), 0);
    check_row(dialog.servers_list(), 0);
    toggle(dialog.accounts_box());
    dialog.execute_import();
  });
  EXPECT_EQ(result, wxID_OK);
  ASSERT_EQ(boxes.calls().size(), 2u);
  EXPECT_EQ(boxes.calls()[1].caption, "Import Complete");
  // The import succeeded, so the result is wxID_OK and the caption is the usual one. The warning
  // icon is what sets this summary apart.
  EXPECT_EQ(boxes.calls()[1].style, wxOK | wxICON_WARNING);
  const std::string text = boxes.calls()[1].message.utf8_string();
  // rfind with start position 0 can match only at the very beginning, so this is a starts-with
  // check: the normal summary comes first and the note about memory follows it.
  EXPECT_EQ(text.rfind("Imported 1 new server, 1 new account.", 0), 0u) << text;
  EXPECT_NE(text.find("kept in memory only: they are lost when Tarvoss closes"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvoss
