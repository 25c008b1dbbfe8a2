// The client options dialog: what it shows, the profile switch, the volume
// preview and restore, its five actions with their questions, its cues and
// keyboard reach; and, against the WebSocket peer, the main window opening it.
#include "ui/options_dialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cmath>

#include "core/audio/audio_test_support.h"
#include "core/audio/mixer.h"
#include "core/audio/sound_manager.h"
#include "core/common/json_file.h"
#include "core/config/option_profiles.h"
#include "support/temp_dir.h"
#include "support/sound_files.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/login_dialog.h"
#include "ui/login_test_support.h"
#include "ui/main_window_fixture.h"
#include "ui/modal_test_support.h"
#include "ui/server_manager.h"

namespace tarvoss {
namespace {

using ui::ClientOptionsDialog;
using Texts = std::vector<std::string>;

// The std::string copies the characters out of the temporary buffer that utf8_str returns, so the
// result outlives it. Comparing UTF-8 strings also makes failures print readable text.
std::string text_of(const wxString& s) { return std::string(s.utf8_str()); }

// wxChoice and wxCheckListBox both derive from wxItemContainerImmutable, so this one reader serves
// the choices and the ticked lists. Rows come back in display order, and an empty name stays an
// empty string instead of being skipped, which the tests with "" as a game name depend on.
Texts rows_of(const wxItemContainerImmutable* control) {
  Texts rows;
  for (unsigned i = 0; i < control->GetCount(); ++i) rows.push_back(text_of(control->GetString(i)));
  return rows;
}

// Indexes match those of rows_of on the same list, so a test can compare names and ticks side by
// side.
std::vector<bool> checks_of(const wxCheckListBox* list) {
  std::vector<bool> checks;
  for (unsigned i = 0; i < list->GetCount(); ++i) checks.push_back(list->IsChecked(i));
  return checks;
}

// The button is looked up again by its id under its own parent, and the handler runs to its end
// before this returns. Any message box the handler raises must therefore have its answer scripted
// before the call.
void click(wxButton* button) { test::click_button(button->GetParent(), button->GetId()); }

// wxRadioBox::SetSelection moves the selection without sending an event, so the wxEVT_RADIOBOX a
// user's choice would cause is built and sent by hand. Choice 0 is the server's profile, 1 the
// default profile.
void switch_mode(ClientOptionsDialog& dialog, int choice) {
  dialog.profile_choice()->SetSelection(choice);
  wxCommandEvent event(wxEVT_RADIOBOX, dialog.profile_choice()->GetId());
  event.SetInt(choice);
  event.SetEventObject(dialog.profile_choice());
  dialog.profile_choice()->ProcessWindowEvent(event);
}

// A store with one server ("Alpha") whose overrides hold a music volume, and
// a default profile with languages and games of every awkward kind.
struct OptionsSetup {
  // Declaration order matters here: members are initialised from top to bottom, and the sound
  // manager is built from the mixer and from the directory inside data.
  test::TestStore data;
  std::string alpha;
  std::shared_ptr<audio::Mixer> mixer = audio::Mixer::create(48000);
  std::shared_ptr<audio::SoundManager> sounds = std::make_shared<audio::SoundManager>(mixer, data.dir.path());
  json lang_codes = {{"cs", "Czech"}, {"en", "English"}};

