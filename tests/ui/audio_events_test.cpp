/*
 * Checks that wx controls trigger the right sound cues and that cue files play through the audio
 * output. The fixture builds a dialog with real controls and swaps the mixin's player for a lambda
 * that records each cue in cues_. Tests bind the sounds, push synthetic events into a control's
 * handler and compare what was recorded. Events are handled synchronously, so results can be
 * checked right after sending, but cues_ must be cleared between steps. The last test leaves the
 * dialog out and plays WAV files from a temporary folder.
 */
#include "ui/enhance_wx/audio_events.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <chrono>

#include "core/audio/audio_output.h"
#include "core/common/logging.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"
#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

struct Cue {
  std::string name;
  bool blocking;
  // Lets EXPECT_EQ compare whole vectors, so a cue with the right name but the wrong blocking flag
  // still fails.
  bool operator==(const Cue&) const = default;
};

// A dialog with one control of each kind, one more button inside a panel,
// and a recording cue player.
class SoundBindingsTest : public testing::Test {
 protected:
  void SetUp() override {
    dialog_ = new wxDialog(nullptr, wxID_ANY, "Cues");
    button_ = new wxButton(dialog_, wxID_ANY, "Press");
    checkbox_ = new wxCheckBox(dialog_, wxID_ANY, "Tick", wxDefaultPosition, wxDefaultSize, wxCHK_3STATE);
    list_ = new wxListBox(dialog_, wxID_ANY);
    list_->Append("one");
    list_->Append("two");
    checklist_ = new wxCheckListBox(dialog_, wxID_ANY);
    checklist_->Append("ticked");
    checklist_->Append("plain");
    // Item 0 is ticked and item 1 is not, so choosing the selected item is enough to pick between
    // the on and off cues.
    checklist_->Check(0);
    choice_ = new wxChoice(dialog_, wxID_ANY);
    choice_->Append("a");
    text_ = new wxTextCtrl(dialog_, wxID_ANY);
    panel_ = new wxPanel(dialog_);
    panel_button_ = new wxButton(panel_, wxID_ANY, "Inner");
    sounds_ = std::make_unique<ui::SoundBindingsMixin>(dialog_);
    sounds_->set_cue_player([this](const std::string& name, bool blocking) { cues_.push_back({name, blocking}); });
  }
  void TearDown() override {
    // The mixin was given the dialog pointer, so it goes first. Destroy only schedules a top-level
    // window for deletion, and pumping events lets that happen before the next test.
    sounds_.reset();
    dialog_->Destroy();
    test::pump_events();
  }

  // The value travels as the event's int: the new state for a checkbox, the item index for a list.
  // Command events climb to the parents, so handlers on the dialog see them too.
  static void send(wxWindow* control, wxEventType type, int value = 0) {
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    control->GetEventHandler()->ProcessEvent(event);
  }
  // Moves the focus the way wxGTK reports it: the control's own handler
  // gets a child-focus event that travels up through its parents. Under Xvfb
  // without a window manager the dialog never becomes active, so GTK would
  // not raise the event by itself (and test::focus_window crashes in
  // RequestUserAttention on a dialog there).
  void focus(wxWindow* control) {
    control->SetFocus();
    wxChildFocusEvent event(control);
    control->GetEventHandler()->ProcessEvent(event);
  }
  // Drops the blocking flag, for tests where only the names and their order matter.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : cues_) out.push_back(c.name);
    return out;
  }

  wxDialog* dialog_ = nullptr;
  wxButton* button_ = nullptr;
  wxCheckBox* checkbox_ = nullptr;
  wxListBox* list_ = nullptr;
  wxCheckListBox* checklist_ = nullptr;
  wxChoice* choice_ = nullptr;
  wxTextCtrl* text_ = nullptr;
  wxPanel* panel_ = nullptr;
  wxButton* panel_button_ = nullptr;
  std::unique_ptr<ui::SoundBindingsMixin> sounds_;
  std::vector<Cue> cues_;
};

TEST_F(SoundBindingsTest, CommandCuesByKindAndTheDialogsOwnHandlersStillRun) {
  int own_presses = 0;
  dialog_->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++own_presses; });
  sounds_->bind_sounds();
  sounds_->bind_sounds();  // binding twice does not double the cues

  struct Case {
    wxWindow* control;
    wxEventType type;
    int value;
    // Sets the selection that the cue depends on. It may be empty, and the loop checks for that
    // because calling an empty std::function throws.
    std::function<void()> prepare;
    std::string cue;
  };
  // In the toggle case the event names item 1, which is unticked, while item 0 is selected and
  // ticked, so the expected cue is checkbox_list_on. With no selection at all the checklist falls
  // back to list_move.
  const Case cases[] = {
      {button_, wxEVT_BUTTON, 0, {}, "sounds/button_press"},
      {checkbox_, wxEVT_CHECKBOX, 1, {}, "sounds/checkbox_on"},
      {checkbox_, wxEVT_CHECKBOX, 0, {}, "sounds/checkbox_off"},
      {checkbox_, wxEVT_CHECKBOX, wxNOT_FOUND, {}, "sounds/error"},
      {list_, wxEVT_LISTBOX, 0, {}, "sounds/list_move"},
      {checklist_, wxEVT_LISTBOX, 0, [&] { checklist_->SetSelection(0); }, "sounds/checkbox_list_on"},
      {checklist_, wxEVT_LISTBOX, 1, [&] { checklist_->SetSelection(1); }, "sounds/checkbox_list_off"},
      // A toggle tells the state of the selected item, not of the toggled one.
      {checklist_, wxEVT_CHECKLISTBOX, 1, [&] { checklist_->SetSelection(0); }, "sounds/checkbox_list_on"},
      {checklist_, wxEVT_LISTBOX, 0, [&] { checklist_->SetSelection(wxNOT_FOUND); }, "sounds/list_move"},
      {choice_, wxEVT_CHOICE, 0, {}, "sounds/dropdown_move"},
      {panel_button_, wxEVT_BUTTON, 0, {}, "sounds/button_press"},  // no limit by default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cue);
    // Starting empty for each case makes the comparison demand exactly one cue, so a double
    // binding would show up as two entries.
    cues_.clear();
    if (c.prepare) c.prepare();
    send(c.control, c.type, c.value);
    EXPECT_EQ(cues_, (std::vector<Cue>{{c.cue, false}}));
  }
  // The table presses button_ and panel_button_ once each, and both events must still climb to the
  // dialog's handler. A sound handler that consumed them would lower the count.
  EXPECT_EQ(own_presses, 2);
}

