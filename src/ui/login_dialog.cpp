/*
 * Shows the saved servers and their accounts as a two-level tree and hands back the credentials of
 * the chosen account or of a demo session. Each row carries a copy of its ids; a handler reads the
 * selected row's ids, lets an editor or the store make the change, then has populate_tree rebuild
 * the rows from the store and choose the new selection. Button labels and enabled states follow
 * that selection. The store is shared with the connection thread, so walks over its records hold
 * its lock. The dialog ends with wxID_OK only after on_login or play_demo has filled credentials_.
 */
#include "ui/login_dialog.h"

#include <filesystem>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/control.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/common/json.h"
#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "core/sharing/export_file.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/enhance_wx/tree_selection.h"
#include "ui/message_box.h"
#include "ui/options_dialog.h"

namespace tarvoss::ui {
namespace {

// populate_tree writes these kinds into the rows, and the handlers compare against them to tell a
// server from an account.
const char* const kServerKind = "server";
const char* const kAccountKind = "account";
// wxTRANSLATE only marks the text for the catalogue. The lookup happens through wxGetTranslation
// when the text is shown, because a constant is initialised before a language is loaded.
const char* const kNewAccountsNote = wxTRANSLATE("By default, a server will accept new created accounts by users.");

// FromUTF8 gives an empty string for bytes that are not valid UTF-8, so a damaged name shows as
// blank.
wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// The cast is unchecked. It holds because the constructor stores a ManagedTreeCtrl in tree_; any
// other window there would be undefined behaviour.
ManagedTreeCtrl* as_tree(wxWindow* window) { return static_cast<ManagedTreeCtrl*>(window); }

// Allocated with new and handed to SetItemData; the tree owns it from then on and frees it with
// its row.
class NodeData : public wxTreeItemData {
 public:
  explicit NodeData(TreeNodeInfo info) : info(std::move(info)) {}
  TreeNodeInfo info;
};

// Returns a copy, so the ids stay usable after populate_tree has deleted the row they came from.
// An invalid item, or one without NodeData such as the hidden root, gives a default TreeNodeInfo.
TreeNodeInfo node_info(const ManagedTreeCtrl& tree, const wxTreeItemId& item) {
  if (!item.IsOk()) return {};
  const auto* data = dynamic_cast<const NodeData*>(tree.GetItemData(item));
  return data ? data->info : TreeNodeInfo{};
}

// The text of a record's field; `fallback` when the record has no such key.
wxString node_text(const json& record, const char* key, const char* fallback) {
  // A stored value is shown as it was typed; only the fallback is translated, so it must be marked
  // with wxTRANSLATE at the call.
  return fields::has(record, key) ? from_utf8(fields::get_string(record, key)) : wxGetTranslation(fallback);
}

// An invalid parent gives an empty list, so the result of a failed find_server_node can be passed
// straight in.
std::vector<wxTreeItemId> children_of(const ManagedTreeCtrl& tree, const wxTreeItemId& parent) {
  std::vector<wxTreeItemId> children;
  if (!parent.IsOk()) return children;
  wxTreeItemIdValue cookie = nullptr;
  for (wxTreeItemId child = tree.GetFirstChild(parent, cookie); child.IsOk();
       child = tree.GetNextChild(parent, cookie)) {
    children.push_back(child);
  }
  return children;
}

// wxGTK's data view scrolls to the last selected row on the next idle; were
// the rows cleared before that idle, it would touch a freed row. Doing the
// pending scroll now, while the row still exists, leaves nothing behind.
void forget_deferred_scroll([[maybe_unused]] ManagedTreeCtrl& tree) {
#ifdef __WXGTK__
  if constexpr (std::is_base_of_v<wxDataViewCtrl, ManagedTreeCtrl>) tree.wxDataViewCtrl::OnInternalIdle();
#endif
}

// The gap goes in front of every button but the first, so three buttons get two gaps of 5. The
// accessible name drops the mnemonic: "Add &Server" is announced as "Add Server".
wxButton* make_button(wxWindow* parent, wxSizer* row, wxWindowID id, const wxString& label) {
  if (!row->IsEmpty()) row->AddSpacer(5);
  auto* button = new wxButton(parent, id, label);
  set_accessible_name(button, wxControl::RemoveMnemonics(label));
  row->Add(button);
  return button;
}

}  // namespace

// Without a store the dialog makes its own. The order in the body matters: the controls must exist
// before populate_tree runs, since that ends by relabelling and enabling the buttons.
LoginDialog::LoginDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store)
    : wxDialog(parent, wxID_ANY, _("Tarvoss Login"), wxDefaultPosition, wxSize(500, 450),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      store_(store ? std::move(store) : std::make_shared<config::ConfigManager>()),
      run_modal_(show_modal) {
  credentials_.username = "";
  credentials_.password = "";
  // The caller receives the store along with the credentials. play_demo replaces the whole struct,
  // this member included.
  credentials_.config_manager = store_;

  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);

  auto* heading = new wxStaticText(panel, wxID_ANY, "Tarvoss 11.", wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL);
  wxFont font = heading->GetFont();
  font.SetPointSize(font.GetPointSize() + 4);
  heading->SetFont(font.Bold());
  column->Add(heading, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);

  // Created just before the tree because a label's mnemonic moves the focus to the next control in
  // tab order.
  column->Add(new wxStaticText(panel, wxID_ANY, _("&Servers and Accounts:")), 0, wxLEFT | wxTOP, 10);
  auto* tree = new ManagedTreeCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxTR_HAS_BUTTONS | wxTR_SINGLE | wxTR_HIDE_ROOT, FocusAfterDelete::PREVIOUS,
                                   _("Servers and accounts"));
  tree->SetName("Servers and accounts");
  tree_ = tree;
  column->Add(tree, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

  auto* add_row = new wxBoxSizer(wxHORIZONTAL);
  add_server_button_ = make_button(panel, add_row, wxID_ANY, _("Add &Server"));
  add_account_button_ = make_button(panel, add_row, wxID_ANY, _("Add Acco&unt"));
  column->Add(add_row, 0, wxLEFT | wxRIGHT | wxTOP, 10);

  auto* edit_row = new wxBoxSizer(wxHORIZONTAL);
  edit_button_ = make_button(panel, edit_row, wxID_ANY, _("&Edit"));
  delete_button_ = make_button(panel, edit_row, wxID_ANY, _("&Delete"));
  advanced_button_ = make_button(panel, edit_row, wxID_ANY, _("Ad&vanced"));
  column->Add(edit_row, 0, wxLEFT | wxRIGHT | wxTOP, 10);

  auto* login_row = new wxBoxSizer(wxHORIZONTAL);
  login_button_ = make_button(panel, login_row, wxID_OK, _("&Login"));
  cancel_button_ = make_button(panel, login_row, wxID_CANCEL, _("&Cancel"));
  column->Add(login_row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  panel->SetSizer(column);
  login_button_->SetDefault();
  SetEscapeId(wxID_CANCEL);

  // On the data view build these two are the only tree events that can be bound; any other throws
  // std::logic_error here.
  tree->Bind(wxEVT_TREE_SEL_CHANGED, &LoginDialog::on_selection_changed, this);
  tree->Bind(wxEVT_TREE_ITEM_ACTIVATED, &LoginDialog::on_item_activated, this);
  add_server_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { add_server(); });
  add_account_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { add_account(); });
  edit_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { edit_selected(); });
  delete_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { delete_selected(); });
  advanced_button_->Bind(wxEVT_BUTTON, &LoginDialog::on_advanced, this);
  // Button events travel up to the dialog. The handler does not skip the event, so wxDialog's own
  // OK handling does not run and the dialog stays open when on_login refuses.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_login(); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end_dialog(*this, wxID_CANCEL); }, wxID_CANCEL);
  // Binds a range of ids. Every command on_menu handles must lie between these two, or its menu
  // entry would do nothing.
  Bind(wxEVT_MENU, &LoginDialog::on_menu, this, kImportProfilesId, kPlayDemoId);

  // An account is remembered per server, so it can only be looked up once the last server is
  // known.
  const std::optional<std::string> last_server = store_->get_last_server_id();
  const std::optional<std::string> last_account =
      last_server ? store_->get_last_account_id(*last_server) : std::nullopt;
  populate_tree(last_server, last_account);

  CentreOnScreen();
  // With no saved server the tree has no row to announce, so the focus starts on the button that
  // adds one.
  if (selected_node().kind) {
    focus_tree();
  } else {
    add_server_button_->SetFocus();
  }
  // Once the dialog is up, so the box comes after it and is read out.
  CallAfter([this] { report_settings_problems(); });
}

