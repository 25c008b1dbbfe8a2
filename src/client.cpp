// Program entry.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include "core/audio/audio_output.h"

namespace {

class TarvossApp : public wxApp {
 public:
  bool OnInit() override {
    // Once, before any window; without a device the client runs silently.
    tarvoss::audio::init_audio_output();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Tarvoss 11", wxDefaultPosition, wxSize(980, 720));
    new wxStaticText(frame, wxID_ANY, "The Tarvoss client is not assembled yet.");
    frame->Show();
    return true;
  }
  int OnExit() override {
    tarvoss::audio::shutdown_audio_output();
    return wxApp::OnExit();
  }
};

}  // namespace

wxIMPLEMENT_APP(TarvossApp);
