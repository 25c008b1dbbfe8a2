/*
 * Lets the player pick server profiles to export to a file or to import from a document already
 * read. The dialog holds one list of share entries, built once in the constructor; the check lists
 * and the panel beside them only show that list, and the player's clicks are written back into it.
 * Filtering hides entries without dropping them, so a row is turned into an entry through
 * visible_indices_. The start button collects the checked entries, asks its questions and hands
 * them to the sharing functions, and an import calls back into the conflict dialog when an account
 * differs.
 */
#include "ui/config_sharing.h"

#include <chrono>
#include <filesystem>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "core/sharing/export_file.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/message_box.h"

namespace tarvoss::ui {
namespace {

using sharing::ConflictChoice;
using sharing::ShareEntry;

std::string to_utf8(const wxString& text) { return std::string(text.utf8_str()); }
// The length is passed along, so a NUL inside the text does not cut it short. FromUTF8 gives an
// empty string when the bytes are not valid UTF-8.
wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// What a screen reader should say for a label with a mnemonic.
wxString without_mnemonic(const wxString& label) { return wxStripMenuCodes(label, wxStrip_Mnemonics); }

// No is the default button, so a stray Enter does not confirm. Callers go on only when the answer
// is wxYES; anything else counts as a refusal.
constexpr long kQuestion = wxYES_NO | wxNO_DEFAULT | wxICON_WARNING;

// The spoken name of the server panel's note ("Server not included", ...).
const char* const kPanelMessageName = "Selected server";

// Shown by both directions: an export adds the password warning below it, an import shows it
// alone.
const wxString kAccountsWarning =
    "Some servers will ban the account owner and anyone else who attempts to access the same account.";
// The file holds the passwords in the clear; the player must know before it is written.
const wxString kPasswordsWarning =
    "The export file will hold the passwords of these accounts in plain text. Keep it private.";

// Asked anew at each call, so a file dialog starts in the directory the process has at that
// moment.
wxString working_directory() { return wxString(std::filesystem::current_path().string()); }

}  // namespace

// nullopt means the player cancelled. The dialog itself asks before an existing file is replaced,
// so execute_export writes without a question of its own.
std::optional<wxString> choose_export_save_path(wxWindow* parent) {
  wxFileDialog dialog(parent, "Save Export File", working_directory(), sharing::kExportFileName,
                      sharing::kExportFileFilter, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.GetPath();
}

std::optional<wxString> choose_import_path(wxWindow* parent) {
  wxFileDialog dialog(parent, "Select Export File to Import", working_directory(), "", sharing::kExportFileFilter,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.GetPath();
}

// The answer comes back exactly as typed. An empty optional is a cancel, while an empty string is
// an answer; execute_export treats the two differently.
std::optional<wxString> ask_text(wxWindow* parent, const wxString& prompt, const wxString& caption,
                                 const wxString& value) {
  wxTextEntryDialog dialog(parent, prompt, caption, value);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.GetValue();
}

// ---- AccountConflictDialog ----------------------------------------------------

AccountConflictDialog::AccountConflictDialog(wxWindow* parent, const wxString& username, const wxString& server_name,
                                             const std::vector<std::string>& changed_fields)
    : wxDialog(parent, wxID_ANY, "Account Conflict", wxDefaultPosition, wxSize(400, 250)) {
  // Joins the names with commas: "email" and "notes" become "email, notes", and a single name gets
  // no comma.
  wxString fields;
  for (const std::string& field : changed_fields) {
    if (!fields.empty()) fields += ", ";
    fields += from_utf8(field);
  }
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  // text_ keeps the plain sentence; only the label gets an escaped copy, in which "A&B" is written
  // "A&&B" so that it shows as "A&B".
  text_ = "The account '" + username + "' on server '" + server_name + "' has different values for: " + fields +
          ".\n\nWhat would you like to do?";
  // Names and usernames are shown as they are: an "&" in them is no mnemonic.
  message_ = new wxStaticText(panel, wxID_ANY, wxControl::EscapeMnemonics(text_));
  // 370 fits between the borders of 10 on each side of a dialog 400 wide: 400 - 20 = 380.
  message_->Wrap(370);
  column->Add(message_, 0, wxALL, 10);
  // Left unescaped for the spoken text, where a doubled "&" would be read out; the labels below
  // escape it for themselves.
  const wxString quoted_server = "\"" + server_name + "\"";
  struct Choice {
    const char* result;
    wxString label;  // with its mnemonic
    wxString spoken;
  };
  // The four mnemonics U, S, A and K must stay distinct, so that each Alt key reaches one button.
  // The order here is also the button and tab order, and the first one gets the focus.
  const Choice choices[] = {
      {RESULT_UPDATE, "&Update", "Update"},
      {RESULT_SKIP, "&Skip", "Skip"},
      {RESULT_UPDATE_ALL, "Update &all for server " + wxControl::EscapeMnemonics(quoted_server),
       "Update all for server " + quoted_server},
      {RESULT_SKIP_ALL, "S&kip all for server " + wxControl::EscapeMnemonics(quoted_server),
       "Skip all for server " + quoted_server},
  };
  for (const auto& [result, label, spoken] : choices) {
    auto* button = new wxButton(panel, wxID_ANY, label);
    set_accessible_name(button, spoken);
    // The handler runs long after this loop and the choices array are gone, so it owns a string
    // copy of the result.
    button->Bind(wxEVT_BUTTON, [this, result = std::string(result)](wxCommandEvent&) {
      // Stored before the dialog ends, because the caller reads choice() as soon as the modal loop
      // returns.
      result_ = result;
      end_dialog(*this, wxID_OK);
    });
    column->Add(button, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    buttons_.push_back(button);
  }
  panel->SetSizer(column);
  // No button cancels, so Escape would do nothing by itself: it skips, as
  // closing the window does.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
      end_dialog(*this, wxID_CANCEL);
      return;
    }
    // The hook sees keys before the focused control does; without Skip() no other key would reach
    // the buttons.
    event.Skip();
  });
  CentreOnParent();
  buttons_.front()->SetFocus();
}

// Maps what was clicked to the answer for the import. Escape, closing the window and plain Skip
// all end in the last line, so only an explicit click can update an account.
ConflictChoice AccountConflictDialog::choice() const {
  if (result_ == RESULT_UPDATE) return ConflictChoice::kUpdate;
  if (result_ == RESULT_UPDATE_ALL) return ConflictChoice::kUpdateAll;
  if (result_ == RESULT_SKIP_ALL) return ConflictChoice::kSkipAll;
  return ConflictChoice::kSkip;
}

// ---- ConfigSharingDialog: construction ------------------------------------------

ConfigSharingDialog::ConfigSharingDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store,
                                         const std::string& mode, std::optional<json> document)
    : wxDialog(parent, wxID_ANY, mode == MODE_IMPORT ? "Import Server Profiles" : "Export Server Profiles",
               wxDefaultPosition, wxSize(500, 450), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      SoundBindingsMixin(this),
      store_(std::move(store)),
      import_(mode == MODE_IMPORT),
      document_(document ? std::move(*document) : json::object()),
      run_modal_(show_modal),
      choose_save_path_(choose_export_save_path),
      ask_text_(ask_text) {
  // Must come before build_controls(), which offers only the types found in the entries. An import
  // reads document_, already filled by the initialisers; without a document that is an empty
  // object.
  entries_ = import_ ? sharing::import_entries(document_, *store_) : sharing::export_entries(*store_);
  no_data_ = import_ && entries_.empty();
  // The order matters: the first call creates the controls and the type rows, the second fills the
  // server list and visible_indices_, and the third reads both to set up the panel.
  build_controls();
  populate_servers_list();
  refresh_server_panel();
  CentreOnParent();

  bind_sounds(false, -1);
  bind_sfx_to_control(types_, true);
  bind_sfx_to_control(servers_, true);

  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
      on_cancel();
      return;
    }
    event.Skip();
  });
  // The event is not skipped, so the default closing does not run and a No in on_cancel() keeps
  // the dialog open.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { on_cancel(); });

  // The focus goes to the first useful control from the top: the filter exists only for an import,
  // and the type list is empty when no entry has anything to offer.
  if (filter_) {
    filter_->SetFocus();
  } else if (types_->GetCount() > 0) {
    types_->SetFocus();
  } else {
    servers_->SetFocus();
  }
}

