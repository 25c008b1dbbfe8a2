/*
 * Lets the player edit client options for one server or for the default profile, moving values
 * between the controls, the config store and the sound manager. Values travel as OptionValues:
 * read_option_values makes them from JSON, show_values puts them into the controls, and
 * shown_values collects them again for saving. profile_mode_ decides whether options_ or the
 * store's defaults are read and which of them a save changes. Volume edits are heard at once,
 * before anything is saved, so leaving the dialog puts the stored volumes back. rows_ must be
 * filled before the controls are built, and the controls must exist before events are bound.
 */
#include "ui/options_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <utility>

#include "core/audio/sound_manager.h"
#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/message_box.h"
#include "ui/server_manager.h"

namespace tarvoss::ui {
namespace {

using config::OptionPage;
using config::OptionValues;

constexpr int kMargin = 10;
// Must equal the number of pages build_controls adds: on_save counts up to it and current_page
// clamps to it, and both cast the number to an OptionPage.
constexpr int kPageCount = 4;

// Bytes that are not valid UTF-8 give an empty wxString, not a partly converted one.
wxString from_utf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }
std::string to_utf8(const wxString& text) { return std::string(text.utf8_str()); }

// The name a screen reader reads for a labelled control: the label without
// its mnemonic marker and closing colon.
wxString plain_label(const wxString& label) {
  // For example, "&Profile Selection:" loses the marker here and the colon on the next line,
  // leaving "Profile Selection".
  wxString name = wxStripMenuCodes(label, wxStrip_Mnemonics);
  if (name.EndsWith(":")) name.RemoveLast();
  return name;
}

// A label made right before its control, so it comes first for the screen
// reader and its mnemonic moves to the control.
void add_label(wxWindow* parent, wxSizer* column, const wxString& text) {
  column->Add(new wxStaticText(parent, wxID_ANY, text), 0, wxLEFT | wxRIGHT | wxTOP, kMargin);
}

// Returns the control with its own type, so callers can store it in a typed member without a cast.
// A proportion of 0 keeps the control at its natural height; 1 lets it take a share of the page's
// spare height.
template <typename Control>
Control* add_control(Control* control, wxSizer* column, const wxString& label, int proportion = 0) {
  set_accessible_name(control, plain_label(label));
  column->Add(control, proportion, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kMargin);
  return control;
}

// A check box draws its own label, so no static text is made for it; the label is passed on just
// to set the accessible name without its marker.
wxCheckBox* add_check_box(wxWindow* page, wxSizer* column, const wxString& label) {
  return add_control(new wxCheckBox(page, wxID_ANY, label), column, label);
}

// Builds a caption and a spin control limited to 0 to 100. The 20 is a starting value that
// show_values replaces before the constructor ends.
wxSpinCtrl* add_volume(wxWindow* page, wxSizer* column, const wxString& label) {
  auto* caption = new wxStaticText(page, wxID_ANY, label);
  column->Add(caption, 0, wxLEFT | wxRIGHT | wxTOP, kMargin);
  auto* spin = new wxSpinCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                              100, 20);
  // This sets a name that still holds the control's kind; the shorter name set below must come
  // after it.
  add_control(spin, column, label);
  // The label on screen names the control's kind for sighted players; the
  // screen reader says the role itself, so the spoken name leaves it out.
  // The screen reader names the control by its label, so the label's
  // accessible name drops the kind as well.
  wxString name = plain_label(label);
  // For "&Music Volume (spin button):" plain_label gives "Music Volume (spin button)", and this
  // leaves "Music Volume". A label without that text stays as it is.
  name.Replace(" (spin button)", "");
  set_accessible_name(spin, name);
  set_accessible_name(caption, name);
  return spin;
}

wxChoice* add_choice(wxWindow* page, wxSizer* column, const wxString& label, const wxArrayString& rows) {
  add_label(page, column, label);
  return add_control(new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, rows), column, label);
}

// The list asks for a height of 100 and gets proportion 1, so it grows with the dialog while the
// controls around it keep their height.
wxCheckListBox* add_check_list(wxWindow* page, wxSizer* column, const wxString& label, const wxArrayString& rows) {
  add_label(page, column, label);
  auto* list = new wxCheckListBox(page, wxID_ANY, wxDefaultPosition, wxSize(-1, 100), rows);
  return add_control(list, column, label, 1);
}

// Keeps the order of the names, so row i of the control stands for names[i]. index_of and
// shown_values rely on that when they turn rows into values and back.
wxArrayString to_rows(const std::vector<std::string>& names) {
  wxArrayString rows;
  for (const auto& name : names) rows.Add(from_utf8(name));
  return rows;
}

