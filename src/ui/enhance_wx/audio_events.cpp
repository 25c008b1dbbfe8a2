/*
 * Gives a window's controls sound cues by binding handlers for focus, button, list, choice and
 * check box events. bind_sounds() puts one focus handler on the window and walks its children to
 * bind the handlers that fit each control's kind; an event then picks a cue name, and play_sfx()
 * adds the folder and hands it to the replaceable player, by default play_sound(). The handlers
 * call Skip() so that the dialog's own handlers still get the event. Windows that were bound are
 * remembered through weak references, which the destructor uses to unbind them.
 */
#include "ui/enhance_wx/audio_events.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <filesystem>
#include <vector>

#include "core/audio/audio_error.h"
#include "core/audio/cue_player.h"
#include "core/audio/sound_paths.h"
#include "core/common/logging.h"

namespace tarvoss::ui {

// Takes a path without its extension: "sounds/list_move" plays "sounds/list_move.wav". A missing
// file is silent and gives false, and exceptions derived from std::exception are logged, so a
// broken cue doesn't disturb the event handler that asked for it.
bool play_sound(const std::string& name, bool blocking) {
  const std::filesystem::path file = name + ".wav";
  try {
    // With an error code passed in, the file check reports trouble as false instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    return audio::output_cue_player()->play(file, blocking);
  } catch (const audio::AudioError& e) {
    logging::debug(std::string("Cue did not load: ") + e.what());
  } catch (const std::exception& e) {
    logging::note(std::string("Sound error: ") + e.what());
  }
  return false;
}

// The settings hold usable defaults from the start, so play_sfx() works even before
// audio_settings() is called; `configured` only records whether that call was made.
struct SoundBindingsMixin::State {
  wxWindow* window = nullptr;
  bool configured = false;
  std::string sounds_path = "sounds";
  bool block = false;
  CuePlayer player = [](const std::string& name, bool blocking) { play_sound(name, blocking); };
  // Windows we bound handlers on, so the destructor can take them back.
  std::vector<wxWeakRef<wxWindow>> bound;
};

SoundBindingsMixin::SoundBindingsMixin(wxWindow* window) : state_(std::make_unique<State>()) {
  state_->window = window;
}

SoundBindingsMixin::~SoundBindingsMixin() {
  // The dialog's controls may outlive this helper by a moment while the
  // dialog is torn down; no event may reach it after this point.
  for (auto& ref : state_->bound) {
    // The reference is null when the window has already been destroyed, and then there is nothing
    // to unbind.
    if (wxWindow* w = ref.get()) {
      unbind_sfx_from_control(w, true);
      w->Unbind(wxEVT_CHILD_FOCUS, &SoundBindingsMixin::on_focus_sfx, this);
    }
  }
}

void SoundBindingsMixin::set_cue_player(CuePlayer player) { state_->player = std::move(player); }

void SoundBindingsMixin::audio_settings(const std::string& sounds_path, bool block) {
  state_->sounds_path = sounds_path;
  state_->block = block;
  state_->configured = true;
}

// Call this after the controls are built, since only children that exist now are bound. A folder
// set earlier through audio_settings() is kept; otherwise the default one is filled in here.
void SoundBindingsMixin::bind_sounds(bool enable_focus, std::optional<int> recursion) {
  if (!state_->configured) audio_settings(audio::default_sounds_folder().string());
  toggle_focus_sfx(enable_focus);
  bind_sfx_to_area(state_->window, recursion);
}

void SoundBindingsMixin::play_sfx(const std::string& name, std::optional<bool> blocking,
                                  const std::optional<std::string>& path) {
  // A path or blocking flag given by the caller holds for this one cue and leaves the stored
  // settings alone.
  state_->player(path.value_or(state_->sounds_path) + "/" + name, blocking.value_or(state_->block));
}

// Without a control this acts on the whole window: child focus events travel up through the
// parents, so one handler there hears focus changes of the controls inside.
void SoundBindingsMixin::toggle_focus_sfx(bool enabled, wxWindow* ctrl) {
  wxWindow* target = ctrl != nullptr ? ctrl : state_->window;
  // Unbinding first keeps a second call from doubling the cue.
  target->Unbind(wxEVT_CHILD_FOCUS, &SoundBindingsMixin::on_focus_sfx, this);
  if (enabled) {
    target->Bind(wxEVT_CHILD_FOCUS, &SoundBindingsMixin::on_focus_sfx, this);
    state_->bound.emplace_back(target);
  }
}

namespace {

// Unbinds before binding, so repeated calls leave a single handler and a single cue. With `bind`
// false only the removal happens.
template <typename Handler>
void rebind(wxWindow* control, const wxEventTypeTag<wxCommandEvent>& type, Handler handler,
            SoundBindingsMixin* self, bool bind) {
  control->Unbind(type, handler, self);
  if (bind) control->Bind(type, handler, self);
}

}  // namespace

void SoundBindingsMixin::bind_sfx_to_control(wxWindow* control, bool include_focus) {
  if (control == nullptr) return;
  // A control of several kinds gets each kind's cue (a check-list box is a list box too).
  if (dynamic_cast<wxCheckListBox*>(control) != nullptr) {
    rebind(control, wxEVT_CHECKLISTBOX, &SoundBindingsMixin::on_checklistbox_sfx, this, true);
  }
  if (dynamic_cast<wxListBox*>(control) != nullptr) {
    rebind(control, wxEVT_LISTBOX, &SoundBindingsMixin::on_listbox_sfx, this, true);
  }
  if (dynamic_cast<wxButton*>(control) != nullptr) {
    rebind(control, wxEVT_BUTTON, &SoundBindingsMixin::on_button_sfx, this, true);
  }
  if (dynamic_cast<wxCheckBox*>(control) != nullptr) {
    rebind(control, wxEVT_CHECKBOX, &SoundBindingsMixin::on_checkbox_sfx, this, true);
  }
  if (dynamic_cast<wxChoice*>(control) != nullptr) {
    rebind(control, wxEVT_CHOICE, &SoundBindingsMixin::on_choice_sfx, this, true);
  }
  if (include_focus) toggle_focus_sfx(true, control);
  // Recorded whatever the control's kind, and possibly more than once; unbinding a handler that
  // isn't there has no effect.
  state_->bound.emplace_back(control);
}

// Needs no test of the control's kind, because Unbind() merely returns false for a handler that
// was never bound.
void SoundBindingsMixin::unbind_sfx_from_control(wxWindow* control, bool include_focus) {
  if (control == nullptr) return;
  rebind(control, wxEVT_CHECKLISTBOX, &SoundBindingsMixin::on_checklistbox_sfx, this, false);
  rebind(control, wxEVT_LISTBOX, &SoundBindingsMixin::on_listbox_sfx, this, false);
  rebind(control, wxEVT_BUTTON, &SoundBindingsMixin::on_button_sfx, this, false);
  rebind(control, wxEVT_CHECKBOX, &SoundBindingsMixin::on_checkbox_sfx, this, false);
  rebind(control, wxEVT_CHOICE, &SoundBindingsMixin::on_choice_sfx, this, false);
  if (include_focus) toggle_focus_sfx(false, control);
}

void SoundBindingsMixin::bind_sfx_to_area(wxWindow* root, std::optional<int> recursion, int level) {
  if (root == nullptr) return;
  for (wxWindow* child : root->GetChildren()) {
    // Focus is left out because the handler bind_sounds() can put on the window already hears
    // these controls; one on each control as well would play the cue twice.
    bind_sfx_to_control(child, false);
    // Only panels are entered, so controls inside another kind of container need their own
    // bind_sfx_to_control() call. No recursion value means no depth limit; counting from level 0,
    // a value of 0 binds the direct children only, and 1 also those inside their panels.
    if (dynamic_cast<wxPanel*>(child) != nullptr && (!recursion || level < *recursion)) {
      bind_sfx_to_area(child, recursion, level + 1);
    }
  }
}

// Mirrors bind_sfx_to_area() and needs the same recursion value to reach the same controls. The
// window's focus handler stays until toggle_focus_sfx(false).
void SoundBindingsMixin::unbind_sfx_from_area(wxWindow* root, std::optional<int> recursion, int level) {
  if (root == nullptr) return;
  for (wxWindow* child : root->GetChildren()) {
    unbind_sfx_from_control(child, false);
    if (dynamic_cast<wxPanel*>(child) != nullptr && (!recursion || level < *recursion)) {
      unbind_sfx_from_area(child, recursion, level + 1);
    }
  }
}

// The cue a control gives by its kind; a check box reports `checkbox_value`
// when the event carried one, else its current state.
void SoundBindingsMixin::cue_for_control(wxWindow* control, std::optional<int> checkbox_value) {
  // The check list must be tested before the plain list box it derives from, or its rows would
  // never report their check state. A null control fails all the casts and ends at
  // "element_focus".
  if (auto* checklist = dynamic_cast<wxCheckListBox*>(control)) {
    const int selected = checklist->GetSelection();
    if (selected == wxNOT_FOUND || checklist->GetCount() == 0) {
      play_sfx("list_move");
    } else {
      play_sfx(checklist->IsChecked(static_cast<unsigned>(selected)) ? "checkbox_list_on" : "checkbox_list_off");
    }
  } else if (dynamic_cast<wxListBox*>(control) != nullptr) {
    play_sfx("list_move");
  } else if (dynamic_cast<wxChoice*>(control) != nullptr) {
    play_sfx("dropdown_move");
  } else if (auto* checkbox = dynamic_cast<wxCheckBox*>(control)) {
    // On a focus event there is no value, so the box's present state is read: tabbing to a checked
    // box plays "checkbox_on".
    const int value = checkbox_value.value_or(static_cast<int>(checkbox->Get3StateValue()));
    if (value == wxCHK_CHECKED) {
      play_sfx("checkbox_on");
    } else if (value == wxCHK_UNCHECKED) {
      play_sfx("checkbox_off");
    } else {
      play_sfx("error");  // no value (undetermined) or wxNOT_FOUND
    }
  } else {
    play_sfx("element_focus");
  }
}

void SoundBindingsMixin::on_button_sfx(wxCommandEvent& event) {
  play_sfx("button_press");
  event.Skip();
}

// Picks the cue from the control that sent the event, or plays `fallback` when the sender is no
// window or not of the kind the handler expects.
void SoundBindingsMixin::cue_for_event(wxCommandEvent& event, bool expected_kind, const char* fallback,
                                       std::optional<int> checkbox_value) {
  auto* control = dynamic_cast<wxWindow*>(event.GetEventObject());
  if (control != nullptr && expected_kind) {
    cue_for_control(control, checkbox_value);
  } else {
    play_sfx(fallback);
  }
  event.Skip();
}

void SoundBindingsMixin::on_checkbox_sfx(wxCommandEvent& event) {
  cue_for_event(event, dynamic_cast<wxCheckBox*>(event.GetEventObject()) != nullptr, "error", event.GetInt());
}

void SoundBindingsMixin::on_listbox_sfx(wxCommandEvent& event) {
  cue_for_event(event, dynamic_cast<wxListBox*>(event.GetEventObject()) != nullptr, "list_move", std::nullopt);
}

// Shares the list handler, since cue_for_control() tells check lists apart: ticking the selected
// row plays "checkbox_list_on", unticking it "checkbox_list_off".
void SoundBindingsMixin::on_checklistbox_sfx(wxCommandEvent& event) {
  on_listbox_sfx(event);
}

void SoundBindingsMixin::on_choice_sfx(wxCommandEvent& event) {
  play_sfx("dropdown_move");
  event.Skip();
}

void SoundBindingsMixin::on_focus_sfx(wxChildFocusEvent& event) {
  wxWindow* control = event.GetWindow();
  // On its way up the event may name a parent of the focused control.
  wxWindow* focused = wxWindow::FindFocus();
  // The focused window replaces the reported one only when it lies inside it; otherwise the window
  // named by the event keeps its cue.
  if (focused != nullptr && control != nullptr && control != focused && control->IsDescendant(focused)) {
    control = focused;
  }
  cue_for_control(control, std::nullopt);
  event.Skip();
}

}  // namespace tarvoss::ui