// Tells first about a file that could not be read, then about passwords that cannot be stored. The
// flag is set before the box opens, so the load failure is not told twice. The wording depends on
// whether the file could be moved: `aside` holds its new path, or nothing if it stayed in place.
void LoginDialog::report_settings_problems() {
  if (auto failure = store_->identities_load_failure(); failure && !told_load_failure_) {
    told_load_failure_ = true;
    const std::optional<std::filesystem::path> aside = store_->set_aside_unusable_identities();
    wxString text = wxString::Format(_("Your saved servers and accounts could not be read from %s:\n%s"),
                                     from_utf8(failure->file.string()), from_utf8(failure->reason)) +
                    "\n\n";
    text += aside
                ? wxString::Format(_("The file was moved to %s and the list starts empty."), from_utf8(aside->string()))
                : _("The list starts empty; the file is left where it is.");
    show_message_box(this, text, _("Saved Servers Not Read"), wxOK | wxICON_WARNING);
  }
  warn_if_secrets_in_memory();
}

// Called at start and again after each account editor, as the state of the credential store may
// have changed meanwhile. An empty message means there is nothing to warn about.
void LoginDialog::warn_if_secrets_in_memory() {
  const config::SecretsStatus status = store_->secrets_status();
  const std::string text = config::secrets_not_stored_message(status);
  if (text.empty()) return;
  // Once per run: the credential store is shared by every login dialog.
  static std::vector<std::weak_ptr<config::CredentialStore>> told;
  const std::shared_ptr<config::CredentialStore> secrets = store_->credential_store();
  // Weak pointers keep this list from prolonging a store's life, and dropping the expired ones
  // keeps it from growing. One entry silences all later warnings for that store, even if the
  // reason changes.
  std::erase_if(told, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : told) {
    if (weak.lock() == secrets) return;
  }
  told.push_back(secrets);
  show_message_box(this, from_utf8(text), status.locked ? _("Keyring Locked") : _("Passwords Not Stored"),
                   wxOK | wxICON_WARNING);
}

