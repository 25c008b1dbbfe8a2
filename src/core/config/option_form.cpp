/*
 * Moves options between their stored JSON and the values a form shows, and works out what a save
 * has to write. option_rows fixes the lists of games and languages; read_option_values fills its
 * flag vectors in the order of those lists, so the writers must get the same OptionRows or flags
 * land on the wrong names. server_save_writes and default_group_writes build lists of path and
 * value without touching any JSON, and write_server_overrides applies such a list under one
 * server's entry and saves it. write_group_into_defaults and copy_default_group_into_options
 * change the JSON they are handed and leave saving to the caller.
 */
#include "core/config/option_form.h"

#include <algorithm>
#include <cmath>

#include "core/common/logging.h"
#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"

namespace tarvoss::config {
namespace {

constexpr int kDefaultVolume = 20;
constexpr const char* kDefaultLanguage = "English";

// The enum value is the index into kOptionGroups, so the order of the two must stay the same. The
// result is a reference, not a copy.
const json& group_of(const json& source, OptionPage page) {
  return fields::get_object(source, kOptionGroups[static_cast<size_t>(page)]);
}

// `parent[key]` as a map: created when missing, replaced when it holds
// anything else.
json& map_at(json& parent, const std::string& key) {
  // operator[] inserts a null for a missing key, and the next line turns that null into a map.
  // `parent` itself must be a map or null, since indexing any other kind by key throws.
  json& value = parent[key];
  if (!value.is_object()) value = json::object();
  return value;
}

std::vector<std::string> keys_of(const json& map) {
  std::vector<std::string> keys;
  if (map.is_object()) {
    for (const auto& [key, value] : map.items()) keys.push_back(key);
  }
  return keys;
}

// A flag in a name map: checked only when the map holds true for the name.
bool flag_for(const json& map, const std::string& name) {
  // Stored 1 or "true" counts as unchecked: only a JSON boolean is read, so get<bool>() cannot
  // throw on a damaged file.
  if (!map.is_object()) return false;
  const auto it = map.find(name);
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

// The result has one flag per name at the same index, with false for names the map lacks.
std::vector<bool> flags_for(const json& map, const std::vector<std::string>& names) {
  std::vector<bool> flags;
  flags.reserve(names.size());
  for (const auto& name : names) flags.push_back(flag_for(map, name));
  return flags;
}

bool is_table_start_choice(const std::string& value) {
  return std::find(kTableStartChoices.begin(), kTableStartChoices.end(), value) != kTableStartChoices.end();
}

// A missing key and an unusable value are treated differently. Missing gives "ask" on a mode
// switch and `fallback` under the other rules, `keep` included. A value that is present but not
// one of kTableStartChoices gives an empty text on opening, "ask" on a mode switch, and what the
// form already shows under `keep`.
std::string read_choice(const json& group, const char* key, const char* fallback, ChoiceRule rule,
                        const std::string& shown) {
  const bool present = group.is_object() && group.contains(key);
  if (!present) return rule == ChoiceRule::mode_switch ? "ask" : fallback;
  if (auto value = fields::as_string(group[key]); value && is_table_start_choice(*value)) return *value;
  switch (rule) {
    case ChoiceRule::opening:
      return "";
    case ChoiceRule::mode_switch:
      return "ask";
    case ChoiceRule::keep:
      break;
  }
  return shown;
}

// A stored value of the expected kind, or the fallback.
json kind_or(const json& group, const char* key, const json& fallback) {
  // Presence is tested first because operator[] on a const JSON map does not insert a missing key;
  // reading one that way is undefined.
  if (!group.is_object() || !group.contains(key)) return fallback;
  const json& value = group[key];
  // Compares the JSON type, not the content: for a fallback of "ask" any stored string passes,
  // while a number yields "ask". The result is a copy because callers pass temporaries as the
  // fallback, and a reference to one would dangle.
  return value.type() == fallback.type() ? value : fallback;
}

template <typename T>
void set_when_present(json& group, const char* key, T value) {
  if (group.contains(key)) group[key] = std::move(value);
}

}  // namespace

// Searches backwards from name to code: with {"en": "English"}, "English" gives "en". If two codes
// carry the same name, the first in the map's order wins. The comparison is exact, case included.
std::optional<std::string> get_language_code(const json& lang_codes, const std::string& name) {
  if (!lang_codes.is_object()) return std::nullopt;
  for (const auto& [code, value] : lang_codes.items()) {
    if (value.is_string() && value.get<std::string>() == name) return code;
  }
  return std::nullopt;
}

OptionRows option_rows(const json& options, const json& lang_codes) {
  OptionRows rows;
  rows.games = keys_of(fields::get_object(group_of(options, OptionPage::local_table), "creation_notifications"));
  rows.languages = keys_of(fields::get_object(group_of(options, OptionPage::social), "language_subscriptions"));
  // Guarantees at least one language, which read_option_values can then fall back on for the chat
  // input language.
  if (rows.languages.empty()) rows.languages.push_back(kDefaultLanguage);
  for (const auto& name : rows.languages) {
    if (auto code = get_language_code(lang_codes, name)) {
      // Name and code are pushed together, so both lists share their indexes. A language without a
      // code stays in rows.languages but gets no displayed row, and so no subscription flag.
      rows.displayed_languages.push_back(name);
      rows.displayed_codes.push_back(*code);
    }
  }
  return rows;
}

int read_volume(const json& group, std::string_view key) {
  const auto value = fields::get_optional_number(group, key);
  // NaN has to be stopped here: std::clamp would let it through, and std::lround has no defined
  // result for it.
  if (!value || !std::isfinite(*value)) return kDefaultVolume;
  // Clamped before rounding, so the result lies within 0 to 100: 150 becomes 100, -3 becomes 0 and
  // 33.5 becomes 34.
  return static_cast<int>(std::lround(std::clamp(*value, 0.0, 100.0)));
}

// Builds a complete set of values from whatever `source` holds. `shown` matters only for the two
// table start choices under ChoiceRule::keep; the other options ignore it.
OptionValues read_option_values(const json& source, const OptionRows& rows, ChoiceRule rule,
                                const OptionValues& shown) {
  OptionValues v;
  const json& audio = group_of(source, OptionPage::audio);
  v.music_volume = read_volume(audio, "music_volume");
  v.ambience_volume = read_volume(audio, "ambience_volume");

  const json& social = group_of(source, OptionPage::social);
  v.mute_global_chat = fields::get_bool(social, "mute_global_chat", false);
  v.mute_table_chat = fields::get_bool(social, "mute_table_chat", false);
  v.include_language_filters_for_table_chat =
      fields::get_bool(social, "include_language_filters_for_table_chat", false);
  const std::string language = fields::get_string(social, "chat_input_language", kDefaultLanguage);
  // A stored language that is not among the rows is replaced by the first row, so the chosen value
  // is one the list can show.
  if (std::find(rows.languages.begin(), rows.languages.end(), language) != rows.languages.end()) {
    v.chat_input_language = language;
  } else if (!rows.languages.empty()) {
    v.chat_input_language = rows.languages.front();
  }
  v.language_subscriptions = flags_for(fields::get_object(social, "language_subscriptions"), rows.displayed_languages);

  const json& interface = group_of(source, OptionPage::interface);
  v.invert_multiline_enter_behavior = fields::get_bool(interface, "invert_multiline_enter_behavior", false);
  v.play_typing_sounds = fields::get_bool(interface, "play_typing_sounds", true);
  v.speak_directly_to_speech_dispatcher = fields::get_bool(interface, kSpeakDirectlyKey, false);
  // Remembers whether the key exists at all, since its value alone cannot tell a stored false from
  // a missing key. server_save_writes needs the difference to decide whether to write the option.
  v.speak_directly_stored = interface.is_object() && interface.contains(kSpeakDirectlyKey);

  const json& table = group_of(source, OptionPage::local_table);
  v.start_as_visible = read_choice(table, "start_as_visible", "always", rule, shown.start_as_visible);
  v.start_with_password = read_choice(table, "start_with_password", "never", rule, shown.start_with_password);
  v.default_password_text = fields::get_string(table, "default_password_text");
  v.creation_notifications = flags_for(fields::get_object(table, "creation_notifications"), rows.games);
  return v;
}

std::optional<std::string> volume_override_note(const json& overrides, const json& defaults, std::string_view key) {
  const json& audio = group_of(overrides, OptionPage::audio);
  // Presence decides, not a difference in value: an override equal to the default still gets the
  // note. The percentage is the default's, so an override of 50 over a default of 35 reads
  // "(Override - Default: 35%)".
  if (!audio.is_object() || !audio.contains(key)) return std::nullopt;
  return "(Override - Default: " + std::to_string(read_volume(group_of(defaults, OptionPage::audio), key)) + "%)";
}

std::vector<OptionWrite> server_save_writes(const OptionValues& v, const OptionRows& rows) {
  std::vector<OptionWrite> writes = {
      {{"audio", "music_volume"}, v.music_volume},
      {{"audio", "ambience_volume"}, v.ambience_volume},
      {{"social", "mute_global_chat"}, v.mute_global_chat},
      {{"social", "mute_table_chat"}, v.mute_table_chat},
      {{"social", "include_language_filters_for_table_chat"}, v.include_language_filters_for_table_chat},
      {{"social", "chat_input_language"}, v.chat_input_language},
  };
  // One key per shown language: languages the dialog does not show (no code
  // from the server, or added since it opened) keep their stored flags.
  for (size_t i = 0; i < rows.displayed_languages.size(); ++i) {
    // A flag vector shorter than the rows counts as unchecked for the rest instead of being read
    // past its end. The games below are handled the same way.
    const bool checked = i < v.language_subscriptions.size() && v.language_subscriptions[i];
    writes.push_back({KeyPath{"social", "language_subscriptions", rows.displayed_languages[i]}, checked});
  }
  writes.insert(writes.end(), {
      {{"interface", "invert_multiline_enter_behavior"}, v.invert_multiline_enter_behavior},
      {{"interface", "play_typing_sounds"}, v.play_typing_sounds},
      {{"local_table", "start_as_visible"}, v.start_as_visible},
      {{"local_table", "start_with_password"}, v.start_with_password},
      {{"local_table", "default_password_text"}, v.default_password_text},
  });
  // Written when switched on, or when a value is already stored, so that switching it off replaces
  // a stored true. An option never set and left off adds no key.
  if (v.speak_directly_to_speech_dispatcher || v.speak_directly_stored) {
    const auto after_interface = std::find_if(writes.begin(), writes.end(), [](const OptionWrite& w) {
      return w.path.components().front() == "local_table";
    });
    // Placed before the first local_table entry, which keeps the interface writes together. The
    // insertion may move the vector's storage, so the iterator must not be used afterwards.
    writes.insert(after_interface, {{"interface", kSpeakDirectlyKey}, v.speak_directly_to_speech_dispatcher});
  }
  for (size_t i = 0; i < rows.games.size(); ++i) {
    const bool checked = i < v.creation_notifications.size() && v.creation_notifications[i];
    writes.push_back({KeyPath{"local_table", "creation_notifications", rows.games[i]}, checked});
  }
  return writes;
}

// Lists the writes that carry one group of the default profile, with built-in values for entries
// that are missing or of the wrong kind. Volumes go through read_volume instead of kind_or, which
// would reject a volume stored as a floating-point number when compared with an integer fallback.
std::vector<OptionWrite> default_group_writes(const json& defaults, OptionPage page) {
  const json& group = group_of(defaults, page);
  switch (page) {
    case OptionPage::audio:
      return {{{"audio", "music_volume"}, read_volume(group, "music_volume")},
              {{"audio", "ambience_volume"}, read_volume(group, "ambience_volume")}};
    case OptionPage::social:
      // The subscriptions are one write holding the whole map, so applying it replaces every
      // language flag of the target. server_save_writes differs: it writes one key per displayed
      // language.
      return {{{"social", "mute_global_chat"}, kind_or(group, "mute_global_chat", false)},
              {{"social", "mute_table_chat"}, kind_or(group, "mute_table_chat", false)},
              {{"social", "include_language_filters_for_table_chat"},
               kind_or(group, "include_language_filters_for_table_chat", false)},
              {{"social", "chat_input_language"}, kind_or(group, "chat_input_language", kDefaultLanguage)},
              {{"social", "language_subscriptions"}, kind_or(group, "language_subscriptions", json::object())}};
    case OptionPage::interface: {
      std::vector<OptionWrite> writes = {
          {{"interface", "invert_multiline_enter_behavior"}, kind_or(group, "invert_multiline_enter_behavior", false)},
          {{"interface", "play_typing_sounds"}, kind_or(group, "play_typing_sounds", true)}};
      // Passed on only when the default profile has the key, so applying the list does not add the
      // option by itself.
      if (group.is_object() && group.contains(kSpeakDirectlyKey)) {
        writes.push_back({{"interface", kSpeakDirectlyKey}, kind_or(group, kSpeakDirectlyKey, false)});
      }
      return writes;
    }
    case OptionPage::local_table: {
      std::vector<OptionWrite> writes = {
          {{"local_table", "start_as_visible"}, kind_or(group, "start_as_visible", "ask")},
          {{"local_table", "start_with_password"}, kind_or(group, "start_with_password", "ask")},
          {{"local_table", "default_password_text"}, kind_or(group, "default_password_text", "")}};
      const json& games = fields::get_object(group, "creation_notifications");
      // One write per game, so games stored in the target but unknown to the default profile keep
      // their flags when the list is applied.
      for (const auto& [game, flag] : games.items()) {
        writes.push_back({KeyPath{"local_table", "creation_notifications", game}, flag});
      }
      return writes;
    }
  }
  return {};
}

void write_server_overrides(ConfigManager& store, const std::string& server_id,
                            const std::vector<OptionWrite>& writes) {
  {
    // Held over all the changes, so others who take this lock see none or all of them. The inner
    // block ends the guard before save_profiles is called.
    auto guard = store.lock();
    json& profiles = store.profiles();
    // Checked here because map_at replaces a wrong kind without a word, and the old content is
    // gone after that.
    if (profiles.contains("server_options") && !profiles["server_options"].is_object()) {
      logging::note("Replacing server_options, which was not a map, to save the server's options.");
    }
    // The server's entry is created even when `writes` is empty.
    json* layer = &map_at(map_at(profiles, "server_options"), server_id);
    json& entry = *layer;
    for (const OptionWrite& write : writes) {
      const auto& comps = write.path.components();
      // back() on an empty path would be undefined.
      if (comps.empty()) continue;
      // Each write starts again from the server's entry. For the path social,
      // language_subscriptions, English the loop descends through the first two maps and the value
      // is stored under "English"; neighbouring keys stay as they are.
      layer = &entry;
      for (size_t i = 0; i + 1 < comps.size(); ++i) layer = &map_at(*layer, comps[i]);
      (*layer)[comps.back()] = write.value;
    }
  }
  store.save_profiles();
}

// Stores one page's values in the default profile. A profile without this group is left unchanged.
// Audio and social update only keys the group already has, while the local_table page writes its
// keys whether or not they exist.
void write_group_into_defaults(json& defaults, OptionPage page, const OptionValues& v, const OptionRows& rows) {
  if (!defaults.is_object()) return;
  const std::string name(kOptionGroups[static_cast<size_t>(page)]);
  auto it = defaults.find(name);
  if (it == defaults.end() || !it->is_object()) return;
  json& group = *it;
  switch (page) {
    case OptionPage::audio:
      set_when_present(group, "music_volume", v.music_volume);
      set_when_present(group, "ambience_volume", v.ambience_volume);
      break;
    case OptionPage::social: {
      set_when_present(group, "mute_global_chat", v.mute_global_chat);
      set_when_present(group, "mute_table_chat", v.mute_table_chat);
      set_when_present(group, "include_language_filters_for_table_chat", v.include_language_filters_for_table_chat);
      set_when_present(group, "chat_input_language", v.chat_input_language);
      auto subs = group.find("language_subscriptions");
      // Leaves the switch, so without a subscription map none is created.
      if (subs == group.end() || !subs->is_object()) break;
      for (size_t i = 0; i < rows.displayed_languages.size(); ++i) {
        auto entry = subs->find(rows.displayed_languages[i]);
        // Only languages the profile already lists are updated. The && yields a plain bool, so the
        // JSON receives a boolean and not the proxy object of vector<bool>.
        if (entry != subs->end()) *entry = i < v.language_subscriptions.size() && v.language_subscriptions[i];
      }
      break;
    }
    case OptionPage::interface:
      set_when_present(group, "invert_multiline_enter_behavior", v.invert_multiline_enter_behavior);
      set_when_present(group, "play_typing_sounds", v.play_typing_sounds);
      // Not in the built-in default profile: added once the player sets it.
      if (v.speak_directly_to_speech_dispatcher || group.contains(kSpeakDirectlyKey)) {
        // Once the key exists, switching the option off stores false over the earlier true.
        group[kSpeakDirectlyKey] = v.speak_directly_to_speech_dispatcher;
      }
      break;
    case OptionPage::local_table: {
      group["start_as_visible"] = v.start_as_visible;
      group["start_with_password"] = v.start_with_password;
      group["default_password_text"] = v.default_password_text;
      // Unlike the subscriptions above, a missing map is created here and games it lacks are
      // added. Entries for games outside the rows stay.
      json& games = map_at(group, "creation_notifications");
      for (size_t i = 0; i < rows.games.size(); ++i) {
        games[rows.games[i]] = i < v.creation_notifications.size() && v.creation_notifications[i];
      }
      break;
    }
  }
}

// Resets one group of `options` to the default profile, in memory only. How much is replaced
// depends on the page: audio sets its two volumes and keeps other keys of the group, while social
// and interface are replaced as a whole.
void copy_default_group_into_options(json& options, const json& defaults, OptionPage page) {
  if (!options.is_object()) options = json::object();
  const std::string name(kOptionGroups[static_cast<size_t>(page)]);
  const json& group = group_of(defaults, page);
  switch (page) {
    case OptionPage::audio: {
      json& audio = map_at(options, name);
      audio["music_volume"] = read_volume(group, "music_volume");
      audio["ambience_volume"] = read_volume(group, "ambience_volume");
      break;
    }
    case OptionPage::social:
    case OptionPage::interface:
      options[name] = group;  // an empty map when the default profile lacks it
      break;
    case OptionPage::local_table: {
      json& table = map_at(options, name);
      for (OptionWrite& write : default_group_writes(defaults, page)) {
        const auto& comps = write.path.components();
        // Takes just the paths of two parts, which are the two start choices and the password
        // text. The per-game writes have three parts and are skipped, because the whole map is
        // assigned below.
        if (comps.size() == 2) table[comps[1]] = std::move(write.value);
      }
      // Replaces the map instead of merging it, so games the default profile does not list
      // disappear from `options`.
      table["creation_notifications"] = fields::get_object(group, "creation_notifications");
      break;
    }
  }
}

}  // namespace tarvoss::config