// Rows follow the order of kTableStartChoices, because table_start_index and table_start_value
// translate between row and value by position alone.
wxArrayString table_start_rows() {
  wxArrayString rows;
  for (auto choice : config::kTableStartChoices) rows.Add(wxString::FromUTF8(choice.data(), choice.size()));
  return rows;
}

// The row of `value` in `names`, or wxNOT_FOUND.
int index_of(const std::vector<std::string>& names, const std::string& value) {
  const auto it = std::find(names.begin(), names.end(), value);
  return it == names.end() ? wxNOT_FOUND : static_cast<int>(it - names.begin());
}

// A stored value that is not among the choices gives wxNOT_FOUND, and passing that to SetSelection
// leaves the choice with nothing selected.
int table_start_index(const std::string& value) {
  const auto& rows = config::kTableStartChoices;
  const auto it = std::find(rows.begin(), rows.end(), value);
  return it == rows.end() ? wxNOT_FOUND : static_cast<int>(it - rows.begin());
}

// The reverse of table_start_index. With nothing selected GetSelection gives -1, which the range
// check catches before it could be used as an array index.
std::string table_start_value(const wxChoice* choice) {
  const int row = choice->GetSelection();
  if (row < 0 || row >= static_cast<int>(config::kTableStartChoices.size())) return "";
  return std::string(config::kTableStartChoices[static_cast<size_t>(row)]);
}

// Entry i is the check of row i, whatever the row's text is; the config functions get rows_ beside
// these values so they can match positions to names.
std::vector<bool> checks_of(const wxCheckListBox* list) {
  std::vector<bool> checks;
  for (unsigned i = 0; i < list->GetCount(); ++i) checks.push_back(list->IsChecked(i));
  return checks;
}

// Stops at the shorter of the two. With five rows and three checks, rows 0 to 2 are set and rows 3
// and 4 keep the state they had.
void set_checks(wxCheckListBox* list, const std::vector<bool>& checks) {
  for (unsigned i = 0; i < list->GetCount() && i < checks.size(); ++i) list->Check(i, checks[i]);
}

// Keeps the focus where it was across a message box.
class FocusKeeper {
 public:
  // Must be created before the box opens, while the focus is still on the control that the player
  // used.
  FocusKeeper() : focus_(wxWindow::FindFocus()) {}
  ~FocusKeeper() {
    // The weak reference is null if the window was destroyed while the box was open. A window that
    // is hidden, or that already has the focus again, is left alone, so no needless focus change
    // is raised.
    if (wxWindow* w = focus_.get(); w && w->IsShownOnScreen() && wxWindow::FindFocus() != w) w->SetFocus();
  }

 private:
  wxWeakRef<wxWindow> focus_;
};

}  // namespace

// Uses the caller's options when they are a JSON object and otherwise reads them from the store.
// Without a server id the dialog edits the default profile alone. The order of the steps below
// matters: rows, controls, events, values, then sounds and focus.
ClientOptionsDialog::ClientOptionsDialog(wxWindow* parent, std::shared_ptr<config::ConfigManager> store,
                                         std::optional<std::string> server_id, const json& lang_codes,
                                         std::shared_ptr<audio::SoundManager> sound_manager, const json* options,
                                         OptionsListener listener)
    : wxDialog(parent, wxID_ANY, "Client Options Profile", wxDefaultPosition, wxSize(600, 500),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      SoundBindingsMixin(this),
      store_(std::move(store)),
      server_id_(std::move(server_id)),
      lang_codes_(lang_codes.is_object() ? lang_codes : json::object()),
      sound_manager_(std::move(sound_manager)),
      listener_(std::move(listener)) {
  json overrides = json::object();
  {
    // Held over both reads so that options and overrides come from one state of the store. Both
    // are copied, so they can be used after the lock is released.
    auto guard = store_->lock();
    if (options && options->is_object()) {
      options_ = *options;
    } else {
      options_ = store_->get_client_options(server_id_);
    }
    if (server_id_) {
      const json& all = fields::get_object(store_->profiles(), "server_options");
      overrides = fields::get_object(all, *server_id_);
    } else {
      profile_mode_ = "default";
    }
  }
  // Settles which languages and games are listed, and in what order. The same rows_ must serve for
  // building, showing and saving, as checks are matched to rows by position.
  rows_ = config::option_rows(options_, lang_codes_);
  build_controls(overrides);
  bind_events();
  show_mode_elements();
  {
    auto guard = store_->lock();
    // defaults() refers to data inside the store, so the lock has to last until the values have
    // been read from it.
    const json& source = profile_mode_ == "server" ? options_ : defaults();
    show_values(config::read_option_values(source, rows_, config::ChoiceRule::opening), std::nullopt);
  }
  for (wxCheckListBox* list : {subscriptions_, notifications_}) {
    // An empty list has no row 0 to select.
    if (list->GetCount() > 0) list->SetSelection(0);
    name_check_list_rows(list);
  }
  // Cues for every control: focus cues for the whole dialog, command cues on
  // the panels and on each notebook page (a notebook is not a panel, so the
  // area walk does not reach its pages by itself).
  bind_sounds(true, std::nullopt);
  // wxGTK reports one focus change on a list twice. Bound after the cues,
  // this runs first and lets a control's focus reach them once, until the
  // focus has been on another control.
  Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
    wxWindow* control = event.GetWindow();
    // The event may name a container of the window that has the focus. Taking the focused window
    // instead makes reports from a control and from its containers count as the same control.
    if (wxWindow* focused = wxWindow::FindFocus(); focused && control && control->IsDescendant(focused)) {
      control = focused;
    }
    // Returning without Skip() ends the event here, so the cues bound earlier do not run for the
    // repeat.
    if (control != nullptr && control == focus_reported_) return;
    focus_reported_ = control;
    event.Skip();
  });
  for (size_t i = 0; i < notebook_->GetPageCount(); ++i) bind_sfx_to_area(notebook_->GetPage(i), std::nullopt);
  Layout();
  CentreOnScreen();
  // The first option, not the page tab: the screen reader announces a page
  // tab without the window around it, so the dialog's title went unheard.
  music_volume_->SetFocus();
}

