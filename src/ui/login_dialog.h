#pragma once
// The first window of the program: the saved servers with their accounts as a
// tree, add / edit / delete, the Advanced menu, and the login on the selected
// account. Its result is the credentials record the main window connects with.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "core/common/json.h"
#include "ui/config_sharing.h"
#include "ui/credentials.h"
#include "ui/demo_launch.h"
#include "ui/server_manager.h"

class wxButton;
class wxTreeEvent;
class wxTreeItemId;

namespace tarvoss::config {
class ConfigManager;
}

namespace tarvoss::ui {

// What a tree node stands for: ("server", id, absent) or ("account", server
// id, account id); all absent when nothing is selected.
struct TreeNodeInfo {
  std::optional<std::string> kind;
  std::optional<std::string> server_id;
  std::optional<std::string> account_id;
};

class LoginDialog : public wxDialog {
 public:
  // Menu entries of the Advanced menu.
  enum MenuId {
    kImportProfilesId = wxID_HIGHEST + 101,
    kExportProfilesId,
    kDefaultOptionsProfileId,
    kPlayDemoId,
  };

  // Builds the dialog, fills the tree and sets the first focus. Without a
  // store the dialog opens its own on the default settings folder.
  explicit LoginDialog(wxWindow* parent = nullptr, std::shared_ptr<config::ConfigManager> store = nullptr);
  ~LoginDialog() override;

  // The record of the last login (empty texts and absent values before one).
  Credentials get_credentials() const { return credentials_; }

  // How the editors are shown (show_modal unless a test swaps it).
  void set_modal_runner(ModalRunner runner) { run_modal_ = std::move(runner); }
  // How the file to import is chosen (the file-open dialog unless a test swaps it).
  void set_import_path_chooser(PathChooser chooser) { choose_import_path_ = std::move(chooser); }
  // How the demo is started (start_demo unless a test swaps it).
  void set_demo_starter(DemoStarter starter) { start_demo_ = std::move(starter); }

  // The actions behind the buttons, menu entries and tree activation.
  void add_server();
  void add_account();
  void edit_selected();
  void delete_selected();
  void on_login();
  void activate_selected();
  // The Advanced menu's sharing actions.
  void import_server_profiles();
  void export_server_profiles();
  // "Play the Demo": logs in to this run's demo server with its own
  // throw-away account.
  void play_demo();

  // The tree's selected node as (kind, server id, account id).
  TreeNodeInfo selected_node() const;
  // Selects the node of that server (and account); false when there is none.
  bool select_node(const std::string& server_id, const std::optional<std::string>& account_id = std::nullopt);
  // Texts of the top-level nodes and of the children of a server node, in order.
  std::vector<wxString> server_texts() const;
  std::vector<wxString> account_texts(const std::string& server_id) const;
  bool is_server_expanded(const std::string& server_id) const;

  wxWindow* tree_window() const;
  wxButton* add_server_button() const { return add_server_button_; }
  wxButton* add_account_button() const { return add_account_button_; }
  wxButton* edit_button() const { return edit_button_; }
  wxButton* delete_button() const { return delete_button_; }
  wxButton* advanced_button() const { return advanced_button_; }
  wxButton* login_button() const { return login_button_; }
  wxButton* cancel_button() const { return cancel_button_; }
  const std::shared_ptr<config::ConfigManager>& store() const { return store_; }

  // How many times each button's label was set since the dialog was built
  // (tests check that unchanged labels are not set again).
  int label_changes() const { return label_changes_; }

 private:
  void populate_tree(const std::optional<std::string>& server_id = std::nullopt,
                     const std::optional<std::string>& account_id = std::nullopt);
  void update_button_states();
  void set_label(wxButton* button, const wxString& label);
  wxTreeItemId find_server_node(const std::string& server_id) const;
  wxString server_node_text(const wxTreeItemId& node) const;
  void on_selection_changed(wxTreeEvent& event);
  void on_item_activated(wxTreeEvent& event);
  void on_advanced(wxCommandEvent& event);
  void on_menu(wxCommandEvent& event);
  void focus_tree();
  // Tells the player, once, that identities.json could not be used (and
  // where it was moved) and that passwords are kept in memory only.
  void report_settings_problems();
  void warn_if_secrets_in_memory();
  // Fills the record from the account's stored values; false when it is gone.
  bool fill_credentials(const TreeNodeInfo& info);
  // The export file to import: the one in the working directory when the
  // player wants it, else one chosen in the file-open dialog.
  std::optional<json> get_import_document();

  std::shared_ptr<config::ConfigManager> store_;
  Credentials credentials_;
  ModalRunner run_modal_;
  PathChooser choose_import_path_ = choose_import_path;
  DemoStarter start_demo_ = [](wxString& problem) { return start_demo(problem); };
  bool rebuilding_ = false;
  bool told_load_failure_ = false;
  int label_changes_ = 0;
  wxWindow* tree_ = nullptr;  // the ManagedTreeCtrl (its type stays in the .cpp)
  wxButton* add_server_button_ = nullptr;
  wxButton* add_account_button_ = nullptr;
  wxButton* edit_button_ = nullptr;
  wxButton* delete_button_ = nullptr;
  wxButton* advanced_button_ = nullptr;
  wxButton* login_button_ = nullptr;
  wxButton* cancel_button_ = nullptr;
};

// Shows a login dialog modally; the credentials on a login, nothing when the
// player cancels. `store` holds settings already read; without one the dialog
// reads the settings folder into a store of its own.
std::optional<Credentials> run_login_dialog(wxWindow* parent = nullptr,
                                            std::shared_ptr<config::ConfigManager> store = nullptr);

}  // namespace tarvoss::ui
