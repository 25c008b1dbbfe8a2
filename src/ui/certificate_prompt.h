#pragma once
// The question a player sees when a wss:// server presents a certificate we
// cannot verify: what the certificate says, and whether to trust it.
#include <memory>
#include <vector>

#include <wx/dialog.h>
#include <wx/weakref.h>

#include "core/net/certificate_trust.h"

class wxTextCtrl;
class wxStaticText;

namespace tarvoss::ui {

// Modal; ShowModal gives wxID_OK when the player trusts the certificate and
// wxID_CANCEL otherwise (Cancel, Escape or closing the window). Enter trusts
// only when the certificate names the host; with a mismatch it cancels.
// The main window shows it through MainWindow::ask_certificate_trust.
//
// Every value is a read-only text field the player can Tab to and review
// with the arrow keys, named after its label for the screen reader; the
// labels alone would be read once and then be out of reach.
//
// `parent` is used for placement only: the dialog is not a child window of
// it, so a main window destroyed while the question is open (packets and
// timers run inside the modal loop) cannot take the dialog with it.
class CertificatePromptDialog : public wxDialog {
 public:
  CertificatePromptDialog(wxWindow* parent, const net::CertificateInfo& info);

  // For tests and the screen reader checks.
  // "Hostname matches certificate." or the mismatch warning, a read-only
  // field first in the tab order (the focus starts there on a mismatch).
  wxTextCtrl* host_line() const { return host_line_; }
  const std::vector<wxTextCtrl*>& value_fields() const { return values_; }

 private:
  wxTextCtrl* host_line_ = nullptr;
  std::vector<wxTextCtrl*> values_;
};

}  // namespace tarvoss::ui