LoginDialog::~LoginDialog() {
  // The tree reports selection changes while it is torn down.
  rebuilding_ = true;
}

wxWindow* LoginDialog::tree_window() const { return tree_; }

// Focus alone can change the selection: if no row is selected, the tree selects its first server,
// and the event from that updates the buttons.
void LoginDialog::focus_tree() { tree_->SetFocus(); }

TreeNodeInfo LoginDialog::selected_node() const {
  const ManagedTreeCtrl& tree = *as_tree(tree_);
  return node_info(tree, tree.GetSelection());
}

// Searches the top level only. Gives an invalid id when no row has this server id, so callers must
// check IsOk or pass the result to something that accepts an invalid item.
wxTreeItemId LoginDialog::find_server_node(const std::string& server_id) const {
  const ManagedTreeCtrl& tree = *as_tree(tree_);
  for (const wxTreeItemId& node : children_of(tree, tree.GetRootItem())) {
    if (node_info(tree, node).server_id == server_id) return node;
  }
  return {};
}

wxString LoginDialog::server_node_text(const wxTreeItemId& node) const {
  return node.IsOk() ? as_tree(tree_)->GetItemText(node) : wxString();
}

// Without an account id the server row itself is selected. If the server or the account is not in
// the tree, returns false and leaves the selection as it was.
bool LoginDialog::select_node(const std::string& server_id, const std::optional<std::string>& account_id) {
  ManagedTreeCtrl& tree = *as_tree(tree_);
  const wxTreeItemId server = find_server_node(server_id);
  if (!server.IsOk()) return false;
  if (!account_id) {
    tree.SelectItem(server);
    return true;
  }
  for (const wxTreeItemId& node : children_of(tree, server)) {
    if (node_info(tree, node).account_id == account_id) {
      // Opens the branch first, so that the account's row is showing when it becomes selected.
      tree.Expand(server);
      tree.SelectItem(node);
      return true;
    }
  }
  return false;
}