// Controls are created in the order they are tabbed through, each caption right before its field
// so that its mnemonic leads there. The filter and the two server info controls are made only for
// an import, which is why the other methods test those pointers first.
void ConfigSharingDialog::build_controls() {
  panel_ = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);

  auto* filters = new wxStaticBoxSizer(wxVERTICAL, panel_, "Filters");
  // Controls inside a static box sizer take the box as their parent, not the panel around it.
  wxWindow* filters_box = filters->GetStaticBox();
  label_group_by_caption(filters->GetStaticBox());
  if (import_) {
    // populate_servers_list() relies on these positions: 0 shows all, 1 existing servers, 2 new
    // ones.
    const wxString choices[] = {"All", "Existing only", "New only"};
    filter_ = new wxRadioBox(filters_box, wxID_ANY, "&Server filter", wxDefaultPosition, wxDefaultSize, 3, choices, 1,
                             wxRA_SPECIFY_ROWS);
    set_accessible_name(filter_, "Server filter");
    // Refilling the list selects its first row again, so the panel has to be refreshed after it.
    // Check marks survive a change of filter because they live in the entries.
    filter_->Bind(wxEVT_RADIOBOX, [this](wxCommandEvent&) {
      populate_servers_list();
      refresh_server_panel();
    });
    filters->Add(filter_, 0, wxEXPAND | wxALL, 5);
  }
  const wxString types_label = import_ ? "I&mport types" : "E&xport types";
  filters->Add(new wxStaticText(filters_box, wxID_ANY, types_label), 0, wxLEFT | wxRIGHT | wxTOP, 5);
  types_ = new wxCheckListBox(filters_box, wxID_ANY);
  set_accessible_name(types_, without_mnemonic(types_label));
  filters->Add(types_, 0, wxEXPAND | wxALL, 5);
  column->Add(filters, 0, wxEXPAND | wxALL, 5);
  populate_types();

  auto* details = new wxStaticBoxSizer(wxVERTICAL, panel_, "Details");
  wxWindow* details_box = details->GetStaticBox();
  label_group_by_caption(details->GetStaticBox());
  details->Add(new wxStaticText(details_box, wxID_ANY, "&Available servers"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
  servers_ = new wxCheckListBox(details_box, wxID_ANY, wxDefaultPosition, wxSize(-1, 120));
  set_accessible_name(servers_, "Available servers");
  details->Add(servers_, 1, wxEXPAND | wxALL, 5);
  // Takes the place of the server list when an import has no row to show; hidden until then.
  empty_text_ = new wxTextCtrl(details_box, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 30),
                               wxTE_MULTILINE | wxTE_READONLY);
  empty_text_->Hide();
  details->Add(empty_text_, 0, wxEXPAND | wxALL, 5);

  // Everything about the selected server sits on this one panel, so refresh_server_panel() can
  // hide it all at once.
  server_panel_ = new wxPanel(details_box);
  auto* panel_column = new wxBoxSizer(wxVERTICAL);
  message_ = new wxTextCtrl(server_panel_, wxID_ANY, "Server not included", wxDefaultPosition, wxSize(-1, 30),
                            wxTE_MULTILINE | wxTE_READONLY);
  // Named for what it tells, not by its own text, which the screen reader
  // says as the value: named by its text it was heard twice.
  set_accessible_name(message_, kPanelMessageName);
  panel_column->Add(message_, 0, wxEXPAND | wxALL, 5);
  accounts_box_ = new wxCheckBox(server_panel_, wxID_ANY, "Add &user accounts");
  set_accessible_name(accounts_box_, "Add user accounts");
  panel_column->Add(accounts_box_, 0, wxALL, 5);
  options_box_ = new wxCheckBox(server_panel_, wxID_ANY, "Add options &profile");
  set_accessible_name(options_box_, "Add options profile");
  panel_column->Add(options_box_, 0, wxALL, 5);
  if (import_) {
    info_text_ = new wxTextCtrl(server_panel_, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 50),
                                wxTE_MULTILINE | wxTE_READONLY);
    set_accessible_name(info_text_, "Server info changes");
    panel_column->Add(info_text_, 0, wxEXPAND | wxALL, 5);
    info_box_ = new wxCheckBox(server_panel_, wxID_ANY, "Update server &info");
    set_accessible_name(info_box_, "Update server info");
    panel_column->Add(info_box_, 0, wxALL, 5);
  }
  server_panel_->SetSizer(panel_column);
  details->Add(server_panel_, 0, wxEXPAND);
  column->Add(details, 1, wxEXPAND | wxALL, 5);

  auto* operation = new wxStaticBoxSizer(wxHORIZONTAL, panel_, "Operation");
  wxWindow* operation_box = operation->GetStaticBox();
  label_group_by_caption(operation->GetStaticBox());
  const wxString start_label = import_ ? "Start &import" : "Start &export";
  start_button_ = new wxButton(operation_box, wxID_ANY, start_label);
  set_accessible_name(start_button_, without_mnemonic(start_label));
  operation->Add(start_button_, 0, wxALL, 5);
  cancel_button_ = new wxButton(operation_box, wxID_CANCEL, "&Cancel");
  set_accessible_name(cancel_button_, "Cancel");
  operation->Add(cancel_button_, 0, wxALL, 5);
  SetEscapeId(wxID_NONE);  // Escape goes through on_cancel, which may ask first
  column->Add(operation, 0, wxEXPAND | wxALL, 5);
  panel_->SetSizer(column);

  types_->Bind(wxEVT_CHECKLISTBOX, &ConfigSharingDialog::on_type_checked, this);
  servers_->Bind(wxEVT_CHECKLISTBOX, &ConfigSharingDialog::on_server_checked, this);
  servers_->Bind(wxEVT_LISTBOX, &ConfigSharingDialog::on_server_selected, this);
  // info_box_ is not made for an export, hence the test.
  for (wxCheckBox* box : {accounts_box_, options_box_, info_box_}) {
    if (box) box->Bind(wxEVT_CHECKBOX, &ConfigSharingDialog::on_part_toggled, this);
  }
  start_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { import_ ? execute_import() : execute_export(); });
  cancel_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_cancel(); });
}

