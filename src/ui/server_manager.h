#pragma once
// The small editors the login dialog opens: a server (name, host, port,
// notes), an account on one server (username, password, e-mail, notes), and
// the certificate pinned for a server. The editors validate their fields in
// display order, report the first problem with the focus on its field, and
// write to the store only when the player saves. Escape closes each of them.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <wx/dialog.h>

class wxButton;
class wxTextCtrl;

namespace tarvoss::config {
class ConfigManager;
struct SaveFailure;
}

namespace tarvoss::ui {

// Ends a dialog with `result`: EndModal when it runs modally, otherwise the
// result is recorded and the dialog hidden (tests show dialogs modeless).
void end_dialog(wxDialog& dialog, int result);

// Shows a dialog modally and gives its result. Windows that open dialogs
// take one of these so tests can drive the inner dialog with a deadline.
using ModalRunner = std::function<int(wxDialog&)>;
int show_modal(wxDialog& dialog);

// What an editor keeps when its save fails: the dialog stays open.
extern const char* const kEditorKeptText;

// The "Save Failed" box's text: the file, why, and what was kept (`kept`).
wxString save_failure_message(const config::SaveFailure& failure, const wxString& kept);

// When the store's last save failed, tells the player which file could not be
// written, why and what was kept (by default: the editor stays open, so
// nothing typed is lost) and answers true.
bool report_save_failure(wxWindow* parent, const config::ConfigManager& store,
                         const wxString& kept = kEditorKeptText);
bool report_save_failure(wxWindow* parent, const std::optional<config::SaveFailure>& failure,
                         const wxString& kept = kEditorKeptText);

// Text with white space (in the Unicode sense) removed at both ends.
wxString trim_text(const wxString& text);

// Reads a port typed by the player: decimal ASCII digits with an optional
// sign, white space around it allowed. Absent when it is no whole number;
// values beyond the int range are clamped so they still fail the range check.
std::optional<long long> parse_port(const wxString& text);

// Whether `address` (already trimmed and lower-cased) is empty or looks like
// local@domain with the characters mail addresses use.
bool is_valid_email(const wxString& address);

class ServerEditorDialog : public wxDialog {
 public:
  // Adds a server when `server_id` is absent, otherwise edits that server.
  ServerEditorDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store,
                     std::optional<std::string> server_id);

  // The edited server, or the new one after a successful save.
  const std::optional<std::string>& get_server_id() const { return server_id_; }

  wxTextCtrl* name_field() const { return name_; }
  wxTextCtrl* host_field() const { return host_; }
  wxTextCtrl* port_field() const { return port_; }
  wxTextCtrl* notes_field() const { return notes_; }
  wxButton* options_button() const { return options_button_; }
  wxButton* certificate_button() const { return certificate_button_; }

  // How the certificate dialog is shown (show_modal unless a test swaps it).
  void set_modal_runner(ModalRunner runner) { run_modal_ = std::move(runner); }

 private:
  void on_save(wxCommandEvent& event);
  void on_options_profile(wxCommandEvent& event);
  void on_trusted_certificate(wxCommandEvent& event);

  std::shared_ptr<config::ConfigManager> store_;
  std::optional<std::string> server_id_;
  ModalRunner run_modal_;
  wxButton* options_button_ = nullptr;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* host_ = nullptr;
  wxTextCtrl* port_ = nullptr;
  wxButton* certificate_button_ = nullptr;
  wxTextCtrl* notes_ = nullptr;
};

class AccountEditorDialog : public wxDialog {
 public:
  // Adds an account on `server_id` when `account_id` is absent, otherwise
  // edits that account. `server_name` (when not empty) goes into the title.
  AccountEditorDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store, std::string server_id,
                      std::optional<std::string> account_id, const wxString& server_name = {});

  // The edited account, or the new one after a successful save.
  const std::optional<std::string>& get_account_id() const { return account_id_; }

  wxTextCtrl* username_field() const { return username_; }
  wxTextCtrl* password_field() const { return masked_password_; }  // masked
  wxTextCtrl* plain_password_field() const { return plain_password_; }
  wxTextCtrl* email_field() const { return email_; }
  wxTextCtrl* notes_field() const { return notes_; }
  wxButton* show_password_button() const { return show_button_; }
  // The password field the player sees now.
  wxTextCtrl* shown_password_field() const;
  bool is_password_shown() const;

 private:
  void on_show_password(wxCommandEvent& event);
  void on_save(wxCommandEvent& event);

  std::shared_ptr<config::ConfigManager> store_;
  std::string server_id_;
  std::optional<std::string> account_id_;
  wxTextCtrl* username_ = nullptr;
  wxTextCtrl* masked_password_ = nullptr;
  wxTextCtrl* plain_password_ = nullptr;
  wxButton* show_button_ = nullptr;
  wxTextCtrl* email_ = nullptr;
  wxTextCtrl* notes_ = nullptr;
};

// Shows the certificate pinned for a server and lets the player forget it.
// Always ends with wxID_OK.
class TrustedCertificateDialog : public wxDialog {
 public:
  TrustedCertificateDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store,
                           std::optional<std::string> server_id);

  wxTextCtrl* details_field() const { return details_; }
  wxButton* forget_button() const { return forget_button_; }

 private:
  void refresh();
  void on_forget(wxCommandEvent& event);

  std::shared_ptr<config::ConfigManager> store_;
  std::optional<std::string> server_id_;
  wxTextCtrl* details_ = nullptr;
  wxButton* forget_button_ = nullptr;
};

}  // namespace tarvoss::ui
