// Program entry.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>

namespace {

class TarvossApp : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Tarvoss 11", wxDefaultPosition, wxSize(980, 720));
    new wxStaticText(frame, wxID_ANY, "The Tarvoss client is not assembled yet.");
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(TarvossApp);