ClientOptionsDialog::~ClientOptionsDialog() = default;

// Gives a reference into the store's own profiles, not a copy, so the caller must hold the store
// lock for as long as it uses the result. A missing entry, or one that is not an object, is
// replaced by an empty object in memory; nothing is saved here.
json& ClientOptionsDialog::defaults() {
  json& profiles = store_->profiles();
  json& value = profiles["client_options_defaults"];
  if (!value.is_object()) value = json::object();
  return value;
}

// Creates the controls from top to bottom in the order Tab visits them, since wxWidgets takes the
// tab order from the order of creation. The overrides are needed just for the notes on the audio
// page.
void ClientOptionsDialog::build_controls(const json& overrides) {
  auto* panel = new wxPanel(this);
  auto* column = new wxBoxSizer(wxVERTICAL);

  const wxString subject = server_id_ ? from_utf8(store_->get_server_display_name(*server_id_)) : "Default Profile";
  const wxString heading_text = "Options for: " + subject;
  auto* heading = new wxStaticText(panel, wxID_ANY, heading_text, wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL);
  wxFont heading_font = heading->GetFont();
  heading_font.SetPointSize(heading_font.GetPointSize() + 2);
  heading_font.MakeBold();
  heading->SetFont(heading_font);
  column->Add(heading, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kMargin);

  add_label(panel, column, "&Profile Selection:");
  // The order is fixed by on_mode_change, which takes row 0 as the server profile and row 1 as the
  // default profile.
  const wxString modes[] = {"Server Profile", "Default Profile"};
  profile_choice_ = new wxRadioBox(panel, wxID_ANY, "Profile Selection:", wxDefaultPosition, wxDefaultSize, 2, modes,
                                   2, wxRA_SPECIFY_COLS);
  set_accessible_name(profile_choice_, "Profile Selection");
  // The heading is a static text the focus never reaches.
  set_accessible_description(profile_choice_, heading_text);
  column->Add(profile_choice_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kMargin);
  // With no server there is nothing to edit under row 0, so it is disabled and the default profile
  // is selected.
  if (!server_id_) {
    profile_choice_->SetSelection(1);
    profile_choice_->Enable(0, false);
  }

  wxString nickname, host;
  long port = 8000;
  if (server_id_) {
    // get_server_by_id returns a pointer to the store's data, so the lock is held until name, host
    // and port have been copied. If the id is unknown, the texts stay empty and the port stays
    // 8000.
    auto guard = store_->lock();
    if (const json* server = store_->get_server_by_id(*server_id_)) {
      nickname = from_utf8(fields::get_string(*server, "name"));
      host = from_utf8(fields::get_string(*server, "host"));
      port = static_cast<long>(fields::get_int(*server, "port", 8000));
    }
  }
  auto* nickname_row = new wxBoxSizer(wxHORIZONTAL);
  nickname_label_ = new wxStaticText(panel, wxID_ANY, "Server &Nickname:");
  nickname_row->Add(nickname_label_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  nickname_ = new wxTextCtrl(panel, wxID_ANY, nickname, wxDefaultPosition, wxSize(300, -1));
  set_accessible_name(nickname_, "Server Nickname");
  nickname_row->Add(nickname_, 1);
  column->Add(nickname_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kMargin);
  const wxString address = "Address: " + host + ":" + wxString::Format("%ld", port);
  // Escaping keeps an ampersand in the host visible instead of turning it into a mnemonic. The
  // accessible description below is not a label and takes the plain text.
  address_hint_ = new wxStaticText(panel, wxID_ANY, wxControl::EscapeMnemonics(address));
  wxFont hint_font = address_hint_->GetFont();
  hint_font.SetPointSize(hint_font.GetPointSize() - 1);
  address_hint_->SetFont(hint_font);
  column->Add(address_hint_, 0, wxLEFT | wxRIGHT | wxTOP, kMargin);
  set_accessible_description(nickname_, heading_text + ". " + address);

  notebook_ = new wxNotebook(panel, wxID_ANY);
  // The pages must be added in the order of the OptionPage values, because current_page casts the
  // notebook's index to that type. A page put in between would make resets and saves act on the
  // wrong group.
  notebook_->AddPage(build_audio_page(overrides), "Audio", true);
  notebook_->AddPage(build_social_page(), "Social");
  notebook_->AddPage(build_interface_page(), "Interface");
  notebook_->AddPage(build_local_table_page(), "Local Table");
  // Named only once its pages are in: a notebook the screen reader already
  // knows reports its first page as selected, and Orca took that for the
  // focus and said "Audio page tab" instead of the dialog's title.
  set_accessible_name(notebook_, "Option pages");
  column->Add(notebook_, 1, wxEXPAND | wxALL, kMargin);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto add_button = [&](wxWindowID id, const wxString& label) {
    auto* button = new wxButton(panel, id, label);
    set_accessible_name(button, plain_label(label));
    buttons->Add(button, 0, wxRIGHT, 5);
    return button;
  };
  reset_last_used_ = add_button(wxID_ANY, "Reset from Last &Used Settings");
  reset_defaults_ = add_button(wxID_ANY, "&Reset from Default Profile");
  // Pushes the buttons added after it to the right edge, apart from the two reset buttons.
  buttons->AddStretchSpacer();
  set_as_default_ = add_button(wxID_ANY, "Apply to &Default Profile");
  apply_to_server_ = add_button(wxID_ANY, "Apply to &Current Server");
  save_ = add_button(wxID_SAVE, "&Save All Settings");
  done_ = add_button(wxID_CANCEL, "Done");
  save_->SetDefault();
  // Escape counts as a press of Done, so it goes through on_done and the stored volumes come back.
  SetEscapeId(wxID_CANCEL);
  column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);

  panel->SetSizer(column);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(panel, 1, wxEXPAND);
  SetSizer(outer);
}