// Adds a row for a type only when at least one entry has something of it. type_keys_ grows
// together with the rows, because a row number alone does not tell the type: with option profiles
// but no accounts, row 0 is TYPE_OPTIONS.
void ConfigSharingDialog::populate_types() {
  auto any = [this](auto&& pred) {
    for (const ShareEntry& e : entries_) {
      if (pred(e)) return true;
    }
    return false;
  };
  const std::pair<const char*, wxString> rows[] = {
      {TYPE_ACCOUNTS, "User accounts"}, {TYPE_OPTIONS, "Option profiles"}, {TYPE_SERVER_INFO, "Server info updates"}};
  for (const auto& [key, label] : rows) {
    const std::string type = key;
    // Server info is offered only for an import, where the document can differ from the stored
    // server.
    const bool wanted = type == TYPE_ACCOUNTS  ? any([](const ShareEntry& e) { return e.account_count > 0; })
                        : type == TYPE_OPTIONS ? any([](const ShareEntry& e) { return e.has_options; })
                                               : import_ && any([](const ShareEntry& e) { return e.info_differs; });
    if (!wanted) continue;
    const int row = types_->Append(label);
    types_->Check(row, true);
    type_keys_.push_back(type);
  }
  if (types_->GetCount() > 0) types_->SetSelection(0);
  name_check_list_rows(types_);
}

