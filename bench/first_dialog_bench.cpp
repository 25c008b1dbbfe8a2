// The floor for start-up: the smallest wxGTK program that shows a dialog like
// our login dialog (a label, a list, three buttons), titled "Tarvoss Login" so
// that session_bench can time it as it times the client:
//
//   bench/session_bench.sh --client build/bench/first_dialog_bench --start-only
//
// Whatever this program needs before its dialog is mapped (loading wxWidgets
// and GTK, GTK's theme, fonts, the accessibility bridge) no change of ours can
// take away from the client's start-up.
#include <cstdlib>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

class FloorApp : public wxApp {
 public:
  bool OnInit() override {
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Tarvoss Login");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "&Servers and accounts:"));
    auto* list = new wxListBox(dialog, wxID_ANY);
    list->Append("Server");
    sizer->Add(list, 1, wxEXPAND);
    for (const char* label : {"&Login", "&Add Server", "E&xit"}) sizer->Add(new wxButton(dialog, wxID_ANY, label));
    dialog->SetSizerAndFit(sizer);
    dialog->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(FloorApp);

int main(int argc, char** argv) {
  setenv("GDK_GL", "disable", 0);  // as the client does
  return wxEntry(argc, argv);
}