// Builds the volume controls, with a note under a control where volume_override_note has one to
// give for it.
wxWindow* ClientOptionsDialog::build_audio_page(const json& overrides) {
  auto* page = new wxPanel(notebook_);
  auto* column = new wxBoxSizer(wxVERTICAL);
  json defaults_copy;
  {
    auto guard = store_->lock();
    // Copied under the lock because the notes are worked out after the lock has been released.
    defaults_copy = defaults();
  }
  // Returns null when there is no note for the key, and then adds nothing to the page. The
  // description loop below checks for that null.
  auto add_note = [&](const char* key) -> wxStaticText* {
    auto note = config::volume_override_note(overrides, defaults_copy, key);
    if (!note) return nullptr;
    auto* text = new wxStaticText(page, wxID_ANY, from_utf8(*note));
    column->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, kMargin);
    return text;
  };
  music_volume_ = add_volume(page, column, "&Music Volume (spin button):");
  music_note_ = add_note("music_volume");
  ambience_volume_ = add_volume(page, column, "&Ambience Volume (spin button):");
  ambience_note_ = add_note("ambience_volume");
  column->AddStretchSpacer();
  const wxString hotkeys_note = "Note: F7-F10 hotkeys also adjust volumes. Changes here are saved per-server.";
  column->Add(new wxStaticText(page, wxID_ANY, hotkeys_note), 0, wxALL, kMargin);
  // The notes are static texts the focus never reaches: each volume control
  // carries them as its description, so the screen reader says them there.
  for (auto [control, note] : {std::pair{music_volume_, music_note_}, std::pair{ambience_volume_, ambience_note_}}) {
    // With a note, the description is the note, a space and the hotkeys text; without one it is
    // the hotkeys text alone.
    set_accessible_description(control, note ? note->GetLabel() + " " + hotkeys_note : hotkeys_note);
  }
  page->SetSizer(column);
  return page;
}