// ---- list and panel ------------------------------------------------------------

void ConfigSharingDialog::populate_servers_list() {
  // The list and visible_indices_ are rebuilt together and must stay in step: row n stands for
  // entries_[visible_indices_[n]]. With entries new, existing, new and the filter on new ones, the
  // indices are 0 and 2, so row 1 is entry 2.
  servers_->Clear();
  visible_indices_.clear();
  const int filter = filter_ ? filter_->GetSelection() : 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const ShareEntry& entry = entries_[i];
    if (import_ && filter == 1 && entry.is_new) continue;
    if (import_ && filter == 2 && !entry.is_new) continue;
    wxString text = from_utf8(entry.name);
    // Marked only when both kinds are mixed; under the other two filters all rows are of the same
    // kind.
    if (import_ && filter == 0) text += entry.is_new ? " (new)" : " (existing)";
    servers_->Append(text);
    visible_indices_.push_back(i);
  }
  // Returns before the selection below, which needs at least one row. Only an import shows a text
  // in place of the list.
  if (visible_indices_.empty()) {
    if (import_) {
      const wxString message = filter == 1   ? "No existing servers with changes"
                               : filter == 2 ? "No new servers found"
                                             : "No servers available";
      empty_text_->ChangeValue(message);
      set_accessible_name(empty_text_, message);
      empty_text_->Show();
    }
    servers_->Hide();
    panel_->Layout();
    return;
  }
  servers_->Show();
  servers_->Enable();
  empty_text_->Hide();
  for (size_t row = 0; row < visible_indices_.size(); ++row) {
    // Restores the marks from the entries; one without a decision yet shows as unchecked. Check()
    // sends no event, so filling the list does not count as the player's doing.
    servers_->Check(static_cast<unsigned>(row), entries_[visible_indices_[row]].server_checked.value_or(false));
  }
  // This sends no selection event either, so whoever refills the list must call
  // refresh_server_panel() afterwards.
  servers_->SetSelection(0);
  name_check_list_rows(servers_);
  panel_->Layout();
}