std::vector<wxString> LoginDialog::server_texts() const {
  const ManagedTreeCtrl& tree = *as_tree(tree_);
  std::vector<wxString> texts;
  for (const wxTreeItemId& node : children_of(tree, tree.GetRootItem())) texts.push_back(tree.GetItemText(node));
  return texts;
}

// An unknown server gives an empty list, the same as a server without accounts.
std::vector<wxString> LoginDialog::account_texts(const std::string& server_id) const {
  const ManagedTreeCtrl& tree = *as_tree(tree_);
  std::vector<wxString> texts;
  for (const wxTreeItemId& node : children_of(tree, find_server_node(server_id))) {
    texts.push_back(tree.GetItemText(node));
  }
  return texts;
}

bool LoginDialog::is_server_expanded(const std::string& server_id) const {
  return as_tree(tree_)->IsExpanded(find_server_node(server_id));
}

// Rebuilds every row from the store and selects the closest match to what was asked for: the
// account, else the server's first account, else the server. If the server is not there or none
// was named, it takes the first server's first account, or that server if it has none. An empty
// store leaves nothing selected.
void LoginDialog::populate_tree(const std::optional<std::string>& server_id,
                                const std::optional<std::string>& account_id) {
  ManagedTreeCtrl& tree = *as_tree(tree_);
  // While the flag is set, on_selection_changed leaves the buttons alone, so they are not
  // relabelled from a half-built tree. The destructor clears it even if an exception ends the
  // rebuild.
  struct RebuildFlag {
    bool& flag;
    explicit RebuildFlag(bool& f) : flag(f) { flag = true; }
    ~RebuildFlag() { flag = false; }
  };
  {
    RebuildFlag rebuilding(rebuilding_);
    // Open branches are remembered by server id because the item ids become invalid with
    // DeleteAllItems. On the first fill there are no rows, so the set stays empty.
    std::set<std::string> expanded;
    for (const wxTreeItemId& node : children_of(tree, tree.GetRootItem())) {
      const TreeNodeInfo info = node_info(tree, node);
      if (info.server_id && tree.IsExpanded(node)) expanded.insert(*info.server_id);
    }
    // Must come before DeleteAllItems, while the row to scroll to still exists.
    forget_deferred_scroll(tree);
    tree.DeleteAllItems();
    const wxTreeItemId root = tree.AddRoot(wxString());

    wxTreeItemId target;
    {
      // The connection thread may pin a certificate while we walk the records.
      auto guard = store_->lock();
      for (const auto& [sid, server] : store_->get_all_servers().items()) {
        // A record that is not an object is left out of the tree instead of failing the whole
        // rebuild; the same goes for accounts below.
        if (!server.is_object()) continue;
        const wxTreeItemId server_node =
            tree.AppendItem(root, node_text(server, "name", wxTRANSLATE("Unknown Server")));
        tree.SetItemData(server_node, new NodeData({kServerKind, sid, std::nullopt}));
        wxTreeItemId first_account;
        for (const auto& [aid, account] : fields::get_object(server, "accounts").items()) {
          if (!account.is_object()) continue;
          const wxTreeItemId node =
              tree.AppendItem(server_node, node_text(account, "username", wxTRANSLATE("Unknown")));
          tree.SetItemData(node, new NodeData({kAccountKind, sid, aid}));
          if (!first_account.IsOk()) first_account = node;
          // Without an account id this never matches, and the choice falls to the first account
          // below.
          if (server_id == sid && account_id == aid) target = node;
        }
        const bool asked_for = server_id == sid;
        // Done after the accounts are appended, because a branch without children has nothing to
        // open.
        if ((asked_for || expanded.count(sid) > 0) && first_account.IsOk()) tree.Expand(server_node);
        // Example: asked for account "a9" of a server that now holds "a1" and "a2", the loop finds
        // no match, first_account is "a1", and "a1" becomes the target.
        if (asked_for && !target.IsOk()) target = first_account.IsOk() ? first_account : server_node;
      }
    }
    // The store's lock is already released here; this choice reads only the rows just built.
    if (!target.IsOk()) {
      wxTreeItemIdValue cookie = nullptr;
      const wxTreeItemId first_server = tree.GetFirstChild(root, cookie);
      if (first_server.IsOk()) {
        const std::vector<wxTreeItemId> accounts = children_of(tree, first_server);
        if (!accounts.empty()) {
          tree.Expand(first_server);
          target = accounts.front();
        } else {
          target = first_server;
        }
      }
    }
    if (target.IsOk()) tree.SelectItem(target);
  }
  // Needed explicitly, since the selection event from SelectItem was ignored during the rebuild.
  update_button_states();
}

