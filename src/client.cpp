// Program entry: opens the audio output, shows the login dialog and, when the
// player logs in, the main window.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "core/audio/audio_output.h"
#include "core/common/i18n.h"
#include "core/common/lingering_threads.h"
#include "core/common/logging.h"
#include "core/config/config_manager.h"
#include "core/net/host_lookup.h"
#include "core/shell/single_instance.h"
#include "ui/demo_launch.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/running_copy.h"
#include "ui/screen_reader_route.h"
#include "ui/translations.h"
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
    // The client's texts (and GTK's and wxWidgets' own) in the desktop's
    // language, before GTK starts and before any thread writes history.
    tarvoss::ui::use_translations(tarvoss::i18n::default_locale_dir());
    // One copy per home folder: a second one would overwrite what this one
    // saves. The lock is taken before anything reads the settings.
    instance_ = std::make_unique<tarvoss::shell::SingleInstance>(tarvoss::config::default_settings_dir());
    if (!instance_->first()) return wxApp::Initialize(argc, argv);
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
    if (!instance_->first()) {
      if (instance_->ask_running_copy_to_show(std::chrono::seconds(3))) {
        std::puts("Tarvoss is already running for this home folder; its window was brought to the front.");
      } else {
        tarvoss::ui::show_message_box(nullptr, wxGetTranslation(tarvoss::ui::kRunningCopySilentText),
                                      _("Tarvoss Is Already Running"), wxOK | wxICON_INFORMATION);
      }
      CallAfter([this] { ExitMainLoop(); });
      return true;
    }
    tarvoss::ui::answer_later_starts(*instance_);
    // Once, as soon as the login dialog is up (anything that plays a sound
    // waits for its libraries, never for the device); without a device the
    // output keeps trying in the background.
    CallAfter([] { tarvoss::audio::start_audio_output(); });
    // So the screen reader announces each new window's title.
    tarvoss::ui::report_windows_showing_when_mapped();
    // So it hears a field's name and role when Tab reaches it.
    tarvoss::ui::keep_text_unselected_on_focus();
    // Whether a screen reader runs is known before a session's first line.
    tarvoss::ui::ScreenReaderWatch::shared();
    std::optional<tarvoss::ui::Credentials> credentials;
    // "tarvoss --demo" (the desktop entry's "Play the Demo") goes straight to
    // the demo; the login dialog comes should it fail to start.
    if (argc == 2 && wxString(argv[1]) == "--demo") {
      wxString problem;
      credentials = tarvoss::ui::start_demo(problem);
      if (!credentials) {
        tarvoss::ui::show_message_box(nullptr, _("The demo could not be started.") + "\n" + problem, _("Play the Demo"),
                                      wxOK | wxICON_ERROR);
      }
    }
    if (!credentials) credentials = tarvoss::ui::run_login_dialog(nullptr, first_store_.get());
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
    tarvoss::ui::stop_demo();
    tarvoss::audio::shutdown_audio_output();
    // A name lookup that a closed window gave up on may still be running
    // (getaddrinfo cannot be interrupted): give it a moment to end.
    tarvoss::net::wait_for_host_lookups(std::chrono::seconds(1));
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<tarvoss::shell::SingleInstance> instance_;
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
