#include "ui/certificate_prompt.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/enhance_wx/accessible.h"

namespace tarvoss::ui {

namespace {

wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

wxString or_placeholder(const std::string& value, const char* placeholder) {
  return value.empty() ? wxGetTranslation(placeholder) : from_utf8(value);
}

// A certificate may carry thousands of names; the prompt shows the first
// ones and says how many more there are.
constexpr std::size_t kShownNames = 50;

wxString names_text(const std::vector<std::string>& sans) {
  if (sans.empty()) return _("(none)");
  wxString text;
  std::size_t shown = std::min(sans.size(), kShownNames);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += from_utf8(sans[i]);
  }
  if (sans.size() > shown) text += " " + wxString::Format(_("and %zu more"), sans.size() - shown);
  return text;
}

}  // namespace

CertificatePromptDialog::CertificatePromptDialog(wxWindow* parent, const net::CertificateInfo& info)
    : wxDialog(nullptr, wxID_ANY, _("Untrusted Certificate"), wxDefaultPosition, wxSize(500, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDIALOG_NO_PARENT) {
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);

  const wxString intro_text = _("The server presented a certificate that could not be verified.");
  auto* intro = new wxStaticText(panel, wxID_ANY, intro_text);
  intro->Wrap(460);
  column->Add(intro, 0, wxALL, 12);

  // The host line is a field of its own, first in the tab order, so that a
  // mismatch is heard and not only seen in red.
  const wxString host_text = info.matches_host
                                 ? _("Hostname matches certificate.")
                                 : wxString::Format(_("Hostname mismatch: expected %s."), from_utf8(info.host));
  host_line_ = new wxTextCtrl(panel, wxID_ANY, host_text, wxDefaultPosition, wxSize(460, -1),
                              wxTE_READONLY | wxBORDER_NONE);
  host_line_->SetBackgroundColour(panel->GetBackgroundColour());
  if (!info.matches_host) host_line_->SetForegroundColour(wxColour(200, 50, 50));
  set_accessible_name(host_line_, info.matches_host ? _("Hostname") : _("Warning"));
  column->Add(host_line_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

  auto* grid = new wxFlexGridSizer(2, 4, 8);
  grid->AddGrowableCol(1, 1);
  const std::pair<wxString, wxString> rows[] = {
      {_("Server host:"), or_placeholder(info.host, wxTRANSLATE("(unknown)"))},
      {_("Common name:"), or_placeholder(info.common_name, wxTRANSLATE("(none)"))},
      {_("Subject Alt Names:"), names_text(info.sans)},
      {_("Issuer:"), or_placeholder(info.issuer, wxTRANSLATE("(unknown)"))},
      {_("Valid from:"), or_placeholder(info.valid_from, wxTRANSLATE("(unknown)"))},
      {_("Valid to:"), or_placeholder(info.valid_to, wxTRANSLATE("(unknown)"))},
      {_("Fingerprint (SHA-256):"), or_placeholder(info.fingerprint, wxTRANSLATE("(unknown)"))},
  };
  wxFont bold = GetFont().Bold();
  for (const auto& [label_text, value] : rows) {
    // The label right before its field, so both GTK and the screen reader
    // pair them; the field is named after the label as well.
    auto* label = new wxStaticText(panel, wxID_ANY, label_text);
    label->SetFont(bold);
    grid->Add(label, 0, wxALIGN_TOP);
    // One line per value: a screen reader reads a multi-line field one
    // wrapped line at a time, so a wrapped fingerprint was heard only up to
    // its first break. A long value scrolls inside its field instead.
    auto* field = new wxTextCtrl(panel, wxID_ANY, value, wxDefaultPosition, wxSize(360, -1),
                                 wxTE_READONLY | wxBORDER_NONE);
    field->SetBackgroundColour(panel->GetBackgroundColour());
    wxString name(label_text);
    if (name.EndsWith(":")) name.RemoveLast();  // without the colon
    set_accessible_name(field, name);
    grid->Add(field, 1, wxEXPAND);
    values_.push_back(field);
  }
  column->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

  const wxString outro_text =
      _("If you trust this certificate, Tarvoss will remember it and only reconnect if the fingerprint matches in "
        "the future.");
  auto* outro = new wxStaticText(panel, wxID_ANY, outro_text);
  outro->Wrap(460);
  column->Add(outro, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);

  // Reading starts at the warning when there is one, else at the first value.
  // The sentences above and below the fields are static texts the focus never
  // reaches; they are heard with the first field as the prompt opens. The
  // sentence above the host line is its label, read before it; the rest of
  // the warning is the first field's description, read after its value.
  set_accessible_label(host_line_, intro);
  wxTextCtrl* first = info.matches_host ? values_.front() : host_line_;
  set_accessible_description(first, info.matches_host ? intro_text + " " + host_text + " " + outro_text : outro_text);

  auto* buttons = new wxStdDialogButtonSizer();
  auto* trust = new wxButton(panel, wxID_OK, _("Trust Certificate"));
  set_accessible_name(trust, _("Trust Certificate"));
  auto* cancel = new wxButton(panel, wxID_CANCEL);
  set_accessible_name(cancel, _("Cancel"));
  buttons->AddButton(trust);
  buttons->AddButton(cancel);
  buttons->Realize();
  column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  panel->SetSizer(column);

  // Enter trusts only a certificate that names the host; with a mismatch it
  // cancels, and trusting takes the Trust button itself.
  if (info.matches_host) {
    trust->SetDefault();
  } else {
    cancel->SetDefault();
  }
  SetAffirmativeId(wxID_OK);
  SetEscapeId(wxID_CANCEL);
  SetSize(wxSize(500, 420));
  if (parent) {
    wxRect area = parent->GetScreenRect();
    wxSize size = GetSize();
    Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
  } else {
    CentreOnScreen();
  }
  // Escape cancels from anywhere.
  first->SetFocus();
}

}  // namespace tarvoss::ui