// GetLabel returns the text with its ampersands, so it compares directly with `label`.
// label_changes_ counts real changes only.
void LoginDialog::set_label(wxButton* button, const wxString& label) {
  // A label set again is announced again by the screen reader.
  if (button->GetLabel() == label) return;
  button->SetLabel(label);
  set_accessible_name(button, wxControl::RemoveMnemonics(label));
  ++label_changes_;
}

// Derives labels and enabled states from the selected row alone, so it can be called at any time
// after the buttons and tree exist. Only an account can be logged in to; editing, deleting and
// adding an account need either kind of row.
void LoginDialog::update_button_states() {
  const ManagedTreeCtrl& tree = *as_tree(tree_);
  const wxTreeItemId selected = tree.GetSelection();
  const TreeNodeInfo info = node_info(tree, selected);
  const bool is_server = info.kind == kServerKind;
  const bool is_account = info.kind == kAccountKind;
  if (is_server || is_account) {
    // An account's parent row is its server, so adding from an account row adds a sibling to it.
    const wxTreeItemId server_node = is_server ? selected : tree.GetItemParent(selected);
    // A name is text, not a mnemonic: "R&D" must not steal a key.
    const wxString server_name = wxControl::EscapeMnemonics(server_node_text(server_node));
    set_label(edit_button_, is_server ? _("&Edit Server") : _("&Edit Account"));
    set_label(delete_button_, is_server ? _("&Delete Server") : _("&Delete Account"));
    // A server named "R&D" arrives as "R&&D": the button shows "Add Account to R&D", and
    // set_label's RemoveMnemonics turns the pair back into one ampersand for the screen reader.
    set_label(add_account_button_, wxString::Format(_("Add Acco&unt to %s"), server_name));
  } else {
    set_label(edit_button_, _("&Edit"));
    set_label(delete_button_, _("&Delete"));
    set_label(add_account_button_, _("Add Acco&unt"));
  }
  const bool any = is_server || is_account;
  edit_button_->Enable(any);
  delete_button_->Enable(any);
  add_account_button_->Enable(any);
  login_button_->Enable(is_account);
}

void LoginDialog::on_selection_changed(wxTreeEvent& event) {
  event.Skip();
  // During a rebuild the update is left to the end of populate_tree.
  if (!rebuilding_) update_button_states();
}

void LoginDialog::on_item_activated(wxTreeEvent& event) {
  ManagedTreeCtrl& tree = *as_tree(tree_);
  const wxTreeItemId item = event.GetItem();
  if (!item.IsOk()) return;
  // activate_selected works on the selection, so an activated row that is not selected yet must be
  // selected first.
  if (tree.GetSelection() != item) tree.SelectItem(item);
  activate_selected();
}

// Logs in on an account row; on a server row it opens or closes the branch.
void LoginDialog::activate_selected() {
  ManagedTreeCtrl& tree = *as_tree(tree_);
  const wxTreeItemId item = tree.GetSelection();
  if (!item.IsOk()) return;
  if (node_info(tree, item).kind == kAccountKind) {
    on_login();
  } else if (tree.IsExpanded(item)) {
    tree.Collapse(item);
  } else {
    tree.Expand(item);
  }
}