wxWindow* ClientOptionsDialog::build_social_page() {
  auto* page = new wxPanel(notebook_);
  auto* column = new wxBoxSizer(wxVERTICAL);
  mute_global_ = add_check_box(page, column, "Mute &Global Chat");
  mute_table_ = add_check_box(page, column, "Mute &Table Chat");
  language_filters_ = add_check_box(page, column, "Include Language &Filters for Table Chat");
  chat_language_ = add_choice(page, column, "Chat &Input Language:", to_rows(rows_.languages));
  wxArrayString subscription_rows;
  // The two lists are read side by side, so they must be of equal length. A language "Spanish"
  // with the code "es" becomes the row "Spanish es". These rows come from displayed_languages, not
  // from the languages used for the choice above.
  for (size_t i = 0; i < rows_.displayed_languages.size(); ++i) {
    subscription_rows.Add(from_utf8(rows_.displayed_languages[i] + " " + rows_.displayed_codes[i]));
  }
  subscriptions_ = add_check_list(page, column, "&Language Channel Subscriptions:", subscription_rows);
  column->AddSpacer(kMargin);
  page->SetSizer(column);
  return page;
}

wxWindow* ClientOptionsDialog::build_interface_page() {
  auto* page = new wxPanel(notebook_);
  auto* column = new wxBoxSizer(wxVERTICAL);
  invert_enter_ = add_check_box(page, column, "Invert Multiline &Enter Behavior");
  typing_sounds_ = add_check_box(page, column, "Play &Typing Sounds While Editing");
  speak_directly_ = add_check_box(page, column, "Spea&k Directly Through Speech Dispatcher, Not the Screen Reader");
  page->SetSizer(column);
  return page;
}

wxWindow* ClientOptionsDialog::build_local_table_page() {
  auto* page = new wxPanel(notebook_);
  auto* column = new wxBoxSizer(wxVERTICAL);
  start_visible_ = add_choice(page, column, "Start table as publicly &visible:", table_start_rows());
  start_password_ = add_choice(page, column, "Start table &with a password:", table_start_rows());
  add_label(page, column, "Default password &text:");
  // The text is given twice on purpose: add_label shows it with its mnemonic, and here it becomes
  // the accessible name "Default password text".
  password_text_ = add_control(new wxTextCtrl(page, wxID_ANY), column, "Default password &text:");
  notifications_ = add_check_list(page, column, "Receive &notifications when these game tables are created:",
                                  to_rows(rows_.games));
  column->AddSpacer(kMargin);
  page->SetSizer(column);
  return page;
}

void ClientOptionsDialog::bind_events() {
  profile_choice_->Bind(wxEVT_RADIOBOX, &ClientOptionsDialog::on_mode_change, this);
  music_volume_->Bind(wxEVT_SPINCTRL, &ClientOptionsDialog::on_music_spin_change, this);
  ambience_volume_->Bind(wxEVT_SPINCTRL, &ClientOptionsDialog::on_ambience_spin_change, this);
  // Typed digits count as soon as they are typed, not only when the field
  // loses the focus.
  for (wxSpinCtrl* spin : {music_volume_, ambience_volume_}) {
    // Serves both volume controls and only changes what is heard; the value to save is read later
    // by shown_values. Text that is not a number, such as an emptied field, leaves the volume as
    // it was.
    spin->Bind(wxEVT_TEXT, [this, spin](wxCommandEvent& event) {
      long value = 0;
      if (event.GetString().ToLong(&value)) {
        // Half-typed or too large numbers are brought into range before they reach the sound
        // manager: 45 is played as 0.45, and 250 as 1.0.
        value = std::clamp(value, 0L, 100L);
        if (sound_manager_) {
          if (spin == music_volume_) {
            sound_manager_->set_music_volume(static_cast<double>(value) / 100.0);
          } else {
            sound_manager_->set_ambience_volume(static_cast<double>(value) / 100.0);
          }
        }
      }
      event.Skip();
    });
  }
  reset_last_used_->Bind(wxEVT_BUTTON, &ClientOptionsDialog::on_reset_to_last_used, this);
  reset_defaults_->Bind(wxEVT_BUTTON, &ClientOptionsDialog::on_reset_to_defaults, this);
  set_as_default_->Bind(wxEVT_BUTTON, &ClientOptionsDialog::on_set_as_default, this);
  apply_to_server_->Bind(wxEVT_BUTTON, &ClientOptionsDialog::on_apply_to_server, this);
  save_->Bind(wxEVT_BUTTON, &ClientOptionsDialog::on_save, this);
  done_->Bind(wxEVT_BUTTON, &ClientOptionsDialog::on_done, this);
  Bind(wxEVT_CLOSE_WINDOW, &ClientOptionsDialog::on_close, this);
  Bind(wxEVT_CHAR_HOOK, &ClientOptionsDialog::on_char_hook, this);
}