  // The lock is held for the whole set-up because `defaults` is a reference into the store's own
  // JSON. The edits go straight into memory, and save_profiles then writes them out.
  OptionsSetup() {
    alpha = data.store->add_server("Alpha", "alpha.example", 9000);
    auto guard = data.store->lock();
    json& defaults = data.store->profiles()["client_options_defaults"];
    // Elvish has no entry in lang_codes, so it tells apart the lists built from stored names and
    // those that also need a code.
    defaults["social"]["language_subscriptions"] = {{"Czech", true}, {"Elvish", true}, {"English", false}};
    // The slash is also the separator in option paths such as "audio/music_volume", the ampersand
    // marks a mnemonic in wx labels, and the last name is empty. Each must survive as one plain
    // key.
    defaults["local_table"]["creation_notifications"] = {{"Chess", true}, {"a/b & c", false}, {"", true}};
    // A value that matches no row of the choice. Opening, switching the mode and resetting each
    // treat it in their own way, and tests below pin down all three.
    defaults["local_table"]["start_as_visible"] = "sometimes";
    data.store->save_profiles();
    // Stored under Alpha's id only. The default music volume stays 20, so 35 against 20 shows
    // which profile a value was read from.
    data.store->set_client_option("audio/music_volume", 35, alpha, true);
  }
  // Reads the text on disk, so two calls compare the exact bytes before and after an action.
  // defaults() below instead copies what the store holds in memory.
  std::string file() const { return test::read_file(data.store->profiles_path()); }
  json defaults() const { return data.store->profiles()["client_options_defaults"]; }
};

// The dialog is never shown here: its constructor creates and fills the controls, so they can be
// read at once without a modal loop.
TEST(ClientOptionsDialog, OpensOnTheServersOptions) {
  OptionsSetup s;
  ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, s.sounds);
  EXPECT_EQ(dialog.GetTitle(), "Client Options Profile");
  EXPECT_EQ(dialog.profile_mode(), "server");
  EXPECT_EQ(dialog.profile_choice()->GetSelection(), 0);
  EXPECT_EQ(dialog.nickname_field()->GetValue(), "Alpha");
  EXPECT_EQ(dialog.address_hint()->GetLabel(), "Address: alpha.example:9000");
  EXPECT_EQ(dialog.music_volume()->GetValue(), 35);
  // Alpha overrides only the music volume, so the ambience volume falls through to the default of
  // 20.
  EXPECT_EQ(dialog.ambience_volume()->GetValue(), 20);
  // The note exists only where the server overrides the default. It is asserted before the next
  // line dereferences it, and the ambience volume, which has no override, gives a null pointer.
  ASSERT_NE(dialog.music_override_note(), nullptr);
  EXPECT_EQ(dialog.music_override_note()->GetLabel(), "(Override - Default: 20%)");
  EXPECT_EQ(dialog.ambience_override_note(), nullptr);
  EXPECT_EQ(rows_of(dialog.chat_input_language()), (Texts{"Czech", "Elvish", "English"}));
  EXPECT_EQ(dialog.chat_input_language()->GetStringSelection(), "English");
  // Elvish has no code: chosen as input language, never subscribed here.
  EXPECT_EQ(rows_of(dialog.language_subscriptions()), (Texts{"Czech cs", "English en"}));
  EXPECT_EQ(checks_of(dialog.language_subscriptions()), (std::vector<bool>{true, false}));
  // Rows keep the stored order: sorting would have put the empty name first, not last.
  EXPECT_EQ(rows_of(dialog.creation_notifications()), (Texts{"Chess", "a/b & c", ""}));
  EXPECT_EQ(checks_of(dialog.creation_notifications()), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(dialog.language_subscriptions()->GetSelection(), 0);
  EXPECT_EQ(dialog.creation_notifications()->GetSelection(), 0);
  // At opening, a stored value that matches no row leaves the choice with nothing selected. After
  // a mode switch the same value shows "ask" instead.
  EXPECT_EQ(dialog.start_as_visible()->GetSelection(), wxNOT_FOUND);  // "sometimes"
  EXPECT_EQ(dialog.start_with_password()->GetStringSelection(), "never");
  EXPECT_TRUE(dialog.play_typing_sounds()->GetValue());
  // These two buttons trade places with the mode: copying to the defaults is offered on the
  // server's profile, copying to the server on the default profile.
  EXPECT_FALSE(dialog.apply_to_server_button()->IsShown());
  EXPECT_TRUE(dialog.set_as_default_button()->IsShown());
  // The default item is what Enter presses, and the keyboard tests further down save that way.
  EXPECT_EQ(dialog.GetDefaultItem(), dialog.save_button());
  EXPECT_EQ(dialog.notebook()->GetPageCount(), 4u);
  Texts pages;
  for (size_t i = 0; i < dialog.notebook()->GetPageCount(); ++i) pages.push_back(text_of(dialog.notebook()->GetPageText(i)));
  // The order is part of the contract for this test file: other tests select pages by index, so 0
  // is Audio, 1 Social, 2 Interface and 3 Local Table.
  EXPECT_EQ(pages, (Texts{"Audio", "Social", "Interface", "Local Table"}));
  // Every control carries the name its label gives it.
  const std::vector<std::pair<wxWindow*, const char*>> names = {
      {dialog.profile_choice(), "Profile Selection"},
      {dialog.nickname_field(), "Server Nickname"},
      // The label on screen says "(spin button)"; the screen reader says the role itself.
      {dialog.music_volume(), "Music Volume"},
      {dialog.ambience_volume(), "Ambience Volume"},
      {dialog.mute_global_chat(), "Mute Global Chat"},
      {dialog.chat_input_language(), "Chat Input Language"},
      {dialog.language_subscriptions(), "Language Channel Subscriptions"},
      {dialog.play_typing_sounds(), "Play Typing Sounds While Editing"},
      {dialog.speak_directly(), "Speak Directly Through Speech Dispatcher, Not the Screen Reader"},
      {dialog.start_as_visible(), "Start table as publicly visible"},
      {dialog.default_password_text(), "Default password text"},
      {dialog.creation_notifications(), "Receive notifications when these game tables are created"},
      {dialog.reset_last_used_button(), "Reset from Last Used Settings"},
      {dialog.save_button(), "Save All Settings"},
  };
  for (const auto& [control, name] : names) EXPECT_EQ(ui::get_accessible_name(control), name);
  // The notes beside them, which the focus never reaches, are their descriptions.
  const char* hotkeys = "Note: F7-F10 hotkeys also adjust volumes. Changes here are saved per-server.";
  // The override note comes in front of the hotkey hint for the music volume only, because 35
  // overrides 20 there. The ambience volume has nothing to override and carries the hint alone.
  const std::vector<std::pair<wxWindow*, wxString>> descriptions = {
      {dialog.profile_choice(), "Options for: Alpha"},
      {dialog.nickname_field(), "Options for: Alpha. Address: alpha.example:9000"},
      {dialog.music_volume(), wxString("(Override - Default: 20%) ") + hotkeys},
      {dialog.ambience_volume(), hotkeys},
  };
  for (const auto& [control, description] : descriptions) {
    EXPECT_EQ(ui::get_accessible_description(control), description) << ui::get_accessible_name(control);
  }

  // A server the store no longer holds, and no codes: still opens.
  ClientOptionsDialog unknown(nullptr, s.data.store, std::string("gone"), json::array({"x"}), nullptr);
  // Three inputs are unusable at once: an id without a server, an array in place of the code
  // table, and no sound manager. The nickname and host come out empty, and the port falls back to
  // 8000.
  EXPECT_EQ(unknown.nickname_field()->GetValue(), "");
  EXPECT_EQ(unknown.address_hint()->GetLabel(), "Address: :8000");
  EXPECT_EQ(unknown.language_subscriptions()->GetCount(), 0u);
  EXPECT_EQ(unknown.language_subscriptions()->GetSelection(), wxNOT_FOUND);
  // The input languages come from the names in the default profile and need no codes, so all three
  // remain, while the subscription list, which pairs names with codes, is empty.
  EXPECT_EQ(unknown.chat_input_language()->GetCount(), 3u);
  EXPECT_EQ(unknown.music_override_note(), nullptr);
}

// One dialog goes from server to default and back, and is then shown modally twice. Each part
// starts from the state the one before it left, so the order of the blocks matters.
TEST(ClientOptionsDialog, ModeSwitchRefillsPreviewsAndDoneRestores) {
  OptionsSetup s;
  ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, s.sounds);
  dialog.music_volume()->SetValue(80);  // an edit the switch drops
  switch_mode(dialog, 1);
  EXPECT_EQ(dialog.profile_mode(), "default");
  for (wxWindow* hidden : std::initializer_list<wxWindow*>{dialog.nickname_field(), dialog.address_hint(),
                                                           dialog.reset_defaults_button(), dialog.set_as_default_button()}) {
    EXPECT_FALSE(hidden->IsShown());
  }
  EXPECT_TRUE(dialog.apply_to_server_button()->IsShown());
  EXPECT_EQ(dialog.music_volume()->GetValue(), 20);
  // The spin control holds percent and the sound manager a fraction: 20 / 100 = 0.20. Refilling
  // the page also applies the volume, so the switch can be heard without a save.
  EXPECT_DOUBLE_EQ(s.sounds->music_volume(), 0.20);
  EXPECT_EQ(dialog.start_as_visible()->GetStringSelection(), "ask");  // unknown value after a switch
  switch_mode(dialog, 0);
  EXPECT_TRUE(dialog.nickname_field()->IsShown());
  EXPECT_FALSE(dialog.apply_to_server_button()->IsShown());
  // Back on the stored override of 35. The 80 typed before the first switch is not remembered.
  EXPECT_EQ(dialog.music_volume()->GetValue(), 35);
  EXPECT_DOUBLE_EQ(s.sounds->music_volume(), 0.35);

