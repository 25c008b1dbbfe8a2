/*
 * Builds three small modal dialogs that edit a server, edit an account and show or forget a
 * server's pinned certificate, plus the text, port, e-mail and save-error helpers they share. Each
 * editor copies stored values into its controls, and its save handler trims and checks them before
 * anything reaches the shared config store. The store reports a failed write through its last save
 * failure, so that is read straight after each change, and a failure keeps the dialog open. An
 * absent id means a new entry; the first save fills it in, so later saves update. The server
 * editor opens the options and certificate dialogs through a replaceable runner.
 */
#include "ui/server_manager.h"

#include <algorithm>
#include <cctype>

#include <climits>
#include <utility>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/common/json.h"
#include "core/common/packet_fields.h"
#include "core/common/text.h"
#include "core/config/config_manager.h"
#include "core/config/host_field.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/message_box.h"
#include "ui/options_dialog.h"

namespace tarvoss::ui {
namespace {

// A long, because it is printed with %ld, which must match the argument's type.
constexpr long kDefaultPort = 8000;
// Both bounds are inclusive and have the type parse_port returns, so a negative or very large
// reading compares without a narrowing conversion.
constexpr long long kLowestPort = 1000;
constexpr long long kHighestPort = 65535;
// Decoded explicitly from UTF-8, so the dash does not depend on the narrow encoding of the current
// locale.
const wxString kTitleSeparator = wxString::FromUTF8(" \u2014 ");

// Store strings are UTF-8 and control texts are wxString; to_utf8 and from_utf8 are the crossing
// points for field values.
std::string to_utf8(const wxString& text) { return std::string(text.utf8_str()); }
// The length is passed along, so the text does not end at an embedded null. Bytes that are not
// valid UTF-8 give an empty wxString.
wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

bool is_white_space(wxUniChar c) { return is_unicode_space(c.GetValue()); }

// Upper case is refused, so the caller has to lower-case the address first. A plus sign counts
// only before the @: "a+b@c" passes and "a@b+c" does not.
bool is_email_char(wxUniChar c, bool local_part) {
  const auto code = c.GetValue();
  if ((code >= 'a' && code <= 'z') || (code >= '0' && code <= '9')) return true;
  return code == '_' || code == '.' || code == '-' || (local_part && code == '+');
}

// The focus moves after the box has closed, since closing it would otherwise hand the focus back
// elsewhere. It returns void so that a save handler can report and leave in one return statement.
void show_validation_error(wxWindow* parent, const wxString& message, wxWindow* field) {
  show_message_box(parent, message, _("Validation Error"), wxOK | wxICON_ERROR);
  field->SetFocus();
}

}  // namespace

// wxTRANSLATE only marks the text for the catalog. This constant is set up before use_translations
// can have run, so the lookup waits until save_failure_message builds the box.
const char* const kEditorKeptText =
    wxTRANSLATE("What you entered is still here. Make room on the disk or fix the folder's permissions, then save again.");

// `kept` may be a marked source text or one already translated with _(): a lookup that finds no
// entry gives its argument back unchanged.
wxString save_failure_message(const config::SaveFailure& failure, const wxString& kept) {
  return wxString::Format(_("Could not save %s:\n%s"), from_utf8(failure.file.string()), from_utf8(failure.reason)) +
         "\n\n" + wxGetTranslation(kept);
}

// Reads the failure of the store's most recent save, so call it directly after the change it
// should report on, before another save can replace the result.
bool report_save_failure(wxWindow* parent, const config::ConfigManager& store, const wxString& kept) {
  return report_save_failure(parent, store.last_save_failure(), kept);
}

// The answer tells an editor whether to stay open: true after showing the box, false with nothing
// shown when there was no failure.
bool report_save_failure(wxWindow* parent, const std::optional<config::SaveFailure>& failure, const wxString& kept) {
  if (!failure) return false;
  show_message_box(parent, save_failure_message(*failure, kept), _("Save Failed"), wxOK | wxICON_ERROR);
  return true;
}

namespace {

// A label created right before its field, so the mnemonic reaches the field.
wxStaticText* add_label(wxWindow* panel, wxSizer* column, const wxString& text) {
  auto* label = new wxStaticText(panel, wxID_ANY, text);
  column->Add(label, 0, wxLEFT | wxTOP, 10);
  return label;
}

// A height of -1 leaves the control its default height; the notes fields pass a pixel height and
// the multi-line style. The accessible name is separate from the label so that it carries no
// mnemonic ampersand.
wxTextCtrl* add_text_field(wxWindow* panel, wxSizer* column, const wxString& label, const wxString& name,
                           const wxString& value, long style = 0, int height = -1) {
  add_label(panel, column, label);
  auto* field = new wxTextCtrl(panel, wxID_ANY, value, wxDefaultPosition, wxSize(-1, height), style);
  set_accessible_name(field, name);
  column->Add(field, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  return field;
}

wxButton* add_button(wxWindow* parent, wxSizer* row, wxWindowID id, const wxString& label, const wxString& name) {
  auto* button = new wxButton(parent, id, label);
  set_accessible_name(button, name);
  row->Add(button);
  return button;
}

// The centred Save / Cancel row of both editors; Save is the default button.
void add_save_cancel_row(wxWindow* panel, wxSizer* column) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // Enter in a one-line field saves, as in any form; the notes fields keep
  // Enter for their line breaks.
  add_button(panel, row, wxID_OK, _("&Save"), _("Save"))->SetDefault();
  row->AddSpacer(5);
  add_button(panel, row, wxID_CANCEL, _("&Cancel"), _("Cancel"));
  column->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
}

// "Edit Server" with the subject "Home" gives "Edit Server — Home"; with an empty subject the
// separator is left out too.
wxString editor_title(const wxString& base, const wxString& subject) {
  return subject.empty() ? base : base + kTitleSeparator + subject;
}

// The port as stored: a whole number, or text holding one in files that
// predate the check; a missing or odd value shows the default.
wxString port_text(const json& server) {
  // The cast makes the argument match %lld whatever integer type the field reader returns.
  if (auto port = fields::get_optional_int(server, "port")) return wxString::Format("%lld", static_cast<long long>(*port));
  // Stored text is shown as it stands, even if it is no number: "abc" appears as "abc", and
  // on_save refuses it until the player corrects it.
  if (auto port = fields::get_optional_string(server, "port")) return from_utf8(*port);
  return wxString::Format("%ld", kDefaultPort);
}

// A fingerprint a connection can match: 64 hexadecimal digits, any case.
bool usable_fingerprint(const std::string& fingerprint) {
  // The length is counted in bytes, so a fingerprint written with colons between its byte pairs
  // (95 characters) does not qualify. The lambda takes unsigned char because isxdigit is undefined
  // for negative values.
  return fingerprint.size() == 64 &&
         std::all_of(fingerprint.begin(), fingerprint.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Tells three cases apart: no server id yet, a server without an entry, and an entry whose
// non-empty fields are listed one per line.
wxString describe_certificate(const std::optional<std::string>& server_id, const std::optional<json>& entry) {
  if (!server_id) return _("No server saved yet.");
  // Any stored entry pins the server, even one that cannot match (the
  // connection refuses every certificate then): it is shown, and can be
  // forgotten.
  if (!entry) return _("No trusted certificate stored.");
  const std::string host = fields::get_string(*entry, "host");
  const std::string common_name = fields::get_string(*entry, "common_name");
  const std::string fingerprint = fields::get_string(*entry, "fingerprint");
  const std::string pem = fields::get_string(*entry, "pem");
  wxArrayString lines;
  // The warning goes first and does not end the listing: whatever else the entry holds still
  // follows, including the fingerprint that failed the test.
  if (!usable_fingerprint(fingerprint)) {
    lines.Add(
        _("The stored trusted certificate has no usable fingerprint, so every connection to this server is "
          "refused. Forget it to be asked about the server's certificate again."));
  }
  if (!host.empty()) lines.Add(wxString::Format(_("Host: %s"), from_utf8(host)));
  if (!common_name.empty()) lines.Add(wxString::Format(_("Common Name: %s"), from_utf8(common_name)));
  if (!fingerprint.empty()) lines.Add(wxString::Format(_("Fingerprint: %s"), from_utf8(fingerprint)));
  if (!pem.empty()) {
    // An empty item becomes a blank line that sets the PEM block apart from the short fields.
    lines.Add(wxString());
    lines.Add(_("PEM Certificate:"));
    lines.Add(from_utf8(pem));
  }
  // The null escape character turns wxJoin's escaping off. With the default one, each line break
  // inside the PEM text would get a backslash in front, because the line break is also the
  // separator.
  return wxJoin(lines, '\n', '\0');
}

// The dialog sees every key before its controls: Escape ends it with
// `result` wherever the focus is (a multi-line field would keep it otherwise).
void end_on_escape(wxDialog& dialog, int result) {
  // Capturing the dialog by reference works because the handler is bound to that same dialog and
  // goes away with it. The result is copied, as the parameter is gone by the time a key arrives.
  dialog.Bind(wxEVT_CHAR_HOOK, [&dialog, result](wxKeyEvent& event) {
    // Escape together with a modifier is left to the system and the controls.
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
      end_dialog(dialog, result);
      return;
    }
    // Without Skip the hook would swallow the key, and nothing could be typed in the dialog.
    event.Skip();
  });
}

}  // namespace

void end_dialog(wxDialog& dialog, int result) {
  // EndModal is valid only inside a running modal loop, hence the test. In the other case the
  // return code is set before hiding, so it is already there once the dialog disappears.
  if (dialog.IsModal()) {
    dialog.EndModal(result);
  } else {
    dialog.SetReturnCode(result);
    dialog.Hide();
  }
}

// A plain function with the ModalRunner signature, so the server editor can start with it as its
// runner.
int show_modal(wxDialog& dialog) { return dialog.ShowModal(); }

wxString trim_text(const wxString& text) {
  // Two iterators close in from both ends, and white space inside the text stays. For text that is
  // all white space the first loop reaches the end, the second has nothing to do, and the result
  // is empty.
  auto begin = text.begin();
  auto end = text.end();
  while (begin != end && is_white_space(*begin)) ++begin;
  while (end != begin && is_white_space(*std::prev(end))) --end;
  return wxString(begin, end);
}

// Tells "not a number" (absent) from "a number out of range" (a value), so the caller can give
// each its own message. " +8000 " reads as 8000, "-5" as -5, and "80a" or "+ 80" as absent.
std::optional<long long> parse_port(const wxString& text) {
  const wxString trimmed = trim_text(text);
  auto it = trimmed.begin();
  bool negative = false;
  if (it != trimmed.end() && (*it == '+' || *it == '-')) {
    negative = *it == '-';
    ++it;
  }
  // Covers empty text and a sign with no digits after it.
  if (it == trimmed.end()) return std::nullopt;
  // The value stops growing once it is above INT_MAX: "99999999999" reaches 9999999999 at its
  // tenth digit and stays there. The most it can hold is 2147483647 * 10 + 9, which fits a long
  // long, so negating it below cannot overflow either.
  long long value = 0;
  for (; it != trimmed.end(); ++it) {
    // Later characters are still checked after the value has stopped growing, so a long number
    // with a letter at its end is absent, not merely too large. Only ASCII digits count, not those
    // of other scripts.
    const auto code = (*it).GetValue();
    if (code < '0' || code > '9') return std::nullopt;
    // Far beyond any port: keep it there without overflowing.
    value = value > INT_MAX ? value : value * 10 + (code - '0');
  }
  return negative ? -value : value;
}

bool is_valid_email(const wxString& address) {
  // The e-mail address is optional, so an empty one passes.
  if (address.empty()) return true;
  bool seen_at = false;
  size_t local_length = 0;
  size_t domain_length = 0;
  for (wxUniChar c : address) {
    // Only the first @ divides the address. A second one falls through to is_email_char, which
    // does not accept it, so "a@b@c" fails.
    if (c == '@' && !seen_at) {
      seen_at = true;
      continue;
    }
    if (!is_email_char(c, !seen_at)) return false;
    // Counts the side being read, so the final test can refuse "@b" and "a@". The domain needs no
    // dot: "bob@localhost" passes.
    ++(seen_at ? domain_length : local_length);
  }
  return seen_at && local_length > 0 && domain_length > 0;
}

// ---------------------------------------------------------------------------
// Server editor

ServerEditorDialog::ServerEditorDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store,
                                       std::optional<std::string> server_id)
    : wxDialog(parent, wxID_ANY, _("Add Server"), wxDefaultPosition, wxSize(450, 350),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      store_(std::move(store)),
      server_id_(std::move(server_id)),
      run_modal_(show_modal) {
  // These stay empty, and the port at its default, both for a new server and for an id the store
  // no longer knows.
  wxString name, host, notes;
  wxString port = wxString::Format("%ld", kDefaultPort);
  if (server_id_) {
    // get_server_by_id gives a pointer into the store, so the lock is held while it is read. The
    // texts are copied out, and the controls below are built from the copies after the lock is
    // released.
    auto guard = store_->lock();
    if (const json* server = store_->get_server_by_id(*server_id_)) {
      name = from_utf8(fields::get_string(*server, "name"));
      host = from_utf8(fields::get_string(*server, "host"));
      notes = from_utf8(fields::get_string(*server, "notes"));
      port = port_text(*server);
    }
    SetTitle(editor_title(_("Edit Server"), name));
  }

  // The order in which the controls are created is also their Tab order, so moving one of these
  // blocks changes keyboard navigation as well as the layout.
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  options_button_ = new wxButton(panel, wxID_ANY, _("&Options Profile"));
  set_accessible_name(options_button_, _("Options Profile"));
  column->Add(options_button_, 0, wxLEFT | wxRIGHT | wxTOP, 10);
  name_ = add_text_field(panel, column, _("Server &Name:"), _("Server Name"), name);
  host_ = add_text_field(panel, column, _("&Host Address:"), _("Host Address"), host);
  port_ = add_text_field(panel, column, _("&Port:"), _("Port"), port);
  certificate_button_ = new wxButton(panel, wxID_ANY, _("&Trusted Certificate"));
  set_accessible_name(certificate_button_, _("Trusted Certificate"));
  column->Add(certificate_button_, 0, wxLEFT | wxRIGHT | wxTOP, 10);
  notes_ = add_text_field(panel, column, _("&Notes:"), _("Notes"), notes, wxTE_MULTILINE, 50);
  add_save_cancel_row(panel, column);
  panel->SetSizer(column);

  options_button_->Bind(wxEVT_BUTTON, &ServerEditorDialog::on_options_profile, this);
  certificate_button_->Bind(wxEVT_BUTTON, &ServerEditorDialog::on_trusted_certificate, this);
  // Button events travel up from the panel to the dialog, so binding by id here reaches the row
  // made in add_save_cancel_row without keeping pointers to its buttons.
  Bind(wxEVT_BUTTON, &ServerEditorDialog::on_save, this, wxID_OK);
  // Handled here so that Cancel goes through end_dialog, which also works when the dialog is not
  // modal.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end_dialog(*this, wxID_CANCEL); }, wxID_CANCEL);
  end_on_escape(*this, wxID_CANCEL);

  CentreOnParent();
  if (server_id_) {
    options_button_->SetFocus();
  } else {
    name_->SetFocus();
  }
}

void ServerEditorDialog::on_options_profile(wxCommandEvent&) {
  // The options belong to a stored server, so there must be an id first. A failed save still
  // leaves one, and this then opens.
  if (!server_id_) {
    show_message_box(this, _("Please click Save to create the server first, then open Options Profile again."),
                     _("Save Required"), wxOK | wxICON_INFORMATION);
    return;
  }
  // Not connected: no language codes and nothing playing to preview.
  ClientOptionsDialog dialog(this, store_, server_id_, json::object(), nullptr);
  // Runs before the lock is taken; otherwise the store would stay locked for as long as the player
  // keeps the options open.
  run_modal_(dialog);
  // The options dialog may have renamed the server.
  auto guard = store_->lock();
  if (const json* server = store_->get_server_by_id(*server_id_)) {
    const wxString name = from_utf8(fields::get_string(*server, "name"));
    // Without this, a later Save would write the old name back over the new one. Only the name is
    // refreshed, so unsaved edits in the other fields survive, and ChangeValue sends no text
    // event.
    if (name != name_->GetValue()) name_->ChangeValue(name);
  }
}

void ServerEditorDialog::on_trusted_certificate(wxCommandEvent&) {
  if (!server_id_) {
    show_message_box(this, _("Please click Save to create the server first, then open Trusted Certificate again."),
                     _("Save Required"), wxOK | wxICON_INFORMATION);
    return;
  }
  TrustedCertificateDialog dialog(this, store_, server_id_);
  run_modal_(dialog);
}

// Checks everything before the store is touched, so a refused field leaves the stored server as it
// was. Each check ends the handler at the first problem.
void ServerEditorDialog::on_save(wxCommandEvent&) {
  const wxString name = trim_text(name_->GetValue());
  const wxString host = trim_text(host_->GetValue());
  const wxString notes = trim_text(notes_->GetValue());
  if (name.empty()) return show_validation_error(this, _("Server name cannot be empty."), name_);
  if (host.empty()) return show_validation_error(this, _("Host address cannot be empty."), host_);
  // The reading carries either a parsed field or a problem text. That text is in the source
  // language and is translated only when shown.
  const config::HostFieldReading host_reading = config::read_host_field(to_utf8(host));
  if (!host_reading.field) return show_validation_error(this, wxString::FromUTF8(i18n::tr(host_reading.problem.c_str())), host_);
  if (host_reading.field->port) {
    // Checked here so that the focus goes to the host field, where this port was typed. The full
    // range check below covers it again, because the port is copied into the port field.
    if (*host_reading.field->port < kLowestPort) {
      return show_validation_error(this, wxGetTranslation(config::kHostPortRangeProblem), host_);
    }
    // A port typed with the host is the server's port: the port field shows it from now on.
    port_->ChangeValue(wxString::Format("%d", *host_reading.field->port));
  }
  // Stores the text built from the parsed field, not the raw input.
  const wxString stored_host = wxString::FromUTF8(config::stored_host_text(*host_reading.field));
  // Read only now, because a port given with the host has just replaced this field's content. Read
  // earlier, the old port would be saved.
  const wxString port_typed = trim_text(port_->GetValue());
  if (port_typed.empty()) return show_validation_error(this, _("Port cannot be empty."), port_);
  const std::optional<long long> port = parse_port(port_typed);
  if (!port) return show_validation_error(this, _("Port must be a valid number."), port_);
  // Both ends are allowed: 999 and 65536 fail, 1000 and 65535 pass.
  if (*port < kLowestPort || *port > kHighestPort) {
    return show_validation_error(this, _("Port must be between 1000 and 65535."), port_);
  }

  if (server_id_) {
    // The port is written as a JSON number, so a server whose port was stored as text gets a
    // numeric one with its next save.
    store_->update_server(*server_id_, config::ServerUpdate{to_utf8(name), to_utf8(stored_host), json(*port), to_utf8(notes)});
  } else {
    // Kept even when the save fails: saving again then updates this server.
    server_id_ = store_->add_server(to_utf8(name), to_utf8(stored_host), json(*port), to_utf8(notes));
  }
  // Leaves the dialog open with its fields untouched, so the player can press Save again.
  if (report_save_failure(this, *store_)) return;
  end_dialog(*this, wxID_OK);
}

// ---------------------------------------------------------------------------
// Account editor

AccountEditorDialog::AccountEditorDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store,
                                         std::string server_id, std::optional<std::string> account_id,
                                         const wxString& server_name)
    : wxDialog(parent, wxID_ANY, editor_title(account_id ? _("Edit Account") : _("Add Account"), server_name),
               wxDefaultPosition, wxSize(400, 330), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      store_(std::move(store)),
      server_id_(std::move(server_id)),
      account_id_(std::move(account_id)) {
  wxString username, password, email, notes;
  if (account_id_) {
    // Held while the account pointer is read, as in the server editor. If the account is not
    // found, the fields start empty.
    auto guard = store_->lock();
    if (const json* account = store_->get_account_by_id(server_id_, *account_id_)) {
      username = from_utf8(fields::get_string(*account, "username"));
      password = from_utf8(fields::get_string(*account, "password"));
      email = from_utf8(fields::get_string(*account, "email"));
      notes = from_utf8(fields::get_string(*account, "notes"));
    }
  }

  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  username_ = add_text_field(panel, column, _("&Username:"), _("Username"), username);

  add_label(panel, column, _("&Password:"));
  // Two fields share this row, one masked and one plain, and only one is visible at a time. The
  // sizer gives a hidden field no space, so the visible one takes the full width beside the
  // button.
  auto* password_row = new wxBoxSizer(wxHORIZONTAL);
  masked_password_ = new wxTextCtrl(panel, wxID_ANY, password, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
  plain_password_ = new wxTextCtrl(panel, wxID_ANY, password);
  // Both get the same names, so a screen reader announces the password field alike whichever one
  // is shown.
  for (wxTextCtrl* field : {masked_password_, plain_password_}) {
    field->SetName("Password");
    set_accessible_name(field, _("Password"));
    password_row->Add(field, 1, wxEXPAND);
  }
  plain_password_->Hide();
  password_row->AddSpacer(5);
  // H, not S: Alt+S is Save in every editor, and a shared mnemonic only
  // moves the focus, so Alt+S and then Return would have shown the password.
  show_button_ = add_button(panel, password_row, wxID_ANY, _("S&how Password"), _("Show Password"));
  column->Add(password_row, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

  email_ = add_text_field(panel, column, _("&Email:"), _("Email"), email);
  notes_ = add_text_field(panel, column, _("&Notes:"), _("Notes"), notes, wxTE_MULTILINE, 60);
  add_save_cancel_row(panel, column);
  panel->SetSizer(column);

  show_button_->Bind(wxEVT_BUTTON, &AccountEditorDialog::on_show_password, this);
  Bind(wxEVT_BUTTON, &AccountEditorDialog::on_save, this, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end_dialog(*this, wxID_CANCEL); }, wxID_CANCEL);
  end_on_escape(*this, wxID_CANCEL);

  CentreOnParent();
  username_->SetFocus();
}

// The plain field's visibility is the only record of the state. IsShown reports the control's own
// flag, so the answer is right even before the dialog itself appears.
bool AccountEditorDialog::is_password_shown() const { return plain_password_->IsShown(); }

wxTextCtrl* AccountEditorDialog::shown_password_field() const {
  return is_password_shown() ? plain_password_ : masked_password_;
}

void AccountEditorDialog::on_show_password(wxCommandEvent&) {
  // All three values are worked out before anything is hidden or shown, since is_password_shown
  // changes its answer as soon as the plain field does.
  wxTextCtrl* from = shown_password_field();
  wxTextCtrl* to = is_password_shown() ? masked_password_ : plain_password_;
  const bool showing = !is_password_shown();
  // The fields are not kept in step while the player types; the text is carried over only at this
  // switch. Leaving it out would bring back an older password.
  to->ChangeValue(from->GetValue());
  from->Hide();
  to->Show();
  // The button names what it does next; hiding gives the shorter label back.
  show_button_->SetLabel(showing ? _("&Hide Password") : _("S&how"));
  set_accessible_name(show_button_, showing ? _("Hide Password") : _("Show"));
  to->SetFocus();
  // The other field now needs the space and the button's label has a new width, so the row must be
  // laid out again.
  to->GetParent()->Layout();
}

void AccountEditorDialog::on_save(wxCommandEvent&) {
  const wxString username = trim_text(username_->GetValue());
  // Taken from the visible field, because the hidden one may hold older text. It is not trimmed:
  // spaces at either end can be part of a password.
  const wxString password = shown_password_field()->GetValue();
  const wxString email = trim_text(email_->GetValue()).Lower();
  const wxString notes = trim_text(notes_->GetValue());
  if (username.empty()) return show_validation_error(this, _("Username cannot be empty."), username_);
  // The focus must go to the visible field, as a hidden one cannot take it.
  if (password.empty()) return show_validation_error(this, _("Password cannot be empty."), shown_password_field());
  if (!is_valid_email(email)) return show_validation_error(this, _("Invalid email address format."), email_);

  if (account_id_) {
    config::AccountUpdate update;
    update.username = to_utf8(username);
    update.password = to_utf8(password);
    update.email = to_utf8(email);
    update.notes = to_utf8(notes);
    store_->update_account(server_id_, *account_id_, update);
  } else {
    // Kept even when the save fails: saving again then updates this account.
    account_id_ = store_->add_account(server_id_, to_utf8(username), to_utf8(password),
                                      config::NewAccount{to_utf8(email), to_utf8(notes)});
  }
  if (report_save_failure(this, *store_)) return;
  end_dialog(*this, wxID_OK);
}

// ---------------------------------------------------------------------------
// Trusted certificate

TrustedCertificateDialog::TrustedCertificateDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store,
                                                   std::optional<std::string> server_id)
    : wxDialog(parent, wxID_ANY, _("Trusted Certificate"), wxDefaultPosition, wxSize(450, 300),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      store_(std::move(store)),
      server_id_(std::move(server_id)) {
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);
  add_label(panel, column, _("Certificate &Details:"));
  // Created empty; refresh fills it here and again after a certificate is forgotten. Read-only
  // rather than disabled, so it can take the focus and its text can be read and copied.
  details_ = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 150),
                            wxTE_MULTILINE | wxTE_READONLY);
  set_accessible_name(details_, _("Certificate Details"));
  column->Add(details_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  forget_button_ = add_button(panel, row, wxID_ANY, _("&Forget Certificate"), _("Forget Certificate"));
  row->AddSpacer(5);
  add_button(panel, row, wxID_CANCEL, _("&Close"), _("Close"));
  column->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  panel->SetSizer(column);

  forget_button_->Bind(wxEVT_BUTTON, &TrustedCertificateDialog::on_forget, this);
  // The Close button carries the cancel id, yet the dialog ends with wxID_OK: there is nothing to
  // cancel, since forgetting takes effect at once.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { end_dialog(*this, wxID_OK); }, wxID_CANCEL);
  // Closing the window gets its own handler so that it gives the same result as the button and
  // Escape.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { end_dialog(*this, wxID_OK); });
  end_on_escape(*this, wxID_OK);

  // Needs both the details field and the forget button to exist, so it comes after they are built.
  refresh();
  CentreOnParent();
  details_->SetFocus();
}

void TrustedCertificateDialog::refresh() {
  // Reads the store each time instead of keeping a copy, so the text and the button's state come
  // from the same reading.
  const std::optional<json> entry = server_id_ ? store_->get_trusted_certificate(*server_id_) : std::nullopt;
  details_->ChangeValue(describe_certificate(server_id_, entry));
  forget_button_->Enable(server_id_ && entry);
}

void TrustedCertificateDialog::on_forget(wxCommandEvent&) {
  if (!server_id_) return;
  // No is the default button, so pressing Enter by reflex keeps the certificate. Any answer but
  // Yes leaves the store alone.
  if (show_message_box(this, _("Remove the trusted certificate for this server?"), _("Forget Certificate"),
                       wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) != wxYES) {
    return;
  }
  store_->clear_trusted_certificate(*server_id_);
  // The answer is ignored because the dialog stays open either way. The usual text about entered
  // data would not fit here, so this call passes its own.
  report_save_failure(this, *store_,
                      _("The certificate is forgotten until Tarvoss closes, but the file still holds it: after a "
                        "restart this server is pinned to it again. Make room on the disk or fix the folder's "
                        "permissions, then forget it again."));
  // Runs after a failed save as well, so the dialog shows what the store holds now.
  refresh();
  // The button just disabled itself; keep the focus on something that speaks.
  details_->SetFocus();
}

}  // namespace tarvoss::ui
