#include "ui/main_window.h"

#include <algorithm>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "core/audio/sound_manager.h"
#include "core/audio/sound_paths.h"
#include "core/common/i18n.h"
#include "core/common/logging.h"
#include "core/config/config_manager.h"
#include "core/config/option_paths.h"
#include "core/net/certificate_trust.h"
#include "core/net/network_manager.h"
#include "core/net/packet_validator.h"
#include "core/shell/buffer_system.h"
#include "core/shell/slash_commands.h"
#include "core/common/packet_fields.h"
#include "core/config/option_form.h"
#include "core/speech/routed_speaker.h"
#include "core/speech/speechd_speaker.h"
#include "ui/certificate_prompt.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/menu_list.h"
#include "ui/message_box.h"
#include "ui/server_manager.h"
#include "ui/screen_reader_route.h"
#include "ui/wx_dispatcher.h"

namespace tarvoss::ui {

namespace {
wxSize to_wx(UiPlatformConfig::Size s) { return wxSize(s.width, s.height); }
}  // namespace

MainWindow::MainWindow(std::optional<Credentials> credentials) : MainWindow(std::move(credentials), Parts()) {}

MainWindow::MainWindow(std::optional<Credentials> credentials, Parts parts)
    : wxFrame(nullptr, wxID_ANY, _("Tarvoss 11")), ui_cfg_(UiPlatformConfig::for_platform()), parts_(std::move(parts)) {
  SetSize(to_wx(ui_cfg_.window_size));

  credentials_ = credentials.value_or(Credentials{});
  server_id_ = credentials_.server_id;
  config_manager_ = credentials_.config_manager;

  if (parts_.speaker) {
    speaker_ = std::move(parts_.speaker);
  } else {
    speech::SpeechDispatcherSpeaker::Options speech_options;
    speech_options.language = i18n::speech_language();
    auto routed = std::make_unique<speech::RoutedSpeaker>(
        std::make_unique<speech::SpeechDispatcherSpeaker>(std::move(speech_options)));
    routed_speaker_ = routed.get();
    speaker_ = std::move(routed);
  }
  sound_manager_ = parts_.sound_manager ? parts_.sound_manager
                                        : std::make_shared<audio::SoundManager>(audio::audio_output_mixer(),
                                                                                audio::default_sounds_folder());
  dispatcher_ = parts_.dispatcher ? parts_.dispatcher : std::make_shared<UiThreadDispatcher>();
  slash_client_ = make_slash_client();

  // The opening sound comes before any connection work.
  sound_manager_->play_sound("open.ogg", 1.0);

  network_ = make_network_manager();

  load_client_options();

  buffer_system_ = std::make_unique<shell::BufferSystem>();
  buffer_system_->create_default_buffers();
  shell::apply_muted_preferences(*buffer_system_, shell::load_preferences(preferences_path()));

  create_controls();
  _setup_accelerators();
  watch_audio_output();
  watch_speech_output();
  Bind(wxEVT_CLOSE_WINDOW, &MainWindow::on_close, this);

  _auto_connect();
}

MainWindow::~MainWindow() {
  *alive_ = false;
  if (routed_speaker_ != nullptr) routed_speaker_->set_screen_reader(nullptr);
  audio::set_audio_output_listener({});  // there is one main window at a time
  speaker_->set_availability_listener({});
  // The connection thread reports to this window: stop it before we go.
  if (network_) network_->disconnect(true, 3.0);
  network_.reset();
  if (connection_timeout_timer_) connection_timeout_timer_->Stop();
  SetAcceleratorTable(wxNullAcceleratorTable);
}

std::unique_ptr<net::NetworkManager> MainWindow::make_network_manager() {
  net::NetworkOptions options;
  // A server that never answers refresh_session must leave time for the
  // password login within the connection's time limit: the refresh reply is
  // awaited for half the first connection's limit at most (5 s of 10 s).
  options.refresh_reply_timeout = parts_.refresh_reply_timeout.value_or(
      std::min(5.0, parts_.timings.first_connection_limit_ms / 2000.0));
  if (parts_.extra_root_certificates_pem) options.extra_root_certificates_pem = *parts_.extra_root_certificates_pem;
  options.host_lookup = parts_.host_lookup;
  auto validator = parts_.validator ? parts_.validator : net::program_packet_validator();
  auto manager = std::make_unique<net::NetworkManager>(*this, dispatcher_, validator, options);
  // wss:// goes through trust on first use, pinned to the current server.
  // The question runs on this thread and belongs to this login's session;
  // the connection thread waits for it, and stops waiting when its run is
  // told to stop. The entry is stored here, on this thread, by the question.
  net::CertificateTrust trust;
  trust.load_entry = [store = config_manager_, server_id = server_id_]() -> std::optional<json> {
    if (!store || !server_id) return std::nullopt;
    return store->get_trusted_certificate(*server_id);
  };
  // Called on the connection thread: it copies only the dispatcher, the
  // liveness token and plain values; the window is touched on the UI thread.
  trust.ask = [dispatcher = dispatcher_, window = this, alive = alive_,
               login = session_.login_number()](const net::CertificateInfo& info,
                                                const std::function<bool()>& stopped) {
    return net::ask_on_ui_thread(
        *dispatcher, info,
        [window, alive, login, stopped](const net::CertificateInfo& shown) {
          return *alive && window->ask_certificate_trust(shown, net::trusted_entry_for(shown), login, stopped);
        },
        stopped);
  };
  manager->set_socket_opener(net::certificate_trust_opener(std::move(trust)));
  return manager;
}

std::filesystem::path MainWindow::preferences_path() const {
  if (parts_.settings_dir) return shell::preferences_path(*parts_.settings_dir);
  return shell::preferences_path(config::default_settings_dir());
}

void MainWindow::load_client_options() {
  if (config_manager_ && server_id_) {
    client_options = config_manager_->get_client_options(*server_id_);
    _apply_client_audio_options();
  }
}

void MainWindow::create_controls() {
  panel_ = new wxPanel(this);

  // Created in tab order; each label right before its control so its
  // mnemonic reaches the control.
  menu_label_ = new wxStaticText(panel_, wxID_ANY, _("&Menu"));
  menu_list_ = new MenuList(panel_, sound_manager_.get(), wxID_ANY, wxDefaultPosition, to_wx(ui_cfg_.menu_size),
                            wxArrayString(), wxLB_SINGLE | wxWANTS_CHARS, _("Menu"));
  edit_label_ = new wxStaticText(panel_, wxID_ANY, _("&Edit"));
  edit_input_ = new wxTextCtrl(panel_, wxID_ANY, "", wxDefaultPosition, to_wx(ui_cfg_.edit_size), wxTE_PROCESS_ENTER);
  set_accessible_name(edit_input_, _("Edit"));
  edit_input_multiline_ = new wxTextCtrl(panel_, wxID_ANY, "", wxDefaultPosition, to_wx(ui_cfg_.multiline_size),
                                         wxTE_MULTILINE | wxTE_DONTWRAP);
  set_accessible_name(edit_input_multiline_, _("Edit"));
  edit_label_->Hide();
  edit_input_->Hide();
  edit_input_multiline_->Hide();
  chat_label_ = new wxStaticText(panel_, wxID_ANY, _("&Chat"));
  chat_input_ = new wxTextCtrl(panel_, wxID_ANY, "", wxDefaultPosition, to_wx(ui_cfg_.chat_size), wxTE_PROCESS_ENTER);
  set_accessible_name(chat_input_, _("Chat"));
  history_label_ = new wxStaticText(panel_, wxID_ANY, _("&History"));
  history_text_ = new wxTextCtrl(panel_, wxID_ANY, "", wxDefaultPosition, to_wx(ui_cfg_.history_size),
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
  set_accessible_name(history_text_, _("History"));

  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(menu_label_, 0, wxALL, 4);
  left->Add(menu_list_, 1, wxLEFT | wxRIGHT | wxBOTTOM, 4);
  // The edit boxes take the menu's place while edit mode shows them.
  left->Add(edit_label_, 0, wxALL, 4);
  left->Add(edit_input_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
  left->Add(edit_input_multiline_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);

  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(history_label_, 0, wxALL, 4);
  right->Add(history_text_, 1, wxEXPAND | wxLEFT | wxRIGHT, 4);
  right->Add(chat_label_, 0, wxALL, 4);
  right->Add(chat_input_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(left, 0, wxEXPAND | wxALL, 4);
  row->Add(right, 1, wxEXPAND | wxALL, 4);
  if (routed_speaker_ != nullptr) {
    // The status bar through which the screen reader says the client's lines.
    screen_reader_notices_ = std::make_unique<ScreenReaderNotices>(panel_);
    screen_reader_notices_->set_fallback(&routed_speaker_->direct());
    routed_speaker_->set_screen_reader(screen_reader_notices_.get());
    routed_speaker_->set_direct_only([this] {
      return fields::get_bool(fields::get_object(client_options, "interface"), config::kSpeakDirectlyKey, false);
    });
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 1, wxEXPAND);
    column->Add(screen_reader_notices_->window(), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    panel_->SetSizer(column);
  } else {
    panel_->SetSizer(row);
  }

  menu_list_->Bind(wxEVT_SET_FOCUS, &MainWindow::on_menu_focus, this);
  menu_list_->Bind(wxEVT_KILL_FOCUS, &MainWindow::on_menu_unfocus, this);
  edit_input_->Bind(wxEVT_TEXT_ENTER, &MainWindow::on_edit_enter, this);
  edit_input_->Bind(wxEVT_CHAR, &MainWindow::on_edit_char, this);
  edit_input_multiline_->Bind(wxEVT_CHAR, &MainWindow::on_edit_multiline_char, this);
  chat_input_->Bind(wxEVT_TEXT_ENTER, &MainWindow::on_chat_enter, this);

  // The window opens on the menu. Left alone, GTK would focus the control
  // nearest the top when the frame first maps: the history box, which keeps
  // the first menu from taking the focus.
  menu_list_->SetFocus();
}

void MainWindow::show_with_first_menu() {
  if (IsShown()) return;
  show_pending_ = true;
  show_settling_ = false;
  show_timer_.cancel();
  show_timer_.start(parts_.timings.first_menu_wait_ms, [this] { show_now(); });
}

void MainWindow::show_after_first_menu() {
  if (!show_pending_ || show_settling_) return;
  if (parts_.timings.first_menu_settle_ms <= 0) return show_now();
  show_settling_ = true;
  show_timer_.cancel();
  show_timer_.start(parts_.timings.first_menu_settle_ms, [this] { show_now(); });
}

void MainWindow::show_now() {
  if (!show_pending_) return;
  show_pending_ = false;
  show_settling_ = false;
  show_timer_.cancel();
  Show();
}

void MainWindow::on_focus_menu() { menu_list_->SetFocus(); }

void MainWindow::on_menu_focus(wxFocusEvent& event) {
  if (accel_table_with_buffers_) SetAcceleratorTable(*accel_table_with_buffers_);
  event.Skip();
}

void MainWindow::on_menu_unfocus(wxFocusEvent& event) {
  if (!IsBeingDeleted() && accel_table_without_buffers_) SetAcceleratorTable(*accel_table_without_buffers_);
  event.Skip();
}

void MainWindow::on_close(wxCloseEvent& event) {
  if (session_.connected() && event.CanVeto()) {
    int answer = message_box(i18n::tr("Are you sure you want to exit?"), i18n::tr("Confirm Exit"),
                             wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    if (answer != wxYES) {
      event.Veto();
      return;
    }
  }
  if (modal_depth_ > 0) {
    // Destroying the window now would destroy the dialogs whose modal loops
    // are still on the stack. End them; the close follows once they return.
    session_.close();
    session_timers_.cancel();
    close_after_dialogs_ = true;
    end_modal_dialogs();
    return;
  }
  Destroy();
}

int MainWindow::show_modal(wxDialog& dialog) {
  wxWeakRef<MainWindow> self(this);
  // A session that has ended opens nothing more.
  if (!*session_token_) return wxID_CANCEL;
  show_now();
  ++modal_depth_;
  modal_dialogs_.push_back(&dialog);
  const int result = dialog.ShowModal();
  if (!self) return result;
  std::erase(modal_dialogs_, &dialog);
  leave_modal();
  return result;
}

void MainWindow::leave_modal() {
  --modal_depth_;
  if (modal_depth_ == 0 && close_after_dialogs_) {
    close_after_dialogs_ = false;
    CallAfter([this] { Close(true); });
  }
}

void MainWindow::end_modal_dialogs() {
  *session_token_ = false;
  options_dialog_ = nullptr;
  certificate_prompt_ = nullptr;
  for (wxDialog* dialog : modal_dialogs_) {
    // Disabled first: a key pressed before its loop has returned reaches
    // nothing.
    dialog->Disable();
    if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  }
}

wxDialog* MainWindow::certificate_prompt() const { return certificate_prompt_.get(); }

bool MainWindow::ask_certificate_trust(const net::CertificateInfo& info, const json& entry, std::uint64_t login,
                                       const std::function<bool()>& run_stopped) {
  auto current = [this, login, token = session_token_, &run_stopped] {
    return *token && !session_.ended() && login == session_.login_number() && !(run_stopped && run_stopped());
  };
  // One question at a time: a second run of the same session is told no.
  if (!current() || certificate_prompt_) return false;
  wxWeakRef<MainWindow> self(this);
  int result = wxID_CANCEL;
  pause_connection_timer();
  try {
    // On the heap: the window ends it when the session ends, and destroys it here.
    wxWeakRef<CertificatePromptDialog> dialog(new CertificatePromptDialog(this, info));
    certificate_prompt_ = dialog.get();
    result = show_modal(*dialog);
    if (dialog) dialog->Destroy();
  } catch (const std::exception& e) {
    logging::error(std::string("Could not show the certificate prompt: ") + e.what());
  }
  if (!self) return false;
  certificate_prompt_ = nullptr;
  if (!current()) return false;
  resume_connection_timer();
  if (result != wxID_OK) return false;
  // Written once: an entry stored meanwhile is kept, and the run is then
  // checked against it.
  if (config_manager_ && server_id_ && config_manager_->add_trusted_certificate(*server_id_, entry)) {
    report_failed_save(
        i18n::tr("The certificate is trusted until Tarvoss closes; the file does not hold it, so after a restart "
                 "you are asked again."));
  }
  return true;
}

void MainWindow::report_failed_save(const std::string& kept) {
  if (!config_manager_) return;
  const std::optional<config::SaveFailure> failure = config_manager_->last_save_failure();
  if (!failure) {
    told_save_failure_ = false;
    return;
  }
  if (told_save_failure_) return;
  told_save_failure_ = true;
  const std::string text = std::string(save_failure_message(*failure, wxString::FromUTF8(kept)).utf8_str());
  wxWeakRef<MainWindow> self(this);
  CallAfter([self, text] {
    if (self) self->message_box(text, i18n::tr("Save Failed"), wxOK | wxICON_ERROR);
  });
}

int MainWindow::message_box(const std::string& text, const std::string& caption, long style) {
  wxWeakRef<MainWindow> self(this);
  show_now();
  ++modal_depth_;
  const int answer = show_message_box(this, wxString::FromUTF8(text), wxString::FromUTF8(caption), style);
  if (self) leave_modal();
  return answer;
}

void MainWindow::send_answer(std::uint64_t login, const json& packet) {
  if (login != session_.login_number()) return;
  network_->send_packet(packet);
}

void MainWindow::modify_option_value(const config::KeyPath& key_path, const json& value, bool create_mode) {
  if (!config_manager_ || !server_id_) return;
  try {
    config_manager_->set_client_option(key_path, value, *server_id_, create_mode);
    config::set_item_in_dict(client_options, key_path, value, create_mode);
    report_failed_save(i18n::tr("The change applies until Tarvoss closes; the next start uses the settings saved before it."));
  } catch (const std::exception& e) {
    logging::error("Failed to change option " + key_path.text() + ": " + e.what());
  }
}

}  // namespace tarvoss::ui