// Handles page switching for the whole dialog, since a char hook sees a key before the focused
// control does. Ctrl+Tab and Ctrl+Page Down go forward, Ctrl+Shift+Tab and Ctrl+Page Up go back.
// Modifiers are compared exactly, so a combination with Alt added is not taken.
void ClientOptionsDialog::on_char_hook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  const int modifiers = event.GetModifiers();
  bool forward = true;
  if ((key == WXK_TAB && modifiers == wxMOD_CONTROL) || (key == WXK_PAGEDOWN && modifiers == wxMOD_CONTROL)) {
    forward = true;
  } else if ((key == WXK_TAB && modifiers == (wxMOD_CONTROL | wxMOD_SHIFT)) ||
             (key == WXK_PAGEUP && modifiers == wxMOD_CONTROL)) {
    forward = false;
  } else {
    // Without Skip() no other key would reach the controls, and neither typing nor plain Tab would
    // work.
    event.Skip();
    return;
  }
  // The page tab takes the focus, so the screen reader names the new page.
  notebook_->AdvanceSelection(forward);
  notebook_->SetFocus();
}

// Changes visibility alone. The caller has to lay out the panel afterwards, or hidden rows leave
// gaps and shown ones have no proper place.
void ClientOptionsDialog::show_mode_elements() {
  const bool server = profile_mode_ == "server";
  for (wxWindow* w : std::initializer_list<wxWindow*>{nickname_label_, nickname_, address_hint_, reset_defaults_,
                                                     set_as_default_}) {
    w->Show(server);
  }
  // Applying the defaults to a server makes sense while the defaults are on screen and there is a
  // server to receive them.
  apply_to_server_->Show(!server && server_id_.has_value());
}

// Collects the values of the four pages, not just the visible one, including edits that have not
// been saved. It reads the controls and touches neither options_ nor the store.
OptionValues ClientOptionsDialog::shown_values() const {
  OptionValues v;
  v.music_volume = music_volume_->GetValue();
  v.ambience_volume = ambience_volume_->GetValue();
  v.mute_global_chat = mute_global_->GetValue();
  v.mute_table_chat = mute_table_->GetValue();
  v.include_language_filters_for_table_chat = language_filters_->GetValue();
  const int language = chat_language_->GetSelection();
  // With nothing selected the row is -1, and the language keeps the value a fresh OptionValues
  // has.
  if (language >= 0 && language < static_cast<int>(rows_.languages.size())) {
    v.chat_input_language = rows_.languages[static_cast<size_t>(language)];
  }
  v.language_subscriptions = checks_of(subscriptions_);
  v.invert_multiline_enter_behavior = invert_enter_->GetValue();
  v.play_typing_sounds = typing_sounds_->GetValue();
  v.speak_directly_to_speech_dispatcher = speak_directly_->GetValue();
  v.start_as_visible = table_start_value(start_visible_);
  v.start_with_password = table_start_value(start_password_);
  v.default_password_text = to_utf8(password_text_->GetValue());
  v.creation_notifications = checks_of(notifications_);
  return v;
}

// Without a page it fills the whole dialog; with one it changes that page and leaves unsaved edits
// on the others alone.
void ClientOptionsDialog::show_values(const OptionValues& v, std::optional<OptionPage> page) {
  auto on = [&](OptionPage p) { return !page || *page == p; };
  if (on(OptionPage::audio)) {
    music_volume_->SetValue(v.music_volume);
    ambience_volume_->SetValue(v.ambience_volume);
  }
  if (on(OptionPage::social)) {
    mute_global_->SetValue(v.mute_global_chat);
    mute_table_->SetValue(v.mute_table_chat);
    language_filters_->SetValue(v.include_language_filters_for_table_chat);
    // A language that is not among the rows gives wxNOT_FOUND, which clears the selection.
    chat_language_->SetSelection(index_of(rows_.languages, v.chat_input_language));
    set_checks(subscriptions_, v.language_subscriptions);
  }
  if (on(OptionPage::interface)) {
    invert_enter_->SetValue(v.invert_multiline_enter_behavior);
    typing_sounds_->SetValue(v.play_typing_sounds);
    speak_directly_->SetValue(v.speak_directly_to_speech_dispatcher);
  }
  if (on(OptionPage::local_table)) {
    start_visible_->SetSelection(table_start_index(v.start_as_visible));
    start_password_->SetSelection(table_start_index(v.start_with_password));
    // ChangeValue raises no text event, so filling the field does not look like typing.
    password_text_->ChangeValue(from_utf8(v.default_password_text));
    set_checks(notifications_, v.creation_notifications);
  }
}

// Makes volumes audible without storing them. The sound manager takes 0.0 to 1.0, so a control
// value of 35 becomes 0.35.
void ClientOptionsDialog::preview_volumes(int music, int ambience) {
  if (!sound_manager_) return;
  sound_manager_->set_music_volume(music / 100.0);
  sound_manager_->set_ambience_volume(ambience / 100.0);
}