// The inner block destroys the editor before the follow-up question appears; `added` carries the
// new id out. populate_tree has selected the new server by then, which is how add_account knows
// where to add.
void LoginDialog::add_server() {
  std::optional<std::string> added;
  {
    ServerEditorDialog editor(this, store_, std::nullopt);
    if (run_modal_(editor) == wxID_OK && editor.get_server_id()) {
      added = editor.get_server_id();
      populate_tree(added);
    }
  }
  if (added && show_message_box(this,
                                _("Server added. Would you like to add an account for it now?") + "\n" +
                                    wxGetTranslation(kNewAccountsNote),
                                _("Add Account?"), wxYES_NO | wxICON_QUESTION) == wxYES) {
    add_account();
    // add_account sets the focus itself or may have ended the dialog, so nothing more is done
    // here.
    return;
  }
  focus_tree();
}

// Works from a server row or an account row, since both carry a server id. The new account is
// selected by populate_tree, so a Yes to the question lets on_login use it directly.
void LoginDialog::add_account() {
  const TreeNodeInfo info = selected_node();
  if (!info.server_id) {
    show_message_box(this, _("Please select a server first."), _("No Server Selected"), wxOK | wxICON_WARNING);
    return;
  }
  std::optional<std::string> added;
  {
    AccountEditorDialog editor(this, store_, *info.server_id, std::nullopt,
                               server_node_text(find_server_node(*info.server_id)));
    const int result = run_modal_(editor);
    // Checked whatever the editor returned; the result was taken beforehand, so the warning does
    // not affect it.
    warn_if_secrets_in_memory();
    if (result == wxID_OK && editor.get_account_id()) {
      added = editor.get_account_id();
      populate_tree(info.server_id, added);
    }
  }
  if (added && show_message_box(this,
                                _("Account added. Would you like to log in with this account now?") + "\n" +
                                    wxGetTranslation(kNewAccountsNote),
                                _("Log In Now?"), wxYES_NO | wxICON_QUESTION) == wxYES) {
    on_login();
    // on_login may have ended the dialog, so the focus is not moved to the tree.
    return;
  }
  focus_tree();
}

// `info` is a copy, so its ids can still name the row to select after the rebuild has deleted the
// old one. Cancelling leaves the tree untouched.
void LoginDialog::edit_selected() {
  const TreeNodeInfo info = selected_node();
  if (info.kind == kServerKind && info.server_id) {
    ServerEditorDialog editor(this, store_, info.server_id);
    if (run_modal_(editor) == wxID_OK) populate_tree(info.server_id);
  } else if (info.kind == kAccountKind && info.server_id && info.account_id) {
    AccountEditorDialog editor(this, store_, *info.server_id, info.account_id,
                               server_node_text(find_server_node(*info.server_id)));
    const int result = run_modal_(editor);
    warn_if_secrets_in_memory();
    if (result == wxID_OK) populate_tree(info.server_id, info.account_id);
  }
  focus_tree();
}

void LoginDialog::delete_selected() {
  const ManagedTreeCtrl& tree = *as_tree(tree_);
  const wxTreeItemId selected = tree.GetSelection();
  const TreeNodeInfo info = node_info(tree, selected);
  // No is the default answer, so pressing Enter straight away deletes nothing.
  const long style = wxYES_NO | wxNO_DEFAULT | wxICON_WARNING;
  if (info.kind == kServerKind && info.server_id) {
    const wxString question =
        wxString::Format(_("Delete server '%s' and all its accounts?"), tree.GetItemText(selected));
    if (show_message_box(this, question, _("Confirm Delete"), style) == wxYES) {
      store_->delete_server(*info.server_id);
      report_save_failure(this, *store_,
                          _("The server is gone from this list until Tarvoss closes, but the file still holds it and "
                            "the keyring keeps its accounts' passwords: it comes back at the next start. Make room "
                            "on the disk or fix the folder's permissions, then delete it again."));
      // The rebuild happens whether or not the change could be saved, since the list shows the
      // records in memory. With no id given, the selection goes to the first server.
      populate_tree();
    }
  } else if (info.kind == kAccountKind && info.server_id && info.account_id) {
    const wxString question = wxString::Format(_("Delete account '%s' from %s?"), tree.GetItemText(selected),
                                               server_node_text(tree.GetItemParent(selected)));
    if (show_message_box(this, question, _("Confirm Delete"), style) == wxYES) {
      store_->delete_account(*info.server_id, *info.account_id);
      report_save_failure(this, *store_,
                          _("The account is gone from this list until Tarvoss closes, but the file still holds it "
                            "and the keyring keeps its password: it comes back at the next start. Make room on the "
                            "disk or fix the folder's permissions, then delete it again."));
      // Stays with the same server: its first remaining account is selected, or the server row if
      // that was the last one.
      populate_tree(info.server_id);
    }
  }
  focus_tree();
}

