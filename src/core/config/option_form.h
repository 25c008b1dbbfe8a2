#pragma once
// What the client options dialog decides without a window: the rows it lists,
// the values its controls show for a given source map, what a save writes to
// the server's overrides or the default profile, and what copying the default
// profile's page to the server writes. Every reader here tolerates maps of the
// wrong shape (values of the wrong kind take their fallback), since profiles
// come from files the player may have edited and lists from the server.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/config/option_paths.h"

namespace tarvoss::config {

class ConfigManager;

// The dialog's pages, in notebook order; each edits one option group.
enum class OptionPage { audio = 0, social = 1, interface = 2, local_table = 3 };
inline constexpr std::array<std::string_view, 4> kOptionGroups = {"audio", "social", "interface", "local_table"};
inline constexpr std::array<std::string_view, 4> kOptionPageNames = {"Audio", "Social", "Interface", "Local Table"};
// interface/<this>: the player's lines go straight to speech-dispatcher even
// while a screen reader runs (false when missing: through the screen reader).
inline constexpr const char* kSpeakDirectlyKey = "speak_directly_to_speech_dispatcher";
// The rows of the two table-start choices, in order.
inline constexpr std::array<std::string_view, 3> kTableStartChoices = {"always", "ask", "never"};

// The rows the dialog lists, fixed when it opens.
struct OptionRows {
  std::vector<std::string> games;                // keys of local_table/creation_notifications
  std::vector<std::string> languages;            // keys of social/language_subscriptions, or "English"
  std::vector<std::string> displayed_languages;  // the languages that have a code
  std::vector<std::string> displayed_codes;      // their codes, in the same order
};

// The code of a language: the key of the first entry of `lang_codes` whose
// value is exactly `name`. Entries whose value is not text are skipped.
std::optional<std::string> get_language_code(const json& lang_codes, const std::string& name);

OptionRows option_rows(const json& options, const json& lang_codes);

// What the dialog's controls hold.
struct OptionValues {
  int music_volume = 20;
  int ambience_volume = 20;
  bool mute_global_chat = false;
  bool mute_table_chat = false;
  bool include_language_filters_for_table_chat = false;
  std::string chat_input_language;           // the selected row; empty when none
  std::vector<bool> language_subscriptions;  // one per displayed language
  bool invert_multiline_enter_behavior = false;
  bool play_typing_sounds = true;
  bool speak_directly_to_speech_dispatcher = false;
  // Whether the source held that option. It is written only when it is set
  // or was stored before, so profiles that never used it stay as they were.
  bool speak_directly_stored = false;
  std::string start_as_visible;  // the selected row; empty when none
  std::string start_with_password;
  std::string default_password_text;
  std::vector<bool> creation_notifications;  // one per game
};

// How a stored table-start value that is none of the three rows is shown.
enum class ChoiceRule {
  opening,      // missing: the built-in default; unknown: no selection
  mode_switch,  // missing or unknown: "ask"
  keep,         // missing: the built-in default; unknown: the value shown before
};

// A volume percentage in `group` (a map or anything else): whole numbers are
// taken, other numbers rounded, everything clamped to 0..100; a missing value
// or one of another kind is 20.
int read_volume(const json& group, std::string_view key);

// The controls' values for `source` (the server's options or the default
// profile). `shown` supplies the choices kept under ChoiceRule::keep.
OptionValues read_option_values(const json& source, const OptionRows& rows, ChoiceRule rule,
                                const OptionValues& shown = {});

// The note under a volume control when the server overrides it:
// "(Override - Default: 20%)" with the default profile's value; nothing when
// the overrides' audio group does not hold the key.
std::optional<std::string> volume_override_note(const json& overrides, const json& defaults, std::string_view key);

// One option written into the server's overrides.
struct OptionWrite {
  KeyPath path;
  json value;
};

// A server-profile save: every option of every page, in page order. Game
// and language names become one key each, whatever characters they hold;
// the subscriptions are written one shown language at a time, so languages
// the dialog does not show keep their stored flags.
std::vector<OptionWrite> server_save_writes(const OptionValues& values, const OptionRows& rows);

// Copying the default profile's group of `page` to the server: the stored
// default values (fallbacks for missing keys), never the controls.
std::vector<OptionWrite> default_group_writes(const json& defaults, OptionPage page);

// Applies `writes` to the server's overrides in memory and saves the profiles
// once. Layers on the way that are missing, or that hold something other
// than a map, become maps, so a damaged override never blocks a save.
void write_server_overrides(ConfigManager& store, const std::string& server_id,
                            const std::vector<OptionWrite>& writes);

// Writes the values of `page` into the default profile (in place): only the
// options its group already holds, except that the table options and every
// listed game are added. Language flags change only for names already listed
// and shown. A group that is missing or not a map is left alone.
void write_group_into_defaults(json& defaults, OptionPage page, const OptionValues& values, const OptionRows& rows);

// After copying the default profile's group of `page` to the server, the
// same change in the dialog's options map.
void copy_default_group_into_options(json& options, const json& defaults, OptionPage page);

}  // namespace tarvoss::config
