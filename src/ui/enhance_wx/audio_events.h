#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

class wxWindow;
class wxCommandEvent;
class wxChildFocusEvent;

namespace tarvoss::ui {

// Plays the cue file `name` + ".wav" (name with its folder). A file that is
// missing or does not load plays nothing; other failures print "Sound error:"
// and are otherwise ignored. With `blocking` it returns when the cue ends.
// wxSound cannot play on Debian's wxGTK (built without SDL it only knows
// OSS), so cues go through our mixer at their recorded volume, outside the
// music and ambience volumes. Returns whether the cue played.
bool play_sound(const std::string& name, bool blocking = false);

// Audible feedback for a dialog's controls: button presses, check box ticks,
// list and drop-down moves and, when switched on, focus changes. A dialog
// derives from it (or holds one) and calls bind_sounds() once its controls
// exist. Every handler plays its cue and passes the event on, so the dialog's
// own handlers still run. UI thread only.
class SoundBindingsMixin {
 public:
  // What plays a cue: (file name without ".wav", blocking). Tests record it.
  using CuePlayer = std::function<void(const std::string& name, bool blocking)>;

  explicit SoundBindingsMixin(wxWindow* window);
  virtual ~SoundBindingsMixin();
  SoundBindingsMixin(const SoundBindingsMixin&) = delete;
  SoundBindingsMixin& operator=(const SoundBindingsMixin&) = delete;

  // Focus cues of the window itself on or off, and command cues for its
  // children down to `recursion` panel levels (absent: no limit).
  void bind_sounds(bool enable_focus = false, std::optional<int> recursion = std::nullopt);
  // Cue folder and default blocking; call before bind_sounds to change them.
  void audio_settings(const std::string& sounds_path = "sounds", bool block = false);
  void play_sfx(const std::string& name, std::optional<bool> blocking = std::nullopt,
                const std::optional<std::string>& path = std::nullopt);

  void toggle_focus_sfx(bool enabled, wxWindow* ctrl = nullptr);
  void bind_sfx_to_control(wxWindow* control, bool include_focus = false);
  void unbind_sfx_from_control(wxWindow* control, bool include_focus = false);
  void bind_sfx_to_area(wxWindow* root, std::optional<int> recursion = 0, int level = 0);
  void unbind_sfx_from_area(wxWindow* root, std::optional<int> recursion = 0, int level = 0);

  void on_button_sfx(wxCommandEvent& event);
  void on_checkbox_sfx(wxCommandEvent& event);
  void on_listbox_sfx(wxCommandEvent& event);
  void on_checklistbox_sfx(wxCommandEvent& event);
  void on_choice_sfx(wxCommandEvent& event);
  void on_focus_sfx(wxChildFocusEvent& event);

  // Replaces the player (play_sound by default).
  void set_cue_player(CuePlayer player);

 private:
  struct State;
  void cue_for_control(wxWindow* control, std::optional<int> checkbox_value);
  // The event's control gives its cue when it is of the handler's kind, else `fallback`.
  void cue_for_event(wxCommandEvent& event, bool expected_kind, const char* fallback,
                     std::optional<int> checkbox_value);
  std::unique_ptr<State> state_;
};

}  // namespace tarvoss::ui