  // Done (and so Escape) and the close box put the stored volumes back.
  for (bool close_box : {false, true}) {
    SCOPED_TRACE(close_box);
    // 0.9 equals neither stored volume, so finding 0.35 and 0.20 afterwards proves that closing
    // the dialog set them.
    s.sounds->set_music_volume(0.9);
    s.sounds->set_ambience_volume(0.9);
    const int result = test::run_modal(dialog, [&] {
      if (close_box) {
        dialog.Close();
      } else {
        click(dialog.done_button());
      }
    });
    // run_modal returns kStillOpen or kTimedOut if it had to end the dialog itself. wxID_CANCEL
    // therefore shows that the button or the close box did it. Ending a modal loop only hides the
    // dialog, so the next pass can show it again.
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_DOUBLE_EQ(s.sounds->music_volume(), 0.35);
    EXPECT_DOUBLE_EQ(s.sounds->ambience_volume(), 0.20);
  }
}

// Every question, and a No that changes nothing.
TEST(ClientOptionsDialog, EveryActionAsksAndNoChangesNothing) {
  // One row per action. `mode` and `page` set the scene, and `button` points to the getter rather
  // than to a control, because each pass of the loop creates a dialog of its own.
  struct Case {
    const char* label;
    int mode;
    int page;
    wxButton* (ClientOptionsDialog::*button)() const;
    const char* question;
    const char* caption;
  };
  // The question quotes the title of the open page, so `page` and the wording go together: page 2
  // must say "Interface", page 3 "Local Table".
  const std::vector<Case> cases = {
      {"reset last used, server", 0, 0, &ClientOptionsDialog::reset_last_used_button,
       "Reset Audio settings to last saved server profile values?", "Confirm Reset"},
      {"reset last used, default", 1, 1, &ClientOptionsDialog::reset_last_used_button,
       "Reset Social settings to last saved default profile values?", "Confirm Reset"},
      {"reset from defaults", 0, 2, &ClientOptionsDialog::reset_defaults_button,
       "Reset Interface settings to defaults for this server?", "Confirm Reset"},
      {"apply to default", 0, 3, &ClientOptionsDialog::set_as_default_button,
       "Set current Local Table settings as defaults for all servers?\n\nThis will overwrite existing default "
       "settings.\nServer-specific settings will remain unchanged.",
       "Confirm Set as Default"},
      {"apply to server", 1, 0, &ClientOptionsDialog::apply_to_server_button,
       "Apply default Audio settings to this server?\n\nThis will overwrite the current server-specific settings "
       "for this section, without updating the defaults.",
       "Confirm Apply to Server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OptionsSetup s;
    ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, s.sounds);
    // The switch comes before the edits below because it refills the controls and would drop them.
    switch_mode(dialog, c.mode);
    dialog.notebook()->SetSelection(static_cast<size_t>(c.page));
    // One edit on each of the four pages: 77 on Audio, a tick each on Social and Interface, text
    // on Local Table. Whichever page an action works on, there is a changed value it could wrongly
    // overwrite.
    dialog.music_volume()->SetValue(77);
    dialog.mute_table_chat()->SetValue(true);
    dialog.invert_multiline_enter()->SetValue(true);
    dialog.default_password_text()->ChangeValue("typed");
    // Taken after the mode switch and the edits, right before the click, so any difference later
    // can only come from the action.
    const std::string file = s.file();
    // In place before the click, since the question is asked while the click is being handled.
    test::MessageBoxScript boxes({wxNO});
    click((dialog.*c.button)());
    // Exactly one box: after a No there is no second one reporting a result.
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].message, c.question);
    EXPECT_EQ(boxes.calls()[0].caption, c.caption);
    EXPECT_EQ(boxes.calls()[0].style, wxYES_NO | wxICON_QUESTION);
    EXPECT_EQ(s.file(), file);
    EXPECT_EQ(dialog.music_volume()->GetValue(), 77);
    EXPECT_TRUE(dialog.mute_table_chat()->GetValue());
    EXPECT_TRUE(dialog.invert_multiline_enter()->GetValue());
    EXPECT_EQ(dialog.default_password_text()->GetValue(), "typed");
  }
}

// The three resets each take one Yes from the script. Values are edited on the open page and on
// others, so the test sees both what a reset replaces and what it must leave alone.
TEST(ClientOptionsDialog, ResetsRefillOnlyTheCurrentPage) {
  OptionsSetup s;
  std::vector<json> heard;
  // Declared before the dialog, which gets its address, so it is destroyed after the dialog.
  const json opener = s.data.store->get_client_options(s.alpha);
  ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, s.sounds, &opener,
                             [&](const json& options) { heard.push_back(options); });
  test::MessageBoxScript boxes({wxYES, wxYES, wxYES});
  // From the default profile, on the Audio page: heard at once, Social kept.
  dialog.mute_table_chat()->SetValue(true);
  // The notebook is still on its first page, Audio. The music volume goes from Alpha's 35 to the
  // default 20 and the sound manager to 0.20, while the tick just set on Social survives.
  click(dialog.reset_defaults_button());
  EXPECT_EQ(dialog.music_volume()->GetValue(), 20);
  EXPECT_DOUBLE_EQ(s.sounds->music_volume(), 0.20);
  EXPECT_TRUE(dialog.mute_table_chat()->GetValue());
  // From the last saved values, on the Local Table page: a stored value that
  // is no row leaves the choice as it was.
  dialog.notebook()->SetSelection(3);
  // Row 2 reads "never". The stored "sometimes" matches no row, so the reset leaves this selection
  // in place, unlike a mode switch, which falls back to "ask".
  dialog.start_as_visible()->SetSelection(2);
  dialog.default_password_text()->ChangeValue("typed");
  // Row 1 is "a/b & c", stored as false. The reset has to untick it again and give back the true,
  // false, true of the stored list.
  dialog.creation_notifications()->Check(1, true);
  // An edit on a page that is not open. It must still read 60 after the reset of Local Table.
  dialog.music_volume()->SetValue(60);
  click(dialog.reset_last_used_button());
  EXPECT_EQ(dialog.start_as_visible()->GetStringSelection(), "never");
  EXPECT_EQ(dialog.default_password_text()->GetValue(), "");
  EXPECT_EQ(checks_of(dialog.creation_notifications()), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(dialog.music_volume()->GetValue(), 60);
  // Two resets have run by now but the callback was called once, so a reset from the defaults and
  // one from the saved values differ in what they tell the opener.
  ASSERT_EQ(heard.size(), 1u);  // the server's options were reloaded for the opener
  EXPECT_EQ(heard[0], s.data.store->get_client_options(s.alpha));
  // In the default profile the stored default is the source.
  switch_mode(dialog, 1);
  dialog.notebook()->SetSelection(2);
  dialog.play_typing_sounds()->SetValue(false);
  click(dialog.reset_last_used_button());
  EXPECT_TRUE(dialog.play_typing_sounds()->GetValue());
  // Three resets, three questions: a reset that succeeds shows no message of its own.
  EXPECT_EQ(boxes.calls().size(), 3u);
}

// The scripted answers are used in order, and the indexes below rely on it: 0 and 1 are the
// question and success of the copy to the defaults, 2 the success of the save, 3 and 4 the
// question and success of the copy to the server.
TEST(ClientOptionsDialog, SaveInTheDefaultProfileAndCopiesBetweenProfiles) {
  OptionsSetup s;
  std::vector<json> heard;
  ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, s.sounds, nullptr,
                             [&](const json& options) { heard.push_back(options); });
  // Apply to Default Profile, Audio page: only the defaults change.
  test::MessageBoxScript boxes({wxYES, wxOK, wxOK, wxYES, wxOK});
  dialog.ambience_volume()->SetValue(45);
  click(dialog.set_as_default_button());
  EXPECT_EQ(boxes.calls()[1].message, "Audio default settings updated successfully!");
  EXPECT_EQ(boxes.calls()[1].caption, "Success");
  EXPECT_EQ(boxes.calls()[1].style, wxOK | wxICON_INFORMATION);
  // The whole Audio page is copied as shown, not just the edited value. The 35 comes from Alpha's
  // override and so becomes the default too, next to the new 45.
  EXPECT_EQ(s.defaults()["audio"], json({{"music_volume", 35}, {"ambience_volume", 45}}));
  // Read through a reopened store, so this is what reached the disk. Alpha still overrides the
  // music volume alone and takes the ambience volume from the defaults.
  EXPECT_EQ(s.data.reopen()->profiles()["server_options"][s.alpha], json({{"audio", {{"music_volume", 35}}}}));
  switch_mode(dialog, 1);
  EXPECT_EQ(dialog.ambience_volume()->GetValue(), 45);

  // Save in the default profile: a new game is added, an unlisted language is not.
  {
    // The braces release the lock before the save is clicked. The entries are removed behind the
    // dialog's back, so it still lists Chess and English as rows while the store no longer knows
    // them.
    auto guard = s.data.store->lock();
    s.data.store->profiles()["client_options_defaults"]["local_table"]["creation_notifications"].erase("Chess");
    s.data.store->profiles()["client_options_defaults"]["social"]["language_subscriptions"].erase("English");
  }
  // Social is opened for the copy to the server further down, which takes the current page. The
  // save reaches beyond that page: the Chess row belongs to Local Table and is stored all the
  // same.
  dialog.notebook()->SetSelection(1);
  dialog.language_subscriptions()->Check(1, true);  // English
  dialog.creation_notifications()->Check(0, false);  // Chess
  dialog.mute_global_chat()->SetValue(true);
  click(dialog.save_button());
  EXPECT_EQ(boxes.calls()[2].message, "Default profile settings saved successfully!");
  const json stored = s.data.reopen()->profiles()["client_options_defaults"];
  EXPECT_EQ(stored["social"]["language_subscriptions"], json({{"Czech", true}, {"Elvish", true}}));
  // Chess had been erased from the store and is added anew from its row with the tick it shows,
  // after the names that had stayed.
  EXPECT_EQ(stored["local_table"]["creation_notifications"], json({{"a/b & c", false}, {"", true}, {"Chess", false}}));
  EXPECT_EQ(stored["social"]["mute_global_chat"], true);
  EXPECT_TRUE(heard.empty());  // the server's options were not reloaded

  // Apply to Current Server copies the stored default, not the edit on the page.
  dialog.mute_global_chat()->SetValue(false);
  click(dialog.apply_to_server_button());
  EXPECT_EQ(boxes.calls()[4].message, "Social settings applied to server successfully!");
  const json overrides = s.data.reopen()->profiles()["server_options"][s.alpha];
  EXPECT_EQ(overrides["social"]["mute_global_chat"], true);
  EXPECT_EQ(overrides["social"]["language_subscriptions"], stored["social"]["language_subscriptions"]);
  // The copy has to arrive in three places: the overrides on disk, the options handed to the
  // callback, and the dialog's own options(). A difference between them would leave the opener
  // working with old values.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["social"], stored["social"]);
  EXPECT_EQ(dialog.options()["social"], stored["social"]);
  EXPECT_EQ(s.data.reopen()->profiles()["client_options_defaults"], stored);
}