// True only when the type has a row and that row is checked; a type that was never offered counts
// as not visible.
bool ConfigSharingDialog::type_visible(const char* type) const {
  for (size_t row = 0; row < type_keys_.size(); ++row) {
    if (type_keys_[row] == type && types_->IsChecked(static_cast<unsigned>(row))) return true;
  }
  return false;
}

// Gives the entry itself, not a copy, so that on_part_toggled() can change it; null when no row is
// selected.
ShareEntry* ConfigSharingDialog::selected_entry() {
  const int row = servers_->GetSelection();
  if (row == wxNOT_FOUND || static_cast<size_t>(row) >= visible_indices_.size()) return nullptr;
  return &entries_[visible_indices_[static_cast<size_t>(row)]];
}

void ConfigSharingDialog::set_box_label(wxCheckBox* box, const wxString& label) {
  // GetLabel() returns the text with its mnemonic, so like is compared with like. When the label
  // does change, the accessible name has to follow, as it was set separately and would go on
  // saying the old text.
  if (box->GetLabel() == label) return;
  box->SetLabel(label);
  set_accessible_name(box, without_mnemonic(label));
}

// Shows one sentence instead of the boxes; refresh_server_panel() undoes this by showing each box
// that applies.
void ConfigSharingDialog::show_panel_message(const wxString& message) {
  message_->ChangeValue(message);
  message_->Show();
  accounts_box_->Hide();
  options_box_->Hide();
  if (info_text_) info_text_->Hide();
  if (info_box_) info_box_->Hide();
  panel_->Layout();
}

// Brings the panel in line with the entries, never the other way round. It has to run after every
// change of filter, selection, server mark or type. The cases go from general to specific: no rows
// hides the panel, an unchecked server or no applicable type leaves a message, and otherwise the
// boxes appear.
void ConfigSharingDialog::refresh_server_panel() {
  if (visible_indices_.empty()) {
    server_panel_->Hide();
    panel_->Layout();
    return;
  }
  server_panel_->Show();
  ShareEntry* entry = selected_entry();
  if (!entry || !entry->server_checked.value_or(false)) {
    show_panel_message("Server not included");
    return;
  }
  const bool accounts = type_visible(TYPE_ACCOUNTS);
  const bool options = type_visible(TYPE_OPTIONS);
  // Info needs a difference in this very entry. Accounts and options need only their type checked:
  // their boxes still appear for a server that has none, but disabled.
  const bool info = import_ && type_visible(TYPE_SERVER_INFO) && entry->info_differs;
  if (!accounts && !options && !info) {
    show_panel_message("No included types for this server");
    return;
  }
  message_->Hide();
  accounts_box_->Show(accounts);
  if (accounts) {
    set_box_label(accounts_box_, "Add &user accounts, " + from_utf8(sharing::count_text(entry->account_count, "account")));
    // SetValue() sends no event, so on_part_toggled() does not run and user_interacted_ stays as
    // it was.
    accounts_box_->SetValue(entry->accounts);
    accounts_box_->Enable(entry->account_count > 0);
  }
  options_box_->Show(options);
  if (options) {
    set_box_label(options_box_, entry->has_options ? "Add options &profile" : "Add options &profile (will use defaults)");
    options_box_->SetValue(entry->options);
    options_box_->Enable(entry->has_options);
  }
  if (import_) {
    info_text_->Show(info);
    info_box_->Show(info);
    if (info) {
      // A server that is not in the store is compared with an empty object.
      const json* stored = entry->existing_id ? store_->get_server_by_id(*entry->existing_id) : nullptr;
      // entry->index is a position in the document's "servers" array, not in entries_ or the list;
      // at() throws when it is out of range.
      const json& imported = fields::get_array(document_, "servers").at(entry->index);
      info_text_->ChangeValue(from_utf8(sharing::build_server_info_display(imported, stored ? *stored : json::object())));
      info_box_->SetValue(entry->update_info);
    }
  }
  panel_->Layout();
}

