#pragma once
// The sharing dialog: in export mode the player picks saved servers and what
// to carry with each (accounts, option profile) and writes them to an export
// file; in import mode the player picks servers of a loaded export file and
// they are added to the store or merged into the matching stored servers.
// Also the question asked when an import would change a stored account.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "core/common/json.h"
#include "core/sharing/profile_import.h"
#include "ui/enhance_wx/audio_events.h"
#include "ui/server_manager.h"

class wxButton;
class wxCheckBox;
class wxCheckListBox;
class wxPanel;
class wxRadioBox;
class wxStaticText;
class wxTextCtrl;

namespace tarvoss::config {
class ConfigManager;
}

namespace tarvoss::ui {

// Asks for a file: the chosen path, or nothing when the player cancels.
using PathChooser = std::function<std::optional<wxString>(wxWindow* parent)>;
// Asks for a line of text (prompt, caption, value shown at first).
using TextAsker = std::function<std::optional<wxString>(wxWindow* parent, const wxString& prompt,
                                                        const wxString& caption, const wxString& value)>;

// The native dialogs: "Save Export File" (asks before overwriting) and
// "Select Export File to Import", both starting in the working directory.
std::optional<wxString> choose_export_save_path(wxWindow* parent);
std::optional<wxString> choose_import_path(wxWindow* parent);
// The folder both start in: the working directory, whatever its script
// (empty when it is gone).
wxString file_dialog_folder();
std::optional<wxString> ask_text(wxWindow* parent, const wxString& prompt, const wxString& caption,
                                 const wxString& value);

class AccountConflictDialog : public wxDialog {
 public:
  static constexpr const char* RESULT_UPDATE = "update";
  static constexpr const char* RESULT_SKIP = "skip";
  static constexpr const char* RESULT_UPDATE_ALL = "update_all";
  static constexpr const char* RESULT_SKIP_ALL = "skip_all";

  AccountConflictDialog(wxWindow* parent, const wxString& username, const wxString& server_name,
                        const std::vector<std::string>& changed_fields);
  // "skip" unless one of the buttons was pressed.
  const std::string& get_result() const { return result_; }
  sharing::ConflictChoice choice() const;
  // The four buttons in order: update, skip, update all, skip all.
  const std::vector<wxButton*>& buttons() const { return buttons_; }
  wxStaticText* message() const { return message_; }
  // The question as written, before it was wrapped to the dialog's width.
  const wxString& text() const { return text_; }

 private:
  std::string result_ = RESULT_SKIP;
  wxString text_;
  std::vector<wxButton*> buttons_;
  wxStaticText* message_ = nullptr;
};

class ConfigSharingDialog : public wxDialog, public SoundBindingsMixin {
 public:
  static constexpr const char* MODE_EXPORT = "export";
  static constexpr const char* MODE_IMPORT = "import";
  static constexpr const char* TYPE_ACCOUNTS = "user_accounts";
  static constexpr const char* TYPE_OPTIONS = "option_profiles";
  static constexpr const char* TYPE_SERVER_INFO = "server_info_updates";

  // `document` is the loaded export file (import mode only).
  ConfigSharingDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store, const std::string& mode,
                      std::optional<json> document = std::nullopt);

  // Import mode: the file brings nothing to list.
  bool no_data() const { return no_data_; }
  bool is_import() const { return import_; }

  // How the inner dialogs are shown; tests swap them.
  void set_modal_runner(ModalRunner runner) { run_modal_ = std::move(runner); }
  void set_save_path_chooser(PathChooser chooser) { choose_save_path_ = std::move(chooser); }
  void set_text_asker(TextAsker asker) { ask_text_ = std::move(asker); }

  // The actions behind the buttons.
  void execute_export();
  void execute_import();
  void on_cancel();

  const std::vector<sharing::ShareEntry>& entries() const { return entries_; }
  const std::vector<size_t>& visible_indices() const { return visible_indices_; }
  bool user_interacted() const { return user_interacted_; }
  // Entries checked among the rows now shown, in row order.
  std::vector<sharing::ShareEntry> get_selected_servers() const;

  wxRadioBox* filter() const { return filter_; }
  wxCheckListBox* types_list() const { return types_; }
  wxCheckListBox* servers_list() const { return servers_; }
  wxTextCtrl* empty_text() const { return empty_text_; }
  wxPanel* server_panel() const { return server_panel_; }
  wxTextCtrl* panel_message() const { return message_; }
  wxCheckBox* accounts_box() const { return accounts_box_; }
  wxCheckBox* options_box() const { return options_box_; }
  wxTextCtrl* info_text() const { return info_text_; }
  wxCheckBox* info_box() const { return info_box_; }
  wxButton* start_button() const { return start_button_; }
  wxButton* cancel_button() const { return cancel_button_; }

 private:
  void build_controls();
  void populate_types();
  void populate_servers_list();
  void refresh_server_panel();
  void show_panel_message(const wxString& message);
  bool type_visible(const char* type) const;
  sharing::ShareEntry* selected_entry();
  void set_box_label(wxCheckBox* box, const wxString& label);
  void on_type_checked(wxCommandEvent& event);
  void on_server_checked(wxCommandEvent& event);
  void on_server_selected(wxCommandEvent& event);
  void on_part_toggled(wxCommandEvent& event);
  sharing::ConflictChoice ask_conflict(const std::string& username, const std::string& server_name,
                                       const std::vector<std::string>& fields);
  void finish(int result);

  std::shared_ptr<config::ConfigManager> store_;
  bool import_ = false;
  json document_;
  std::vector<sharing::ShareEntry> entries_;
  std::vector<size_t> visible_indices_;
  std::vector<std::string> type_keys_;
  bool user_interacted_ = false;
  bool no_data_ = false;

  ModalRunner run_modal_;
  PathChooser choose_save_path_;
  TextAsker ask_text_;

  wxPanel* panel_ = nullptr;
  wxRadioBox* filter_ = nullptr;
  wxCheckListBox* types_ = nullptr;
  wxCheckListBox* servers_ = nullptr;
  wxTextCtrl* empty_text_ = nullptr;
  wxPanel* server_panel_ = nullptr;
  wxTextCtrl* message_ = nullptr;
  wxCheckBox* accounts_box_ = nullptr;
  wxCheckBox* options_box_ = nullptr;
  wxTextCtrl* info_text_ = nullptr;
  wxCheckBox* info_box_ = nullptr;
  wxButton* start_button_ = nullptr;
  wxButton* cancel_button_ = nullptr;
};

}  // namespace tarvoss::ui