// Each case saves once on a fresh store and reads the name back from disk, so a name that changed
// only in memory would not pass.
TEST(ClientOptionsDialog, ServerSaveTrimsTheNicknameAndKeepsABlankOne) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  // Three spaces trim to nothing, and an empty result keeps "Alpha". In the second case the outer
  // spaces and the tab go, while the space inside "New name" stays.
  for (const Case& c : {Case{"   ", "Alpha"}, Case{"  New name \t", "New name"}}) {
    SCOPED_TRACE(c.typed);
    OptionsSetup s;
    ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, s.sounds);
    test::MessageBoxScript boxes({wxOK});
    dialog.nickname_field()->ChangeValue(wxString::FromUTF8(c.typed));
    click(dialog.save_button());
    EXPECT_EQ(boxes.calls().at(0).message, "Server profile settings saved successfully!");
    EXPECT_EQ((*s.data.reopen()->get_server_by_id(s.alpha))["name"], c.stored);
  }
}

// A save that fails (here the settings folder became a plain file) names the
// file instead of reporting success, and the dialog keeps every value shown.
TEST(ClientOptionsDialog, AFailedSaveIsReportedAndTheValuesStay) {
  // `answers` does double duty: it scripts the boxes and its length is the number of boxes
  // expected. A plain save shows only the failure, a copy asks first and then shows it.
  struct Case {
    const char* action;
    int mode;  // 0 server, 1 default
    wxButton* (ClientOptionsDialog::*button)() const;
    std::vector<int> answers;  // the question first, when the action asks one
    bool names_identities;     // a server save writes the server's nickname first
  };
  const std::vector<Case> cases = {
      {"save the server profile", 0, &ClientOptionsDialog::save_button, {wxOK}, true},
      {"save the default profile", 1, &ClientOptionsDialog::save_button, {wxOK}, false},
      {"set as default", 0, &ClientOptionsDialog::set_as_default_button, {wxYES, wxOK}, false},
      {"apply to the server", 1, &ClientOptionsDialog::apply_to_server_button, {wxYES, wxOK}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    OptionsSetup s;
    const std::filesystem::path folder = s.data.store->profiles_path().parent_path();
    ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, s.sounds);
    switch_mode(dialog, c.mode);
    dialog.ambience_volume()->SetValue(45);
    // Done only after the store is loaded and the dialog filled, so that opening works and just
    // the write fails. A plain file where the folder belongs stops any file from being created
    // below it, and does so for every user, which removed permissions would not.
    std::filesystem::remove_all(folder);
    test::write_file(folder, "not a folder");
    test::MessageBoxScript boxes(c.answers);
    click((dialog.*c.button)());
    ASSERT_EQ(boxes.calls().size(), c.answers.size());
    // The failure is the last box in every case, whether or not a question came before it.
    const auto& box = boxes.calls().back();
    EXPECT_EQ(box.caption, "Save Failed");
    // The message must name the first file that could not be written. A server save starts with
    // the nickname, so it stops at the identities file and the others at the profiles file.
    const auto file = c.names_identities ? s.data.store->identities_path() : s.data.store->profiles_path();
    // Only the text up to the line break is fixed. What follows it may differ and is not compared.
    EXPECT_NE(box.message.utf8_string().find("Could not save " + file.string() + ":\n"), std::string::npos)
        << box.message;
    EXPECT_EQ(dialog.ambience_volume()->GetValue(), 45);
    // The failed save has neither replaced the plain file nor turned it back into a folder.
    EXPECT_EQ(test::read_file(folder), "not a folder");
  }
}