// Refills the whole dialog after a change of mode, from options_ or from the defaults. Volumes
// that were edited but not saved are replaced, both in the controls and in what is heard.
void ClientOptionsDialog::_repopulate_fields() {
  OptionValues values;
  {
    auto guard = store_->lock();
    const json& source = profile_mode_ == "server" ? options_ : defaults();
    values = config::read_option_values(source, rows_, config::ChoiceRule::mode_switch);
  }
  show_values(values, std::nullopt);
  preview_volumes(values.music_volume, values.ambience_volume);
}

// Refills the page in front from the given JSON. The values on screen are passed in together with
// the `keep` rule, and show_values is limited to this page. The source must not be live store
// data, as no lock is taken here.
void ClientOptionsDialog::_reset_current_tab_fields(const json& source) {
  const OptionPage page = current_page();
  const OptionValues values = config::read_option_values(source, rows_, config::ChoiceRule::keep, shown_values());
  show_values(values, page);
  // On another page the volume controls were not refilled, so the volumes being heard must stay as
  // they are too.
  if (page == OptionPage::audio) preview_volumes(values.music_volume, values.ambience_volume);
}

// Replaces options_ with what the store now holds and hands the result to the listener. It leaves
// the controls alone; a caller that wants them changed has to refill them.
void ClientOptionsDialog::reload_options() {
  if (!server_id_) return;
  options_ = store_->get_client_options(server_id_);
  if (listener_) listener_(options_);
}

// Undoes volume previews when the dialog is left. The volumes are read from the store again
// instead of being remembered from the opening, so those saved for the server in the meantime
// count. Without a server or a sound manager nothing is changed.
void ClientOptionsDialog::_restore_volumes() {
  if (!sound_manager_ || !server_id_) return;
  const json stored = store_->get_client_options(server_id_);
  // The checks must come first: on a const json, operator[] with a missing key is undefined
  // behaviour.
  if (!stored.is_object() || !stored.contains("audio") || !stored["audio"].is_object()) return;
  const json& audio = stored["audio"];
  preview_volumes(config::read_volume(audio, "music_volume"), config::read_volume(audio, "ambience_volume"));
}

OptionPage ClientOptionsDialog::current_page() const {
  const int page = notebook_->GetSelection();
  // GetSelection gives -1 when no page is selected; clamping turns that into page 0, so the cast
  // and the lookup of the page name stay in range.
  return static_cast<OptionPage>(std::clamp(page, 0, kPageCount - 1));
}

wxString ClientOptionsDialog::current_tab_name() const {
  const auto name = config::kOptionPageNames[static_cast<size_t>(current_page())];
  return wxString::FromUTF8(name.data(), name.size());
}

// True only for a Yes. If the dialog is ended while the question is open, show_message_box answers
// wxNO, so the callers stop before they touch any settings. The focus goes back once the box has
// closed.
bool ClientOptionsDialog::ask(const wxString& question, const wxString& caption) {
  FocusKeeper keep_focus;
  return show_message_box(this, question, caption, wxYES_NO | wxICON_QUESTION) == wxYES;
}

void ClientOptionsDialog::on_mode_change(wxCommandEvent&) {
  // Row 0 counts as the server profile only when there is a server id, so server mode is not
  // entered without one.
  profile_mode_ = profile_choice_->GetSelection() == 0 && server_id_ ? "server" : "default";
  show_mode_elements();
  _repopulate_fields();
  nickname_->GetParent()->Layout();  // the panel holding the shown and hidden rows
  Layout();
}

void ClientOptionsDialog::on_music_spin_change(wxSpinEvent& event) {
  if (sound_manager_) sound_manager_->set_music_volume(event.GetPosition() / 100.0);
  event.Skip();
}

void ClientOptionsDialog::on_ambience_spin_change(wxSpinEvent& event) {
  if (sound_manager_) sound_manager_->set_ambience_volume(event.GetPosition() / 100.0);
  event.Skip();
}

// Puts the volumes back before ending the dialog. Edits that were not saved are dropped without a
// question.
void ClientOptionsDialog::on_done(wxCommandEvent&) {
  _restore_volumes();
  end_dialog(*this, wxID_CANCEL);
}

// Closing the window takes the same path as Done, so previewed volumes do not stay behind.
void ClientOptionsDialog::on_close(wxCloseEvent&) {
  _restore_volumes();
  end_dialog(*this, wxID_CANCEL);
}