// ---- events --------------------------------------------------------------------

void ConfigSharingDialog::on_type_checked(wxCommandEvent& event) {
  // From now on cancelling asks for confirmation.
  user_interacted_ = true;
  refresh_server_panel();
  event.Skip();
}

void ConfigSharingDialog::on_server_checked(wxCommandEvent& event) {
  user_interacted_ = true;
  const int row = event.GetInt();
  if (row >= 0 && static_cast<size_t>(row) < visible_indices_.size()) {
    // Kept in the entry rather than only in the list, so the mark outlives the next refill.
    entries_[visible_indices_[static_cast<size_t>(row)]].server_checked = servers_->IsChecked(static_cast<unsigned>(row));
  }
  refresh_server_panel();
  event.Skip();
}

void ConfigSharingDialog::on_server_selected(wxCommandEvent& event) {
  // Looking at another server changes nothing, so user_interacted_ is left alone here.
  refresh_server_panel();
  event.Skip();
}

void ConfigSharingDialog::on_part_toggled(wxCommandEvent& event) {
  user_interacted_ = true;
  ShareEntry* entry = selected_entry();
  if (entry) {
    const bool value = event.IsChecked();
    // One handler serves all three boxes, and the sender decides which flag of the selected server
    // is set.
    if (event.GetEventObject() == accounts_box_) entry->accounts = value;
    if (event.GetEventObject() == options_box_) entry->options = value;
    if (event.GetEventObject() == info_box_) entry->update_info = value;
  }
  event.Skip();
}

// Walks the visible rows only: a checked existing server is left out while the filter shows new
// ones. The result holds copies, in list order.
std::vector<ShareEntry> ConfigSharingDialog::get_selected_servers() const {
  std::vector<ShareEntry> selected;
  for (size_t index : visible_indices_) {
    if (entries_[index].server_checked.value_or(false)) selected.push_back(entries_[index]);
  }
  return selected;
}

void ConfigSharingDialog::finish(int result) { end_dialog(*this, result); }

// The Cancel button, Escape and closing the window all come here. A player who changed nothing is
// not asked.
void ConfigSharingDialog::on_cancel() {
  if (user_interacted_ &&
      show_message_box(this, "Are you sure you want to cancel? Your selections will be lost.", "Confirm Cancel",
                       kQuestion) != wxYES) {
    return;
  }
  finish(wxID_CANCEL);
}

// ---- export --------------------------------------------------------------------