void LoginDialog::on_advanced(wxCommandEvent&) {
  wxMenu menu;
  // First, where a newcomer with nothing saved yet finds it at once.
  menu.Append(kPlayDemoId, _("Play the &Demo"));
  menu.Append(kImportProfilesId, _("&Import Server Profiles"));
  menu.Append(kExportProfilesId, _("E&xport Server Profiles"));
  menu.Append(kDefaultOptionsProfileId, _("Default &Options Profile"));
  // Under the button: the same place whether it was clicked or pressed with
  // the keyboard, when the pointer may be anywhere. Menu events go up to us.
  advanced_button_->PopupMenu(&menu, 0, advanced_button_->GetSize().y);
}

void LoginDialog::on_menu(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kImportProfilesId:
      import_server_profiles();
      break;
    case kExportProfilesId:
      export_server_profiles();
      break;
    case kPlayDemoId:
      play_demo();
      break;
    case kDefaultOptionsProfileId: {
      // No server is chosen here: the dialog edits the default profile only.
      ClientOptionsDialog dialog(this, store_, std::nullopt, json::object(), nullptr);
      run_modal_(dialog);
      break;
    }
    // The bound range may contain ids that are not handled here; those are passed on.
    default:
      event.Skip();
  }
}

// Offers an export file from the current directory first; declining it leads to the file chooser.
// There, an invalid file or a No asks for another file, so the loop ends only with a confirmed
// document or, when the chooser is cancelled, with nothing.
std::optional<json> LoginDialog::get_import_document() {
  const long question = wxYES_NO | wxICON_QUESTION;
  auto about = [](const json& document) {
    return wxString::Format(_("Description: %s\nDate: %s"), from_utf8(sharing::export_description(document)),
                            from_utf8(sharing::format_export_timestamp(sharing::export_timestamp(document))));
  };
  const std::filesystem::path found = std::filesystem::current_path() / sharing::kExportFileName;
  if (std::optional<json> document = sharing::try_load_export_file(found)) {
    const wxString text = _("Found export file in current directory.") + "\n\n" + about(*document) + "\n\n" +
                          _("Would you like to load this file?");
    if (show_message_box(this, text, _("Import Server Profiles"), question) == wxYES) return document;
  }
  for (;;) {
    const std::optional<wxString> path = choose_import_path_(this);
    if (!path) return std::nullopt;
    std::optional<json> document = sharing::try_load_export_file(std::filesystem::path(std::string(path->utf8_str())));
    if (!document) {
      show_message_box(this, _("The selected file is not a valid export file."), _("Invalid File"),
                       wxOK | wxICON_ERROR);
      continue;
    }
    const wxString text = about(*document) + "\n\n" + _("Would you like to import this file?");
    if (show_message_box(this, text, _("Confirm Import File"), question) == wxYES) return document;
  }
}