// Saves the four pages at once, unlike the reset and apply buttons, which deal with the current
// page. In server mode it writes the nickname and then the server's overrides; otherwise it writes
// the defaults.
void ClientOptionsDialog::on_save(wxCommandEvent&) {
  const OptionValues values = shown_values();
  std::optional<config::SaveFailure> failure;
  if (profile_mode_ == "server" && server_id_) {
    const wxString nickname = trim_text(nickname_->GetValue());
    // An empty or blank nickname is not written, so the server keeps its stored name.
    if (!nickname.empty()) {
      config::ServerUpdate update;
      update.name = to_utf8(nickname);
      store_->update_server(*server_id_, update);
      // Asked before the next write, which could replace the result. The check after that write
      // keeps this failure if there was one, so the first one is reported.
      failure = store_->last_save_failure();
    }
    config::write_server_overrides(*store_, *server_id_, config::server_save_writes(values, rows_));
    if (!failure) failure = store_->last_save_failure();
    // Brings options_ in line with what was written, so a later change of mode shows the saved
    // values, and tells the listener.
    reload_options();
  } else {
    {
      // The lock covers the changes made through defaults() and is released before save_profiles
      // runs.
      auto guard = store_->lock();
      for (int page = 0; page < kPageCount; ++page) {
        config::write_group_into_defaults(defaults(), static_cast<OptionPage>(page), values, rows_);
      }
    }
    store_->save_profiles();
    failure = store_->last_save_failure();
  }
  const wxString mode_name = profile_mode_ == "server" ? "Server profile" : "Default profile";
  report_saved(failure, mode_name + " settings saved successfully!");
}

// Shows one box: the failure, or the success text if report_save_failure returns false. The focus
// keeper is made first so that it covers either box.
void ClientOptionsDialog::report_saved(const std::optional<config::SaveFailure>& failure, const wxString& success) {
  FocusKeeper keep_focus;
  if (report_save_failure(this, failure)) return;
  show_message_box(this, success, "Success", wxOK | wxICON_INFORMATION);
}

// Refills the current page with what the store holds for the mode on screen. It changes the
// controls and writes nothing to the store; edits on other pages stay.
void ClientOptionsDialog::on_reset_to_last_used(wxCommandEvent&) {
  const bool server = profile_mode_ == "server";
  const wxString question = "Reset " + current_tab_name() + " settings to last saved " +
                            (server ? "server profile" : "default profile") + " values?";
  if (!ask(question, "Confirm Reset")) return;
  if (server) {
    reload_options();
    _reset_current_tab_fields(options_);
  } else {
    json source;
    {
      auto guard = store_->lock();
      // Copied so that the lock is not held while the controls are refilled and the volumes
      // change.
      source = defaults();
    }
    _reset_current_tab_fields(source);
  }
}

// Puts the stored defaults into the current page of the server profile. They become the server's
// settings only when the player saves.
void ClientOptionsDialog::on_reset_to_defaults(wxCommandEvent&) {
  if (!ask("Reset " + current_tab_name() + " settings to defaults for this server?", "Confirm Reset")) return;
  json source;
  {
    auto guard = store_->lock();
    source = defaults();
  }
  _reset_current_tab_fields(source);
}

void ClientOptionsDialog::on_set_as_default(wxCommandEvent&) {
  const wxString tab = current_tab_name();
  if (!ask("Set current " + tab +
               " settings as defaults for all servers?\n\nThis will overwrite existing default settings.\n"
               "Server-specific settings will remain unchanged.",
           "Confirm Set as Default")) {
    return;
  }
  {
    auto guard = store_->lock();
    // Takes the values from the controls, so edits on this page that were not saved for the server
    // go into the defaults as well. The other groups of the defaults are not written.
    config::write_group_into_defaults(defaults(), current_page(), shown_values(), rows_);
  }
  store_->save_profiles();
  report_saved(store_->last_save_failure(), tab + " default settings updated successfully!");
}

// Copies the current page's group from the stored defaults into the server's overrides. Edits on
// screen that have not been saved to the defaults are not included.
void ClientOptionsDialog::on_apply_to_server(wxCommandEvent&) {
  if (!server_id_) return;
  const wxString tab = current_tab_name();
  if (!ask("Apply default " + tab +
               " settings to this server?\n\nThis will overwrite the current server-specific settings for this "
               "section, without updating the defaults.",
           "Confirm Apply to Server")) {
    return;
  }
  json source;
  {
    auto guard = store_->lock();
    source = defaults();
  }
  config::write_server_overrides(*store_, *server_id_, config::default_group_writes(source, current_page()));
  const std::optional<config::SaveFailure> failure = store_->last_save_failure();
  // The same group is copied into options_, so switching to the server profile shows the applied
  // values. The controls need no refill now, because the button is offered while the defaults are
  // on screen.
  config::copy_default_group_into_options(options_, source, current_page());
  // The listener is told before the result box opens, so the new options take effect without
  // waiting for the player to close it.
  if (listener_) listener_(options_);
  report_saved(failure, tab + " settings applied to server successfully!");
}

}  // namespace tarvoss::ui