void ConfigSharingDialog::execute_export() {
  // Runs the export step by step. Each early return leaves the dialog open with its selections, so
  // the player can try again; only a written file ends it with wxID_OK.
  const std::vector<ShareEntry> selected = get_selected_servers();
  if (selected.empty()) {
    show_message_box(this, "No servers selected.", "Export", wxOK | wxICON_INFORMATION);
    return;
  }
  bool with_accounts = false;
  // One server with accounts is enough for the warning, which is asked once for the whole export.
  for (const ShareEntry& e : selected) with_accounts = with_accounts || e.accounts;
  if (with_accounts &&
      show_message_box(this,
                       "User accounts are included in this export. Are you sure you want to proceed?\n\n" +
                           kAccountsWarning + "\n\n" + kPasswordsWarning,
                       "Export Warning", kQuestion) != wxYES) {
    return;
  }
  wxString typed;
  wxString description;
  // Repeats until there is a description or the player cancels. The next round starts from the
  // text as typed: three spaces trim to nothing, bring the message, and are still in the field
  // afterwards.
  for (;;) {
    std::optional<wxString> answer = ask_text_(this, "Enter a description for this export:", "Export Description", typed);
    if (!answer) return;
    typed = *answer;
    description = trim_text(typed);
    if (!description.empty()) break;
    show_message_box(this, "Description cannot be empty.", "Export", wxOK | wxICON_WARNING);
  }
  const auto timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Built before the player is asked for a path, so a document that fails to build never leads to
  // the save dialog. Declared outside the try because the writing and the summary need it too.
  json document;
  try {
    document = sharing::build_export(*store_, selected, to_utf8(description), timestamp);
  } catch (const std::exception& e) {
    show_message_box(this, "Export data validation failed: " + from_utf8(e.what()), "Export Error",
                     wxOK | wxICON_ERROR);
    return;
  }
  std::optional<wxString> path = choose_save_path_(this);
  if (!path) return;
  try {
    sharing::write_export_file(std::filesystem::path(to_utf8(*path)), document);
  } catch (const std::exception& e) {
    show_message_box(this, "Failed to save export file: " + from_utf8(e.what()), "Export Error", wxOK | wxICON_ERROR);
    return;
  }
  // Counts the servers in the document that was written, not the rows that were checked.
  show_message_box(this, from_utf8(sharing::export_summary(document["servers"].size())), "Export Complete",
                   wxOK | wxICON_INFORMATION);
  finish(wxID_OK);
}

// ---- import --------------------------------------------------------------------

ConflictChoice ConfigSharingDialog::ask_conflict(const std::string& username, const std::string& server_name,
                                                 const std::vector<std::string>& fields) {
  AccountConflictDialog dialog(this, from_utf8(username), from_utf8(server_name), fields);
  // The result of the modal run is not needed: without a click on one of the buttons, choice()
  // already answers skip.
  run_modal_(dialog);
  return dialog.choice();
}

void ConfigSharingDialog::execute_import() {
  // Like the export, this returns early with the dialog still open; both questions come before
  // import_profiles() is called, so a No to either imports nothing.
  const std::vector<ShareEntry> selected = get_selected_servers();
  if (selected.empty()) {
    show_message_box(this, "No servers selected.", "Import", wxOK | wxICON_INFORMATION);
    return;
  }
  bool with_accounts = false, with_options = false;
  // Accounts and options are tracked apart because each has its own question: an import with both
  // asks twice, one with neither not at all.
  for (const ShareEntry& e : selected) {
    with_accounts = with_accounts || e.accounts;
    with_options = with_options || e.options;
  }
  if (with_accounts &&
      show_message_box(this,
                       "User accounts are included in this import. Are you sure you want to proceed?\n\n" +
                           kAccountsWarning,
                       "Import Warning", kQuestion) != wxYES) {
    return;
  }
  if (with_options && show_message_box(this, "Option profiles will overwrite your existing settings. Do you want to proceed?",
                                       "Import Warning", kQuestion) != wxYES) {
    return;
  }
  // The callback lets the import ask about a differing account while it runs; the conflict dialog
  // then opens on top of this one.
  const sharing::ImportResult result = sharing::import_profiles(
      *store_, document_, selected,
      [this](const std::string& username, const std::string& server_name, const std::vector<std::string>& fields) {
        return ask_conflict(username, server_name, fields);
      });
  // After a failure the dialog stays open with the selections as they were.
  if (result.error) {
    show_message_box(this, from_utf8(sharing::import_failure_message(result)), "Import Error", wxOK | wxICON_ERROR);
    return;
  }
  // Imported passwords the keyring did not take are said to be at risk.
  std::string summary = sharing::import_summary(result.counts);
  // Read after the import, so that it covers the passwords just brought in. When some are held
  // only in memory, the summary gains a second paragraph and the box a warning icon, but the
  // import still counts as done.
  const config::SecretsStatus secrets = store_->secrets_status();
  if (secrets.kept_in_memory) summary += "\n\n" + config::secrets_not_stored_message(secrets);
  show_message_box(this, from_utf8(summary), "Import Complete",
                   secrets.kept_in_memory ? wxOK | wxICON_WARNING : wxOK | wxICON_INFORMATION);
  finish(wxID_OK);
}

}  // namespace tarvoss::ui