// The damage is written to the file directly and loaded by reopening the store, so it takes the
// same path as a broken file on disk. The dialog has to open on it, and both kinds of save have to
// write proper values over it.
TEST(ClientOptionsDialog, DamagedProfilesOpenAndSaveCleanly) {
  test::TestStore data;
  const std::string id = data.store->add_server("Odd", "odd.example", 9000);
  const std::string long_name(400, 'g');
  json profiles = config::default_profiles();
  json& defaults = profiles["client_options_defaults"];
  // Each entry is wrong in its own way: text for a number, a number for text, text for a tick, a
  // whole section erased, and below that, overrides that are a string and an array where objects
  // belong.
  defaults["audio"]["music_volume"] = "loud";
  defaults["social"]["chat_input_language"] = 5;
  defaults["social"]["language_subscriptions"] = {{"", true}, {"Q&A", "yes"}, {"x/y", true}};
  defaults["local_table"]["creation_notifications"] = {{"", true}, {"x/y", "on"}, {"A&B", false}, {long_name, true}};
  defaults.erase("interface");
  profiles["server_options"][id] = {{"audio", "broken"}, {"interface", json::array({1})}};
  test::write_file(data.store->profiles_path(), dump_settings_json(profiles));
  auto store = data.reopen();
  // Only names that are strings can become rows. The codes a and b carry a number and an array and
  // are passed over, which leaves "Q&A c" and "x/y d".
  const json lang_codes = {{"a", 1}, {"b", json::array({"x"})}, {"c", "Q&A"}, {"d", "x/y"}};

  ClientOptionsDialog dialog(nullptr, store, id, lang_codes, nullptr);
  EXPECT_EQ(dialog.music_volume()->GetValue(), 20);
  EXPECT_EQ(rows_of(dialog.chat_input_language()), (Texts{"", "Q&A", "x/y"}));
  EXPECT_EQ(dialog.chat_input_language()->GetSelection(), 0);  // 5 is no row: the first
  EXPECT_EQ(rows_of(dialog.language_subscriptions()), (Texts{"Q&A c", "x/y d"}));
  // Only a real true counts as ticked. The stored "yes" shows as not ticked, and so does the "on"
  // in the game list below.
  EXPECT_EQ(checks_of(dialog.language_subscriptions()), (std::vector<bool>{false, true}));
  EXPECT_EQ(rows_of(dialog.creation_notifications()), (Texts{"", "x/y", "A&B", long_name}));
  EXPECT_EQ(checks_of(dialog.creation_notifications()), (std::vector<bool>{true, false, false, true}));
  test::MessageBoxScript boxes({wxOK, wxOK});
  click(dialog.save_button());
  const json saved = json::parse(test::read_file(store->profiles_path()));
  // Saving the server's profile writes the same file that holds the defaults. They must come out
  // as the store has them in memory.
  EXPECT_EQ(saved["client_options_defaults"], store->profiles()["client_options_defaults"]);
  const json overrides = saved["server_options"][id];
  // The string "broken" is replaced by a proper object built from the values shown, both 20. The
  // array under interface is replaced in the same way.
  EXPECT_EQ(overrides["audio"], json({{"music_volume", 20}, {"ambience_volume", 20}}));
  EXPECT_EQ(overrides["interface"], json({{"invert_multiline_enter_behavior", false}, {"play_typing_sounds", true}}));
  EXPECT_EQ(overrides["local_table"]["creation_notifications"],
            json({{"", true}, {"x/y", false}, {"A&B", false}, {long_name, true}}));
  // The default profile's turn: the names keep their flags and their shape.
  switch_mode(dialog, 1);
  // Row 0 is "Q&A" and row 1 of the games is "x/y". Their stored "yes" and "on" become true, and
  // the slash does not split the name into a nested path.
  dialog.language_subscriptions()->Check(0, true);
  dialog.creation_notifications()->Check(1, true);
  click(dialog.save_button());
  const json reread = data.reopen()->profiles()["client_options_defaults"];
  EXPECT_EQ(reread["local_table"]["creation_notifications"],
            json({{"", true}, {"x/y", true}, {"A&B", false}, {long_name, true}}));
  // The empty name has no code and so no row, yet its entry keeps its true: a save in the default
  // profile leaves names it does not list as they were.
  EXPECT_EQ(reread["social"]["language_subscriptions"], json({{"", true}, {"Q&A", true}, {"x/y", true}}));
  EXPECT_EQ(reread["audio"]["music_volume"], 20);
  EXPECT_EQ(boxes.calls().size(), 2u);
}

// Cues: one per focus, per press, per tick, by the control's kind.
TEST(ClientOptionsDialog, ControlCues) {
  OptionsSetup s;
  ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, s.sounds);
  Texts cues;
  // Cues are collected by name instead of being played. Comparing the whole list each time catches
  // an extra or repeated cue as well as a wrong one.
  dialog.set_cue_player([&](const std::string& name, bool) { cues.push_back(name); });
  test::run_modal(dialog, [&] {
    test::present(&dialog);
    // Controls on a hidden page cannot take the focus, so Social is opened before the steps below
    // use two of its controls.
    dialog.notebook()->SetSelection(1);
    struct Step {
      wxWindow* focus;
      Texts expected;
    };
    // The cue depends on the kind of control and its state: a list speaks for its selected row, a
    // checkbox for its own tick, and the button and text field share the plain focus cue.
    const std::vector<Step> steps = {
        {dialog.language_subscriptions(), {"sounds/checkbox_list_on"}},  // Czech, ticked
        {dialog.mute_table_chat(), {"sounds/checkbox_off"}},
        {dialog.save_button(), {"sounds/element_focus"}},
        {dialog.nickname_field(), {"sounds/element_focus"}},
    };
    for (const auto& step : steps) {
      cues.clear();
      step.focus->SetFocus();
      // An ASSERT inside a lambda leaves only the lambda. The steps end there, and run_modal then
      // closes the dialog instead of waiting for the deadline.
      ASSERT_TRUE(test::focus_lands_on(step.focus));
      // Handles the events still waiting before the comparison, so that a second cue arriving late
      // would be counted.
      test::pump_events();
      EXPECT_EQ(cues, step.expected) << text_of(ui::get_accessible_name(step.focus));
    }
    cues.clear();
    dialog.language_subscriptions()->SetFocus();
    ASSERT_TRUE(test::focus_lands_on(dialog.language_subscriptions()));
    // Drops the cue of the focus change itself, so that what is collected next belongs to the
    // arrow key alone.
    cues.clear();
    test::press_key(&dialog, GDK_KEY_Down);  // to English, not ticked
    test::pump_until([&] { return !cues.empty(); });
    EXPECT_EQ(cues, Texts{"sounds/checkbox_list_off"});
    cues.clear();
    test::MessageBoxScript boxes({wxNO});
    // The question is answered with No, so the button's own cue is the only one expected, with
    // none for the outcome.
    click(dialog.reset_last_used_button());
    EXPECT_EQ(cues, Texts{"sounds/button_press"});
  });
}

// Ctrl+Tab, Ctrl+Shift+Tab and Ctrl+PageDown move between the pages from anywhere in the dialog.
TEST(ClientOptionsDialog, PagesAreReachedWithTheKeyboard) {
  OptionsSetup s;
  ClientOptionsDialog dialog(nullptr, s.data.store, s.alpha, s.lang_codes, nullptr);
  test::run_modal(dialog, [&] {
    test::present(&dialog);
    // The keys start from a spin control inside a page, which has key handling of its own, to show
    // that the page keys get past it.
    dialog.music_volume()->SetFocus();
    ASSERT_TRUE(test::focus_lands_on(dialog.music_volume()));
    struct Step {
      guint key;
      GdkModifierType modifiers;
      int page;
    };
    // From page 0 the keys lead to 1, 2 and 3, wrap round to 0, wrap backwards to 3 and end on 2.
    // With Shift held, GTK reports Tab as GDK_KEY_ISO_Left_Tab, so that key value is sent.
    const std::vector<Step> steps = {{GDK_KEY_Tab, GDK_CONTROL_MASK, 1},
                                     {GDK_KEY_Page_Down, GDK_CONTROL_MASK, 2},
                                     {GDK_KEY_Tab, GDK_CONTROL_MASK, 3},
                                     {GDK_KEY_Tab, GDK_CONTROL_MASK, 0},
                                     {GDK_KEY_ISO_Left_Tab, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), 3},
                                     {GDK_KEY_Page_Up, GDK_CONTROL_MASK, 2}};
    for (const auto& step : steps) {
      test::press_key(&dialog, step.key, step.modifiers);
      // Waits for the page rather than reading it at once, and each step needs the page the one
      // before it reached, so a failure carries on into the following steps.
      EXPECT_TRUE(test::pump_until([&] { return dialog.notebook()->GetSelection() == step.page; }))
          << "key " << step.key << " wanted page " << step.page;
    }
    EXPECT_TRUE(test::focus_lands_on(dialog.notebook()));
    // Escape is Done.
    test::press_key(&dialog, GDK_KEY_Escape);
  });
  EXPECT_FALSE(dialog.IsModal());
  // The result of run_modal is not kept, so the return code is read here. Had Escape not ended the
  // dialog before the steps returned, it would be kStillOpen.
  EXPECT_EQ(dialog.GetReturnCode(), wxID_CANCEL);
}


// ---- the openers of the login dialog and the server editor -----------------

