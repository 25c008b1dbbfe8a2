#pragma once
// The client options dialog: the current server's options (the default
// profile with the server's overrides) or the default profile itself, on four
// notebook pages, with the music and ambience volumes heard at once while it
// is open and put back to the stored values when it closes. Its buttons save,
// reset a page, and copy a page between the default profile and the server.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "core/common/json.h"
#include "core/config/option_form.h"
#include "ui/enhance_wx/audio_events.h"

class wxButton;
class wxCheckBox;
class wxCheckListBox;
class wxChoice;
class wxNotebook;
class wxRadioBox;
class wxSpinCtrl;
class wxSpinEvent;
class wxStaticText;
class wxTextCtrl;
class wxSizer;

namespace tarvoss::audio {
class SoundManager;
}
namespace tarvoss::config {
class ConfigManager;
struct SaveFailure;
}

namespace tarvoss::ui {

class ClientOptionsDialog : public wxDialog, public SoundBindingsMixin {
 public:
  // Called with the server's options each time the dialog loads or saves
  // them, so the opener holds what the dialog last loaded.
  using OptionsListener = std::function<void(const json& options)>;

  // `server_id` absent: only the default profile can be edited (no server is
  // chosen, as from the login dialog). `options`: the opener's current options
  // for the server; absent, they are read from the store. Without a sound
  // manager nothing is previewed or restored.
  ClientOptionsDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store,
                      std::optional<std::string> server_id, const json& lang_codes,
                      std::shared_ptr<audio::SoundManager> sound_manager, const json* options = nullptr,
                      OptionsListener listener = {});
  ~ClientOptionsDialog() override;

  // "server" or "default".
  const std::string& profile_mode() const { return profile_mode_; }
  const json& options() const { return options_; }
  const config::OptionRows& rows() const { return rows_; }

  void on_mode_change(wxCommandEvent& event);
  void on_music_spin_change(wxSpinEvent& event);
  void on_ambience_spin_change(wxSpinEvent& event);
  void on_done(wxCommandEvent& event);
  void on_close(wxCloseEvent& event);
  void on_save(wxCommandEvent& event);
  void on_reset_to_last_used(wxCommandEvent& event);
  void on_reset_to_defaults(wxCommandEvent& event);
  void on_set_as_default(wxCommandEvent& event);
  void on_apply_to_server(wxCommandEvent& event);

  // The controls, for tests and the accessibility check.
  wxRadioBox* profile_choice() const { return profile_choice_; }
  wxTextCtrl* nickname_field() const { return nickname_; }
  wxStaticText* address_hint() const { return address_hint_; }
  wxNotebook* notebook() const { return notebook_; }
  wxSpinCtrl* music_volume() const { return music_volume_; }
  wxSpinCtrl* ambience_volume() const { return ambience_volume_; }
  wxStaticText* music_override_note() const { return music_note_; }
  wxStaticText* ambience_override_note() const { return ambience_note_; }
  wxCheckBox* mute_global_chat() const { return mute_global_; }
  wxCheckBox* mute_table_chat() const { return mute_table_; }
  wxCheckBox* include_language_filters() const { return language_filters_; }
  wxChoice* chat_input_language() const { return chat_language_; }
  wxCheckListBox* language_subscriptions() const { return subscriptions_; }
  wxCheckBox* invert_multiline_enter() const { return invert_enter_; }
  wxCheckBox* play_typing_sounds() const { return typing_sounds_; }
  wxCheckBox* speak_directly() const { return speak_directly_; }
  wxChoice* start_as_visible() const { return start_visible_; }
  wxChoice* start_with_password() const { return start_password_; }
  wxTextCtrl* default_password_text() const { return password_text_; }
  wxCheckListBox* creation_notifications() const { return notifications_; }
  wxButton* reset_last_used_button() const { return reset_last_used_; }
  wxButton* reset_defaults_button() const { return reset_defaults_; }
  wxButton* set_as_default_button() const { return set_as_default_; }
  wxButton* apply_to_server_button() const { return apply_to_server_; }
  wxButton* save_button() const { return save_; }
  wxButton* done_button() const { return done_; }

 private:
  void build_controls(const json& overrides);
  wxWindow* build_audio_page(const json& overrides);
  wxWindow* build_social_page();
  wxWindow* build_interface_page();
  wxWindow* build_local_table_page();
  void bind_events();
  void show_mode_elements();
  // The store's live default profile (an empty map when it has none).
  json& defaults();
  void reload_options();
  config::OptionValues shown_values() const;
  void show_values(const config::OptionValues& values, std::optional<config::OptionPage> page);
  void _repopulate_fields();
  void _reset_current_tab_fields(const json& source);
  void _restore_volumes();
  // The success message, or the save that failed (every value shown stays).
  void report_saved(const std::optional<config::SaveFailure>& failure, const wxString& success);
  void preview_volumes(int music, int ambience);
  config::OptionPage current_page() const;
  wxString current_tab_name() const;
  bool ask(const wxString& question, const wxString& caption);
  void on_char_hook(wxKeyEvent& event);

  std::shared_ptr<config::ConfigManager> store_;
  std::optional<std::string> server_id_;
  json lang_codes_;
  std::shared_ptr<audio::SoundManager> sound_manager_;
  json options_;
  OptionsListener listener_;
  config::OptionRows rows_;
  std::string profile_mode_ = "server";
  // The control whose focus was reported last (compared only, never used).
  wxWindow* focus_reported_ = nullptr;

  wxRadioBox* profile_choice_ = nullptr;
  wxStaticText* nickname_label_ = nullptr;
  wxTextCtrl* nickname_ = nullptr;
  wxStaticText* address_hint_ = nullptr;
  wxNotebook* notebook_ = nullptr;
  wxSpinCtrl* music_volume_ = nullptr;
  wxSpinCtrl* ambience_volume_ = nullptr;
  wxStaticText* music_note_ = nullptr;
  wxStaticText* ambience_note_ = nullptr;
  wxCheckBox* mute_global_ = nullptr;
  wxCheckBox* mute_table_ = nullptr;
  wxCheckBox* language_filters_ = nullptr;
  wxChoice* chat_language_ = nullptr;
  wxCheckListBox* subscriptions_ = nullptr;
  wxCheckBox* invert_enter_ = nullptr;
  wxCheckBox* typing_sounds_ = nullptr;
  wxCheckBox* speak_directly_ = nullptr;
  wxChoice* start_visible_ = nullptr;
  wxChoice* start_password_ = nullptr;
  wxTextCtrl* password_text_ = nullptr;
  wxCheckListBox* notifications_ = nullptr;
  wxButton* reset_last_used_ = nullptr;
  wxButton* reset_defaults_ = nullptr;
  wxButton* set_as_default_ = nullptr;
  wxButton* apply_to_server_ = nullptr;
  wxButton* save_ = nullptr;
  wxButton* done_ = nullptr;
};

}  // namespace tarvoss::ui
