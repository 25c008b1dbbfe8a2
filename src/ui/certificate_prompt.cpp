#include "ui/certificate_prompt.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/common/logging.h"
#include "ui/enhance_wx/accessible.h"

namespace tarvoss::ui {

namespace {

wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

wxString or_placeholder(const std::string& value, const char* placeholder) {
  return value.empty() ? wxString(placeholder) : from_utf8(value);
}

// A certificate may carry thousands of names; the prompt shows the first
// ones and says how many more there are.
constexpr std::size_t kShownNames = 50;

wxString names_text(const std::vector<std::string>& sans) {
  if (sans.empty()) return "(none)";
  wxString text;
  std::size_t shown = std::min(sans.size(), kShownNames);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += from_utf8(sans[i]);
  }
  if (sans.size() > shown) text += wxString::Format(" and %zu more", sans.size() - shown);
  return text;
}

}  // namespace

CertificatePromptDialog::CertificatePromptDialog(wxWindow* parent, const net::CertificateInfo& info)
    : wxDialog(nullptr, wxID_ANY, "Untrusted Certificate", wxDefaultPosition, wxSize(500, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDIALOG_NO_PARENT) {
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);

  auto* intro = new wxStaticText(panel, wxID_ANY, "The server presented a certificate that could not be verified.");
  intro->Wrap(460);
  column->Add(intro, 0, wxALL, 12);

  host_line_ = new wxStaticText(panel, wxID_ANY,
                                info.matches_host ? wxString("Hostname matches certificate.")
                                                  : "Hostname mismatch: expected " + from_utf8(info.host) + ".");
  if (!info.matches_host) host_line_->SetForegroundColour(wxColour(200, 50, 50));
  host_line_->Wrap(460);
  column->Add(host_line_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);

  auto* grid = new wxFlexGridSizer(2, 4, 8);
  grid->AddGrowableCol(1, 1);
  const std::pair<const char*, wxString> rows[] = {
      {"Server host:", or_placeholder(info.host, "(unknown)")},
      {"Common name:", or_placeholder(info.common_name, "(none)")},
      {"Subject Alt Names:", names_text(info.sans)},
      {"Issuer:", or_placeholder(info.issuer, "(unknown)")},
      {"Valid from:", or_placeholder(info.valid_from, "(unknown)")},
      {"Valid to:", or_placeholder(info.valid_to, "(unknown)")},
      {"Fingerprint (SHA-256):", or_placeholder(info.fingerprint, "(unknown)")},
  };
  wxFont bold = GetFont().Bold();
  for (const auto& [label_text, value] : rows) {
    // The label right before its field, so both GTK and the screen reader
    // pair them; the field is named after the label as well.
    auto* label = new wxStaticText(panel, wxID_ANY, label_text);
    label->SetFont(bold);
    grid->Add(label, 0, wxALIGN_TOP);
    // Long values wrap at about 360 pixels; the field grows a line per
    // wrapped line, up to four, and scrolls beyond.
    int lines = std::clamp(static_cast<int>(value.length() / 48) + 1, 1, 4);
    auto* field = new wxTextCtrl(panel, wxID_ANY, value, wxDefaultPosition,
                                 wxSize(360, -1), wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_NONE);
    field->SetMinSize(wxSize(360, field->GetCharHeight() * lines + 8));
    field->SetBackgroundColour(panel->GetBackgroundColour());
    wxString name(label_text);
    name.RemoveLast();  // without the colon
    set_accessible_name(field, name);
    grid->Add(field, 1, wxEXPAND);
    values_.push_back(field);
  }
  column->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);

  auto* outro = new wxStaticText(panel, wxID_ANY,
                                 "If you trust this certificate, Tarvoss will remember it and only reconnect if "
                                 "the fingerprint matches in the future.");
  outro->Wrap(460);
  column->Add(outro, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);

  auto* buttons = new wxStdDialogButtonSizer();
  auto* trust = new wxButton(panel, wxID_OK, "Trust Certificate");
  set_accessible_name(trust, "Trust Certificate");
  auto* cancel = new wxButton(panel, wxID_CANCEL);
  set_accessible_name(cancel, "Cancel");
  buttons->AddButton(trust);
  buttons->AddButton(cancel);
  buttons->Realize();
  column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
  panel->SetSizer(column);

  trust->SetDefault();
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
  // The first value is where reading starts; Enter still trusts (default
  // button) and Escape cancels from anywhere.
  values_.front()->SetFocus();
}

bool ask_to_trust_certificate(wxWindow* parent, const net::CertificateInfo& info) {
  if (!parent) return false;
  try {
    CertificatePromptDialog dialog(parent, info);
    return dialog.ShowModal() == wxID_OK;
  } catch (const std::exception& e) {
    logging::error(std::string("Could not show the certificate prompt: ") + e.what());
    return false;
  }
}

}  // namespace tarvoss::ui