TEST_F(SoundBindingsTest, RecursionLimitsWhichPanelsAreBound) {
  // With a limit of -1 the dialog's direct children are bound but the button inside the panel is
  // not.
  sounds_->bind_sounds(false, -1);
  send(panel_button_, wxEVT_BUTTON);
  EXPECT_TRUE(cues_.empty());
  send(button_, wxEVT_BUTTON);
  EXPECT_EQ(names(), std::vector<std::string>{"sounds/button_press"});

  cues_.clear();
  // Binding one control directly works even though the limit left it out.
  sounds_->bind_sfx_to_control(panel_button_);
  send(panel_button_, wxEVT_BUTTON);
  EXPECT_EQ(names(), std::vector<std::string>{"sounds/button_press"});

  cues_.clear();
  sounds_->unbind_sfx_from_control(panel_button_);
  sounds_->unbind_sfx_from_area(dialog_);
  send(panel_button_, wxEVT_BUTTON);
  send(button_, wxEVT_BUTTON);
  EXPECT_TRUE(cues_.empty());
}

TEST_F(SoundBindingsTest, SettingsChooseTheFolderAndBlocking) {
  sounds_->audio_settings("/opt/cues", true);
  sounds_->bind_sounds();
  send(button_, wxEVT_BUTTON);
  // The folder and blocking flag passed here win over the settings for this one call.
  sounds_->play_sfx("error", false, std::string("elsewhere"));
  EXPECT_EQ(cues_, (std::vector<Cue>{{"/opt/cues/button_press", true}, {"elsewhere/error", false}}));
}

TEST_F(SoundBindingsTest, FocusCuesTellTheKindAndState) {
  sounds_->bind_sounds(true);
  // The focus cue reads the checkbox's current state, so it is ticked first to expect checkbox_on.
  checkbox_->SetValue(true);
  struct Case {
    wxWindow* control;
    std::string cue;
  };
  const Case cases[] = {
      {checkbox_, "sounds/checkbox_on"},
      {list_, "sounds/list_move"},
      {text_, "sounds/element_focus"},
      {choice_, "sounds/dropdown_move"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cue);
    cues_.clear();
    focus(c.control);
    EXPECT_EQ(names(), std::vector<std::string>{c.cue});
  }
  sounds_->toggle_focus_sfx(false);
  sounds_->toggle_focus_sfx(false);  // unbinding what is not bound does nothing
  cues_.clear();
  focus(checkbox_);
  EXPECT_TRUE(cues_.empty());

  // Focus cues for one control only.
  sounds_->bind_sfx_to_control(checklist_, true);
  checklist_->SetSelection(1);
  focus(checklist_);
  // Focus cues are still off for the other controls, so this adds nothing and a single name is
  // expected.
  focus(list_);
  EXPECT_EQ(names(), std::vector<std::string>{"sounds/checkbox_list_off"});
}

TEST(PlaySound, PlaysWavCuesThroughTheMixerAndIgnoresMissingOnes) {
  ASSERT_TRUE(audio::init_audio_output());
  test::TempDir dir;
  test::write_tone(dir / "button_press.wav", {.seconds = 0.2});
  // This file exists but holds no audio, which is a different failure from a missing file; both
  // must return false.
  test::write_file(dir / "broken.wav", "not a wave");
  std::vector<std::string> notes;
  logging::set_note_sink([&](std::string_view line) { notes.emplace_back(line); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ui::play_sound((dir / "button_press").string(), true));
  // A blocking call returns only once the tone has played. The tone lasts 200 ms, and the 150 ms
  // bound leaves 50 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_TRUE(ui::play_sound((dir / "button_press").string()));
  EXPECT_FALSE(ui::play_sound((dir / "missing").string()));
  EXPECT_FALSE(ui::play_sound((dir / "broken").string()));
  // The sink holds a reference to the local notes, so it must be removed before the test returns.
  // The list must be empty: failed cues are reported only by the return value.
  logging::set_note_sink({});
  EXPECT_TRUE(notes.empty());
  audio::shutdown_audio_output();
}

}  // namespace
}  // namespace tarvoss