TEST(ClientOptionsOpeners, LoginDialogEditsTheDefaultProfileWithoutAConnection) {
  OptionsSetup s;
  test::MessageBoxScript boxes({wxOK});
  ui::LoginDialog login(nullptr, s.data.store);
  int shown = 0;
  // The login dialog hands its inner dialog to this runner instead of showing it itself. The cast
  // to a reference throws if it is some other dialog, and the result of run_modal goes back to the
  // opener as that of ShowModal would.
  login.set_modal_runner([&](wxDialog& inner) {
    ++shown;
    auto& d = dynamic_cast<ClientOptionsDialog&>(inner);
    return test::run_modal(d, [&] {
      EXPECT_EQ(d.profile_mode(), "default");
      EXPECT_EQ(d.profile_choice()->GetSelection(), 1);
      // There is no server to edit from here, so the server's row cannot be chosen and the buttons
      // that copy to or from a server are hidden.
      EXPECT_FALSE(d.profile_choice()->IsItemEnabled(0));
      for (wxWindow* hidden : std::initializer_list<wxWindow*>{d.nickname_field(), d.reset_defaults_button(),
                                                               d.set_as_default_button(), d.apply_to_server_button()}) {
        EXPECT_FALSE(hidden->IsShown());
      }
      EXPECT_EQ(d.music_volume()->GetValue(), 20);  // the default, not Alpha's 35
      d.music_volume()->SetValue(55);
      d.play_typing_sounds()->SetValue(false);
      EXPECT_FALSE(d.speak_directly()->GetValue());  // the screen reader, unless the player says otherwise
      d.speak_directly()->SetValue(true);
      click(d.save_button());
      // A save leaves the dialog open, so Done is needed to end the modal loop with the dialog's
      // own result.
      click(d.done_button());
    });
  });
  wxCommandEvent menu(wxEVT_MENU, ui::LoginDialog::kDefaultOptionsProfileId);
  // Returns only after the inner dialog has been opened, worked through and closed, so the checks
  // below can follow directly.
  login.ProcessWindowEvent(menu);
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].message, "Default profile settings saved successfully!");
  const auto reopened = s.data.reopen();
  EXPECT_EQ(reopened->profiles()["client_options_defaults"]["audio"]["music_volume"], 55);
  EXPECT_EQ(reopened->profiles()["client_options_defaults"]["interface"]["play_typing_sounds"], false);
  EXPECT_EQ(reopened->profiles()["client_options_defaults"]["interface"]["speak_directly_to_speech_dispatcher"], true);
  // Alpha's override of 35 still wins over the new default of 55.
  EXPECT_EQ(reopened->get_client_options(s.alpha)["audio"]["music_volume"], 35);
}

TEST(ClientOptionsOpeners, ServerEditorEditsThatServersProfile) {
  OptionsSetup s;
  test::MessageBoxScript boxes({wxOK});
  ui::ServerEditorDialog editor(nullptr, s.data.store, s.alpha);
  int shown = 0;
  editor.set_modal_runner([&](wxDialog& inner) {
    ++shown;
    auto& d = dynamic_cast<ClientOptionsDialog&>(inner);
    return test::run_modal(d, [&] {
      EXPECT_EQ(d.profile_mode(), "server");
      EXPECT_EQ(d.music_volume()->GetValue(), 35);
      d.nickname_field()->ChangeValue("Renamed");
      d.mute_table_chat()->SetValue(true);
      click(d.save_button());
      click(d.done_button());
    });
  });
  click(editor.options_button());
  EXPECT_EQ(shown, 1);
  // The editor has a name field of its own, filled before the options dialog renamed the server.
  // It must take over the new name or it would go on showing "Alpha".
  EXPECT_EQ(editor.name_field()->GetValue(), "Renamed");
  const auto reopened = s.data.reopen();
  EXPECT_EQ((*reopened->get_server_by_id(s.alpha))["name"], "Renamed");
  EXPECT_EQ(reopened->profiles()["server_options"][s.alpha]["social"]["mute_table_chat"], true);
}

// ---- opened by the server, in the main window ------------------------------

using test::MainWindowFixture;
using test::pump_until;

// Runs `steps` on the options dialog once someone shows it modally; ends it
// afterwards should the steps leave it open.
class OnOptionsDialog {
 public:
  // Looks through the top-level windows every 20 ms, because the dialog is created by the window
  // under test and the test has no pointer to it. The timer's handler runs inside the dialog's own
  // modal loop and captures `this`, so the object must stay alive and in place until the steps are
  // done.
  explicit OnOptionsDialog(std::function<void(ClientOptionsDialog&)> steps) : steps_(std::move(steps)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* w : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<ClientOptionsDialog*>(w);
        if (dialog == nullptr || !dialog->IsModal()) continue;
        // The steps handle events themselves. With the timer still running, the next tick would
        // find the same dialog and start them a second time.
        timer_.Stop();
        // The steps may bring about the end of the dialog, as the tests of a lost session do. The
        // weak reference turns null when it is destroyed, so it is tested before the dialog is
        // touched again.
        wxWeakRef<ClientOptionsDialog> alive(dialog);
        steps_(*dialog);
        // Set once the steps have returned, even if an ASSERT cut them short. Tests that need to
        // know the steps got to their end keep a flag of their own.
        ran_ = true;
        if (alive && alive->IsModal()) alive->EndModal(wxID_CANCEL);
        // Leaves the loop instead of going on, because the steps may have changed the list of
        // windows it walks.
        return;
      }
    });
    timer_.Start(20);
  }
  bool ran() const { return ran_; }

 private:
  std::function<void(ClientOptionsDialog&)> steps_;
  // Destroying a wxTimer stops it, and as it is declared after steps_ it goes first, so no tick
  // can reach steps that are already gone.
  wxTimer timer_;
  bool ran_ = false;
};

// The loudest sample of the next 50 ms of mixed output.
float level(audio::Mixer& mixer) {
  // These 20 ms are rendered and thrown away, so the peak is taken only from the 50 ms after them.
  test::render_seconds(mixer, 0.02);
  float peak = 0;
  for (float sample : test::render_seconds(mixer, 0.05)) peak = std::max(peak, std::abs(sample));
  return peak;
}

// A connected window that knows one language and one game and plays music
// at a constant level of 0.1 before its volume.
bool open_with_music(MainWindowFixture& f) {
  test::write_tone(f.dir / "sounds" / "m1.wav", {.seconds = 5.0, .frequency = 0.0, .amplitude = 0.1});
  f.open();
  if (!f.wait_connected()) return false;
  f.peer->send({{"type", "update_options_lists"}, {"languages", {{"cs", "Czech"}}}, {"games", {{{"name", "Chess"}}}}});
  // Waits until the window has answered the new lists with its options, so that this packet is not
  // mistaken later for one caused by the dialog.
  if (!f.wait_packet("client_options")) return false;
  f.peer->send({{"type", "play_music"}, {"name", "m1.wav"}});
  return pump_until([&] { return f.sounds->current_music_name() == std::optional<std::string>("m1.wav"); });
}

// Opens the dialog from the server and runs `steps` in it; true once the
// window has sent its options again afterwards.
bool server_opens_dialog(MainWindowFixture& f, std::function<void(ClientOptionsDialog&)> steps) {
  // Options packets were sent before the dialog opened. Counting them first lets the wait below
  // ask for one more than that, not just for any.
  const size_t before = f.packets("client_options").size();
  // Created before the request goes out, so the search is already running when the dialog appears.
  // It lives until the wait below is over.
  OnOptionsDialog on(std::move(steps));
  f.peer->send({{"type", "open_client_options"}});
  return pump_until([&] { return on.ran() && f.packets("client_options").size() > before; });
}