void LoginDialog::import_server_profiles() {
  std::optional<json> document = get_import_document();
  if (!document) return;
  ConfigSharingDialog sharing(this, store_, ConfigSharingDialog::MODE_IMPORT, std::move(*document));
  // The sharing dialog already knows after construction whether the document has anything to
  // offer, so an empty choice is reported without showing it.
  if (sharing.no_data()) {
    show_message_box(this,
                     _("There is no data to import. All servers in this file either already exist with no changes, "
                       "or the file contains no servers."),
                     _("Nothing to Import"), wxOK | wxICON_INFORMATION);
    return;
  }
  if (run_modal_(sharing) == wxID_OK) populate_tree();
}

void LoginDialog::export_server_profiles() {
  if (store_->get_all_servers().empty()) {
    show_message_box(this, _("No servers to export."), _("Export"), wxOK | wxICON_INFORMATION);
    return;
  }
  ConfigSharingDialog sharing(this, store_, ConfigSharingDialog::MODE_EXPORT);
  run_modal_(sharing);
}

// On failure start_demo_ puts the reason into `problem` and this dialog stays open. On success it
// ends with wxID_OK like a login, but does not touch the remembered last account.
void LoginDialog::play_demo() {
  wxString problem;
  std::optional<Credentials> demo = start_demo_(problem);
  if (!demo) {
    show_message_box(this, _("The demo could not be started.") + "\n" + problem, _("Play the Demo"), wxOK | wxICON_ERROR);
    return;
  }
  credentials_ = std::move(*demo);
  end_dialog(*this, wxID_OK);
}

// Logs in with the selected account. Each check that fails returns with the dialog still open; the
// account is remembered as the last one only after its credentials have been read.
void LoginDialog::on_login() {
  const TreeNodeInfo info = selected_node();
  if (info.kind != kAccountKind || !info.server_id || !info.account_id) {
    show_message_box(this, _("Please select an account."), _("Error"), wxOK | wxICON_ERROR);
    focus_tree();
    return;
  }
  // A password the keyring could not read at start is asked for again; the
  // login never goes out without it.
  if (std::optional<config::UnreadSecrets> why = store_->read_unknown_secrets(*info.server_id, *info.account_id);
      why && store_->is_secret_unknown(*info.server_id, *info.account_id, config::kPasswordKind)) {
    // Reached only if the password itself is still unknown. If reading failed for something else
    // but the password is known, the login goes on.
    show_message_box(this, from_utf8(config::password_not_read_message(*why)), _("Password Not Available"),
                     wxOK | wxICON_WARNING);
    focus_tree();
    return;
  }
  // Fails when the record is no longer in the store although its row is still in the tree.
  if (!fill_credentials(info)) {
    show_message_box(this, _("Account not found."), _("Error"), wxOK | wxICON_ERROR);
    return;
  }
  store_->set_last_account(*info.server_id, *info.account_id);
  // A failed save does not stop the login; it only affects which row the next start selects.
  report_save_failure(this, *store_,
                      _("The login goes ahead, but the file still names the server and account you used before, "
                        "so the next start selects those."));
  end_dialog(*this, wxID_OK);
}

// Both ids in `info` must be set, as they are dereferenced unchecked; on_login tests them first.
// Returns false with credentials_ unchanged when the account does not exist.
bool LoginDialog::fill_credentials(const TreeNodeInfo& info) {
  // Held only while reading: the connection thread may use the store too.
  auto guard = store_->lock();
  // Points into the store's records, so the fields are copied out before the guard is released.
  const json* account = store_->get_account_by_id(*info.server_id, *info.account_id);
  if (!account) return false;
  credentials_.server_id = info.server_id;
  credentials_.account_id = info.account_id;
  credentials_.username = fields::get_string(*account, "username");
  credentials_.password = fields::get_string(*account, "password");
  credentials_.refresh_token = fields::get_string(*account, "refresh_token");
  credentials_.refresh_expires_at = fields::get_optional_number(*account, "refresh_expires_at");
  credentials_.server_url = store_->get_server_url(*info.server_id);
  return true;
}

// Blocks until the dialog closes. The credentials are returned by value because the dialog is
// destroyed on return; any result other than wxID_OK gives nothing.
std::optional<Credentials> run_login_dialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store) {
  LoginDialog dialog(parent, std::move(store));
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.get_credentials();
}

}  // namespace tarvoss::ui
