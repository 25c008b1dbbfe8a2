// Program entry: opens the audio output, shows the login dialog and, when the
// player logs in, the main window.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include <wx/app.h>
#include <wx/log.h>

#include "core/audio/audio_output.h"
#include "core/common/lingering_threads.h"
#include "core/common/logging.h"
#include "core/config/config_manager.h"
#include "core/net/host_lookup.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/wx_dispatcher.h"

namespace {

// How long the program's end waits for threads whose owners gave up on them
// (a connection or speech call stuck on a peer that does not answer), after
// the owners' own waits.
constexpr std::chrono::seconds kLingeringThreadsDeadline{2};

class TarvossApp : public wxApp {
 public:
  bool Initialize(int& argc, wxChar** argv) override {
#ifdef __WXGTK__
    // GTK on X11 loads the OpenGL driver when it opens the display, to choose
    // the visuals GL would need (with Mesa that is LLVM: some 50 MB resident
    // and a slower start). The client draws nothing with GL. A value the user
    // set still wins.
    setenv("GDK_GL", "disable", 0);
#endif
    // The settings and the keyring's passwords are read on a second thread
    // while GTK starts and the login dialog is built: the login dialog shows
    // sooner. The store has no window code, so no UI work leaves this thread.
    first_store_ = std::async(std::launch::async, [] { return std::make_shared<tarvoss::config::ConfigManager>(); });
    return wxApp::Initialize(argc, argv);
  }

  bool OnInit() override {
    // Diagnostics are for developers; a log dialog would only get in a
    // screen-reader user's way.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Once, as soon as the login dialog is up (anything that plays a sound
    // waits for its libraries, never for the device); without a device the
    // output keeps trying in the background.
    CallAfter([] { tarvoss::audio::start_audio_output(); });
    // So the screen reader announces each new window's title.
    tarvoss::ui::report_windows_showing_when_mapped();
    // So it hears a field's name and role when Tab reaches it.
    tarvoss::ui::keep_text_unselected_on_focus();
    auto credentials = tarvoss::ui::run_login_dialog(nullptr, first_store_.get());
    if (!credentials) {
      // Cancelled: no window and no connection; end the program cleanly.
      CallAfter([this] { ExitMainLoop(); });
      return true;
    }
    // Started here at the latest, should the dialog have ended before it
    // idled; the window's sound manager takes its mixer.
    tarvoss::audio::start_audio_output();
    tarvoss::ui::MainWindow::Parts parts;
    parts.login = [](wxWindow* parent) { return tarvoss::ui::run_login_dialog(parent); };
    auto* window = new tarvoss::ui::MainWindow(std::move(*credentials), std::move(parts));
    window->show_with_first_menu();
    return true;
  }

  int OnExit() override {
    tarvoss::ui::discard_ui_tasks();
    tarvoss::audio::shutdown_audio_output();
    // A name lookup that a closed window gave up on may still be running
    // (getaddrinfo cannot be interrupted): give it a moment to end.
    tarvoss::net::wait_for_host_lookups(std::chrono::seconds(1));
    return wxApp::OnExit();
  }

 private:
  std::future<std::shared_ptr<tarvoss::config::ConfigManager>> first_store_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TarvossApp);

int main(int argc, char** argv) {
  // A write to a socket or pipe whose reader has gone (a speech daemon that
  // died, a server that closed) must fail with EPIPE, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const int code = wxEntry(argc, argv);
  // Every thread is joined before main returns: the windows, the speaker, the
  // sound manager and the audio output joined theirs as they closed; here the
  // ones left behind with a deadline. A thread still stuck after it must not
  // run on while the static objects it may use are destroyed: the program
  // ends at once, its files already written.
  const std::size_t stuck =
      tarvoss::threads::join_lingering(tarvoss::threads::Clock::now() + kLingeringThreadsDeadline);
  if (stuck > 0) {
    tarvoss::logging::error(std::to_string(stuck) + " thread(s) did not end in time; ending without them.");
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