void press_times(MainWindowFixture& f, int key, int times) {
  for (int i = 0; i < times; ++i) f.press(key);
}

TEST(ClientOptionsFromTheServer, PreviewSaveSendAndRestoreWithKeys) {
  MainWindowFixture f;
  ASSERT_TRUE(open_with_music(f));
  auto& w = *f.window();
  // The music alone (the connection sounds have ended) at the stored 20
  // percent: a constant level of 0.1 comes out as 0.02.
  auto at = [](double percent) { return 0.1 * percent / 100.0; };
  // One percent of volume is worth 0.001 here, so the tolerance tells 20 percent (0.02) clearly
  // from the 30 (0.03) and 25 (0.025) set later.
  ASSERT_TRUE(pump_until([&] { return std::abs(level(*f.mixer) - at(20)) < 0.001; }));
  const std::string before = test::read_file(f.store->profiles_path());

  ASSERT_TRUE(server_opens_dialog(f, [&](ClientOptionsDialog& d) {
    test::present(&d);
    d.music_volume()->SetFocus();
    ASSERT_TRUE(test::focus_lands_on(d.music_volume()));
    press_times(f, WXK_UP, 10);
    EXPECT_EQ(d.music_volume()->GetValue(), 30);
    EXPECT_NEAR(level(*f.mixer), at(30), 0.001);  // heard at once
    // The answer is queued before the key, because the save shows its box while the key is being
    // handled.
    f.boxes.add_answer(wxOK);
    f.press(WXK_RETURN);  // the default button: Save All Settings
    ASSERT_TRUE(pump_until([&] { return f.boxes.calls().size() == 1; }));
    EXPECT_EQ(f.boxes.calls()[0].message, "Server profile settings saved successfully!");
    // Checked with the dialog still open: the window takes over the new options at the save, not
    // when the dialog closes.
    EXPECT_EQ(w.client_options["audio"]["music_volume"], 30);
    test::press_key(&d, GDK_KEY_Escape);  // Done
  }));
  // Starts from the file as it was and replaces only this server's overrides, so a change to the
  // defaults would fail the comparison too. The save stores the full set of options for the
  // server, not just the volume that changed.
  json expected = json::parse(before);
  expected["server_options"][f.server_id] = {
      {"audio", {{"music_volume", 30}, {"ambience_volume", 20}}},
      {"social",
       {{"mute_global_chat", false},
        {"mute_table_chat", false},
        {"include_language_filters_for_table_chat", false},
        {"chat_input_language", "Czech"},  // "English" is no row any more: the first row
        {"language_subscriptions", {{"Czech", false}}}}},
      {"interface", {{"invert_multiline_enter_behavior", false}, {"play_typing_sounds", true}}},
      {"local_table",
       {{"start_as_visible", "always"},
        {"start_with_password", "never"},
        {"default_password_text", ""},
        {"creation_notifications", {{"Chess", true}}}}}};
  // Compares the text, so the order of the keys and the layout count as well as the values.
  EXPECT_EQ(test::read_file(f.store->profiles_path()), dump_settings_json(expected));
  EXPECT_EQ(f.packets("client_options").back()["options"], f.store->get_client_options(f.server_id));
  EXPECT_EQ(f.packets("client_options").back()["options"]["audio"]["music_volume"], 30);
  EXPECT_NEAR(level(*f.mixer), at(30), 0.001);

  // Moving the volume and leaving without a save puts the stored one back.
  ASSERT_TRUE(server_opens_dialog(f, [&](ClientOptionsDialog& d) {
    test::present(&d);
    d.music_volume()->SetFocus();
    ASSERT_TRUE(test::focus_lands_on(d.music_volume()));
    // Five steps down from the saved 30 give 25, heard as 0.025 though nothing is stored. After
    // Escape the level must be 0.03 again and the file unchanged.
    press_times(f, WXK_DOWN, 5);
    EXPECT_NEAR(level(*f.mixer), at(25), 0.001);
    test::press_key(&d, GDK_KEY_Escape);  // Done
  }));
  EXPECT_DOUBLE_EQ(f.sounds->music_volume(), 0.30);
  EXPECT_NEAR(level(*f.mixer), at(30), 0.001);
  EXPECT_EQ(f.profiles_file(), expected);
}

TEST(ClientOptionsFromTheServer, DefaultProfileSaveReachesServersWithoutOverrides) {
  MainWindowFixture f;
  // Beta has no overrides, while the connected server gets its own ambience volume of 50. A change
  // of the default must reach the first and pass by the second.
  const std::string beta = f.store->add_server("Beta", "beta.example", 9001);
  f.store->set_client_option("audio/ambience_volume", 50, f.server_id, true);
  ASSERT_TRUE(open_with_music(f));
  ASSERT_TRUE(server_opens_dialog(f, [&](ClientOptionsDialog& d) {
    test::present(&d);
    d.profile_choice()->SetFocus();
    ASSERT_TRUE(test::focus_lands_on(d.profile_choice()));
    f.press(WXK_RIGHT);  // onto "Default Profile"; Space chooses it
    f.press(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return d.profile_mode() == "default"; }));
    EXPECT_EQ(d.ambience_volume()->GetValue(), 20);
    EXPECT_DOUBLE_EQ(f.sounds->ambience_volume(), 0.20);
    d.ambience_volume()->SetFocus();
    ASSERT_TRUE(test::focus_lands_on(d.ambience_volume()));
    // Two steps up from the default of 20 give the 22 expected in the file and for Beta.
    press_times(f, WXK_UP, 2);
    f.boxes.add_answer(wxOK);
    f.press(WXK_RETURN);
    ASSERT_TRUE(pump_until([&] { return f.boxes.calls().size() == 1; }));
    EXPECT_EQ(f.boxes.calls()[0].message, "Default profile settings saved successfully!");
    test::press_key(&d, GDK_KEY_Escape);  // Done
  }));
  EXPECT_EQ(f.profiles_file()["client_options_defaults"]["audio"]["ambience_volume"], 22);
  EXPECT_EQ(f.store->get_client_options(beta)["audio"]["ambience_volume"], 22);
  EXPECT_EQ(f.store->get_client_options(f.server_id)["audio"]["ambience_volume"], 50);
  EXPECT_DOUBLE_EQ(f.sounds->ambience_volume(), 0.50);  // the server's own value again
  EXPECT_EQ(f.packets("client_options").back()["options"]["audio"]["ambience_volume"], 50);
}

TEST(ClientOptionsFromTheServer, UnavailableWithoutAStore) {
  MainWindowFixture::Setup setup;
  setup.with_store = false;
  MainWindowFixture f(setup);
  f.open();
  ASSERT_TRUE(f.wait_connected());
  f.peer->send({{"type", "open_client_options"}});
  ASSERT_TRUE(pump_until([&] { return !f.boxes.calls().empty(); }));
  EXPECT_EQ(f.boxes.calls()[0].message, "Client options not available");
  EXPECT_EQ(f.boxes.calls()[0].caption, "Error");
  EXPECT_EQ(f.boxes.calls()[0].style, wxOK | wxICON_ERROR);
}

// The options dialogs of the window now on screen.
std::vector<ClientOptionsDialog*> shown_options_dialogs() {
  std::vector<ClientOptionsDialog*> out;
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<ClientOptionsDialog*>(w);
    // wx destroys top-level windows with a delay, so a closed dialog can stay in the list for a
    // while. Those hidden or marked for deletion do not count as open.
    if (dialog && dialog->IsShown() && !dialog->IsBeingDeleted()) out.push_back(dialog);
  }
  return out;
}

// The server sends the player back to the login dialog while the options
// dialog is open. The dialog ends with its session: Enter pressed afterwards
// (Save is its default button) reaches nothing, so the files and the keyring
// stay exactly as the new login left them, and the new session's volumes stay.
TEST(ClientOptionsFromTheServer, ReturnToLoginEndsTheDialogAndNothingOfItIsSavedLater) {
  MainWindowFixture::Setup setup;
  // The login hook needs the fixture, but the fixture is built from the set-up that holds the
  // hook. The pointer breaks the circle and is filled right after construction, before the window
  // opens.
  MainWindowFixture* fixture = nullptr;
  std::string identities_at_login, profiles_at_login;
  setup.login = [&](wxWindow*) -> std::optional<ui::Credentials> {
    MainWindowFixture& fx = *fixture;
    // The login dialog's own store: a server added, a password and a token
    // changed, and this server's music turned up there.
    auto fresh = std::make_shared<config::ConfigManager>(fx.dir / "settings", fx.store->credential_store());
    // These changes go through a second store on the same folder and keyring. The earlier store
    // does not make them itself, so a late save from the old dialog would show up as a difference
    // in the files.
    fresh->add_server("Added at login", "example.org", 9000);
    fresh->update_account(fx.server_id, fx.account_id, {.password = "changed-at-login", .refresh_token = "t-login"});
    fresh->set_client_option("audio/music_volume", 45, fx.server_id, true);
    // Taken after the last change made at login. From here on, nothing may alter either file.
    identities_at_login = test::read_file(fresh->identities_path());
    profiles_at_login = test::read_file(fresh->profiles_path());
    ui::Credentials c = fx.credentials();
    c.password = "changed-at-login";
    c.config_manager = fresh;
    return c;
  };
  MainWindowFixture f(setup);
  fixture = &f;
  ASSERT_TRUE(open_with_music(f));
  auto& w = *f.window();
  f.boxes.add_answer(wxOK);  // "Connection Error"

  // Set at the very end of the steps. on.ran() also turns true when an ASSERT leaves them early,
  // so this flag is what shows that Enter was really pressed.
  bool pressed = false;
  OnOptionsDialog on([&](ClientOptionsDialog& d) {
    test::present(&d);
    d.music_volume()->SetFocus();
    ASSERT_TRUE(test::focus_lands_on(d.music_volume()));
    press_times(f, WXK_UP, 10);  // 30, heard at once
    f.peer->send({{"type", "disconnect"}, {"show_message", true}, {"message", "Maintenance"},
                  {"return_to_login", true}});
    // Waits through the disconnect, the login hook and the new connection, all from within the
    // steps of the old dialog. That dialog may be gone afterwards, so `d` is not used again.
    ASSERT_TRUE(pump_until([&] { return w.session().login_number() == 2 && w.session().connected(); }));
    // Enter where the player is: in the old dialog if it were still there,
    // else in the window.
    const auto left_open = shown_options_dialogs();
    EXPECT_TRUE(left_open.empty());
    if (left_open.empty()) {
      test::present(&w);
      w.history_text()->SetFocus();
      ASSERT_TRUE(test::focus_lands_on(w.history_text()));
    } else {
      test::present(left_open.front());
    }
    f.press(WXK_RETURN);
    pressed = true;
  });
  f.peer->send({{"type", "open_client_options"}});
  ASSERT_TRUE(pump_until([&] { return on.ran(); }));
  ASSERT_TRUE(pressed);
  ASSERT_TRUE(pump_until([&] { return shown_options_dialogs().empty() && w.open_modal_dialogs() == 0; }));
  f.sync();

  EXPECT_EQ(test::read_file(f.store->identities_path()), identities_at_login);
  EXPECT_EQ(test::read_file(f.store->profiles_path()), profiles_at_login);
  auto& keyring = *f.store->credential_store();
  EXPECT_EQ(keyring.read_secret(f.server_id, f.account_id, "password"), "changed-at-login");
  EXPECT_EQ(keyring.read_secret(f.server_id, f.account_id, "refresh_token"), "t-login");
  // 0.45 was set at login. The preview in the old dialog stood at 0.30 and the volume before it at
  // 0.20, so the number shows whether either was put back over it.
  EXPECT_DOUBLE_EQ(f.sounds->music_volume(), 0.45);
  EXPECT_EQ(w.client_options["audio"]["music_volume"], 45);
  // Only the connection error was shown. A save set off by Enter would have added a box of its
  // own.
  ASSERT_EQ(f.boxes.calls().size(), 1u);
  EXPECT_EQ(f.boxes.calls()[0].caption, "Connection Error");
}

// A lost connection ends the program: the dialog goes with the window
// instead of keeping the program open on its own.
TEST(ClientOptionsFromTheServer, TheProgramEndingEndsTheDialog) {
  MainWindowFixture f;
  ASSERT_TRUE(open_with_music(f));
  f.boxes.add_answer(wxOK);
  bool ended = false;
  // The dialog parameter has no name because the steps do not touch it: it is destroyed while they
  // are still running.
  OnOptionsDialog on([&](ClientOptionsDialog&) {
    f.peer->drop_client();
    ASSERT_TRUE(pump_until([&] { return !f.boxes.calls().empty(); }));
    ASSERT_TRUE(pump_until([&] { return shown_options_dialogs().empty(); }));
    ended = true;
  });
  f.peer->send({{"type", "open_client_options"}});
  // Both are needed: the steps have returned, and the main window is gone instead of being held
  // open by the nested modal loop.
  ASSERT_TRUE(pump_until([&] { return on.ran() && f.window_gone(); }));
  EXPECT_TRUE(ended);
  EXPECT_NE(f.boxes.calls()[0].message.Find("The application will now close."), wxNOT_FOUND);
  EXPECT_TRUE(shown_options_dialogs().empty());
}

// A second request while the dialog is open opens no second dialog over it.
TEST(ClientOptionsFromTheServer, OneDialogPerSession) {
  MainWindowFixture f;
  ASSERT_TRUE(open_with_music(f));
  std::size_t most = 0;
  // Notes how many are open and ends any beyond the first, so that a second
  // dialog cannot hold the test in its loop.
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    auto open = shown_options_dialogs();
    // Keeps the highest number seen at any tick, so a second dialog that was open only briefly
    // still counts.
    most = std::max(most, open.size());
    // Starts at 1 to leave the first dialog alone; with a single one open the loop does nothing.
    for (std::size_t i = 1; i < open.size(); ++i) {
      if (open[i]->IsModal()) open[i]->EndModal(wxID_CANCEL);
    }
  });
  watch.Start(20);
  ASSERT_TRUE(server_opens_dialog(f, [&](ClientOptionsDialog&) {
    // Sent while the first dialog's modal loop is running, which is the moment a second one could
    // open over it.
    f.peer->send({{"type", "open_client_options"}});
    ASSERT_TRUE(f.sync_received());
    // Makes sure the watch has seen the first dialog, so that the final count comes from a timer
    // that really ran.
    ASSERT_TRUE(pump_until([&] { return most >= 1; }));
  }));
  watch.Stop();
  EXPECT_EQ(most, 1u);
}

}  // namespace
}  // namespace tarvoss
