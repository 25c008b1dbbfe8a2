/*
 * Supplies the built-in client options and brings a parsed profiles map to the layout built around
 * client_options_defaults and server_options. The table in option_keys() is the source for
 * default_client_options(), which in turn feeds both default_profiles() and the filling of gaps in
 * an existing map. migrate_profiles() edits the map in place, first the server layout and then the
 * contents of the default profile and of each server's entry. Shapes that a step cannot work with
 * end in std::runtime_error through bad_shape().
 */
#include "core/config/option_profiles.h"

#include <stdexcept>

#include "core/common/logging.h"

namespace tarvoss::config {
namespace {

// Sets the order in which the groups appear in the default options.
constexpr std::string_view kGroups[] = {"audio", "social", "interface", "local_table"};

[[noreturn]] void bad_shape(const std::string& what) { throw std::runtime_error(what); }

// Looks the key up with find() because operator[] would add a missing key to the map being tested.
bool is_map_at(const json& parent, const char* key) {
  auto it = parent.find(key);
  return it != parent.end() && it->is_object();
}

// "Check" was once written instead of "Czech".
bool fix_language_subs_in_profile(json& social, const std::string& label) {
  bool changed = false;
  auto subs = social.find("language_subscriptions");
  if (subs != social.end() && subs->is_object() && subs->contains("Check")) {
    // Copied out first, since erasing the key destroys the value. The copy then becomes the
    // "Czech" entry, replacing one that already exists.
    json value = (*subs)["Check"];
    subs->erase("Check");
    (*subs)["Czech"] = std::move(value);
    logging::note("Migrated language subscription: 'Check' -> 'Czech' in " + label);
    changed = true;
  }
  auto lang = social.find("chat_input_language");
  // A value that is not text simply compares unequal, so no type check is needed.
  if (lang != social.end() && *lang == "Check") {
    *lang = "Czech";
    logging::note("Migrated chat_input_language: 'Check' -> 'Czech' in " + label);
    changed = true;
  }
  return changed;
}

// Builds the new map in a fixed key order: the three start options, the notifications, then
// whatever else the old map held. Missing start options get the same defaults as in option_keys().
json build_local_table_migration(const json& old_table, const json& table_creations) {
  auto old_or = [&](const char* key, const char* def) {
    auto it = old_table.find(key);
    return it != old_table.end() ? *it : json(def);
  };
  json table = json::object();
  table["start_as_visible"] = old_or("start_as_visible", "always");
  table["start_with_password"] = old_or("start_with_password", "never");
  table["default_password_text"] = old_or("default_password_text", "");
  table["creation_notifications"] = table_creations;
  for (const auto& [key, value] : old_table.items()) {
    // The four keys set above are skipped, so a creation_notifications in the old map gives way to
    // table_creations.
    if (!table.contains(key)) table[key] = value;
  }
  return table;
}

// Moves table_creations of one profile into local_table/creation_notifications.
bool migrate_table_creations(json& profile, const std::string& label) {
  auto it = profile.find("table_creations");
  if (it == profile.end()) return false;
  // Taken out before the erase, which invalidates `it`; local_table is looked up only afterwards
  // for the same reason.
  json creations = std::move(*it);
  profile.erase(it);
  json old_table = json::object();
  if (auto t = profile.find("local_table"); t != profile.end()) {
    if (!t->is_object()) bad_shape("'local_table' in " + label + " is not a map");
    old_table = *t;
  }
  // Assigning keeps local_table's place, or adds it at the end.
  profile["local_table"] = build_local_table_migration(old_table, creations);
  logging::note("Migrated 'table_creations' -> 'local_table/creation_notifications' in " + label);
  return true;
}

// "Present and not empty": null, false, 0, "" and empty maps and lists hold nothing.
bool holds_something(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

bool migrate_server_options(json& profiles) {
  // Needs the old key without the new one. With both present nothing is converted and 'servers'
  // stays where it is.
  if (!profiles.contains("servers") || profiles.contains("server_options")) return false;
  const json& servers = profiles["servers"];
  if (!servers.is_object()) bad_shape("'servers' is not a map");
  json server_options = json::object();
  for (const auto& [id, entry] : servers.items()) {
    if (!entry.is_object()) bad_shape("entry '" + id + "' of 'servers' is not a map");
    auto overrides = entry.find("options_overrides");
    // Only the overrides are carried over, other fields of a server entry are not. Given s1 with
    // {"audio": {"music_volume": 5}} and s2 with {}, the result has an entry for s1 alone.
    if (overrides != entry.end() && holds_something(*overrides)) server_options[id] = *overrides;
  }
  // Adding a key may move the other members of the map, so `servers` must not be used from here
  // on.
  profiles["server_options"] = std::move(server_options);
  profiles.erase("servers");
  logging::note("Migrated 'servers' to 'server_options' in profiles");
  return true;
}

// The key must already exist: operator[] would add it as null, which then fails the map check.
// migrate_profiles() makes sure of that before calling.
json& server_options_map(json& profiles) {
  json& server_options = profiles["server_options"];
  if (!server_options.is_object()) bad_shape("'server_options' is not a map");
  return server_options;
}

}  // namespace

// Built on the first call and kept for the rest of the program, so callers may hold the reference.
// The order of the rows is also the order of the options within each default group.
const std::vector<OptionKey>& option_keys() {
  static const std::vector<OptionKey> keys = {
      {"audio/music_volume", OptionKind::whole_number, 20, 0, 100, {}},
      {"audio/ambience_volume", OptionKind::whole_number, 20, 0, 100, {}},
      {"social/mute_global_chat", OptionKind::flag, false, 0, 0, {}},
      {"social/mute_table_chat", OptionKind::flag, false, 0, 0, {}},
      {"social/include_language_filters_for_table_chat", OptionKind::flag, false, 0, 0, {}},
      {"social/chat_input_language", OptionKind::text, "English", 0, 0, {}},
      {"social/language_subscriptions", OptionKind::flag_map, json::object(), 0, 0, {}},
      {"interface/invert_multiline_enter_behavior", OptionKind::flag, false, 0, 0, {}},
      {"interface/play_typing_sounds", OptionKind::flag, true, 0, 0, {}},
      {"local_table/start_as_visible", OptionKind::choice, "always", 0, 0, {"always", "ask", "never"}},
      {"local_table/start_with_password", OptionKind::choice, "never", 0, 0, {"always", "ask", "never"}},
      {"local_table/default_password_text", OptionKind::text, "", 0, 0, {}},
      {"local_table/creation_notifications", OptionKind::flag_map, json::object(), 0, 0, {}},
  };
  return keys;
}

json default_client_options() {
  json options = json::object();
  for (std::string_view group : kGroups) options[std::string(group)] = json::object();
  for (const OptionKey& key : option_keys()) {
    // Each path holds one '/', dividing group from option: for "audio/music_volume" slash is 5,
    // giving "audio" and "music_volume".
    const size_t slash = key.path.find('/');
    options[std::string(key.path.substr(0, slash))][std::string(key.path.substr(slash + 1))] = key.default_value;
  }
  return options;
}

json default_profiles() {
  // A braced list of pairs that each begin with a string becomes a map, not a list.
  return json{{"client_options_defaults", default_client_options()}, {"server_options", json::object()}};
}

bool migrate_profiles(json& profiles) {
  if (!profiles.is_object()) bad_shape("the profiles file does not hold a map");
  // Has to come first: once an empty server_options is added below, the old 'servers' would no
  // longer be converted.
  bool changed = migrate_server_options(profiles);

  if (!profiles.contains("server_options")) {
    profiles["server_options"] = json::object();
    changed = true;
  }
  // This reference is used to the end of the function, so later steps may change what is inside
  // existing top-level keys but should not add new ones.
  json& server_options = server_options_map(profiles);

  if (is_map_at(profiles, "client_options_defaults")) {
    json& defaults = profiles["client_options_defaults"];
    if (is_map_at(defaults, "social")) {
      // |= evaluates its right side even when `changed` is already true; a short-circuiting ||
      // would skip migrations.
      changed |= fix_language_subs_in_profile(defaults["social"], "default profile");
    }
  }
  for (auto& [id, entry] : server_options.items()) {
    if (entry.is_object() && is_map_at(entry, "social")) {
      changed |= fix_language_subs_in_profile(entry["social"], "server " + id);
    }
  }
  if (is_map_at(profiles, "client_options_defaults")) {
    changed |= migrate_table_creations(profiles["client_options_defaults"], "default profile");
  }
  for (auto& [id, entry] : server_options.items()) {
    if (entry.is_object()) changed |= migrate_table_creations(entry, "server " + id);
  }
  return changed;
}

void complete_client_options_defaults(json& profiles) {
  // operator[] adds a missing key as null, so an absent map and an explicit null are both turned
  // into an empty map. The groups below are treated the same way.
  json& defaults = profiles["client_options_defaults"];
  if (defaults.is_null()) defaults = json::object();
  if (!defaults.is_object()) bad_shape("'client_options_defaults' is not a map");
  const json builtin = default_client_options();
  for (const auto& [group, options] : builtin.items()) {
    json& present = defaults[group];
    if (present.is_null()) present = json::object();
    if (!present.is_object()) bad_shape("group '" + group + "' of 'client_options_defaults' is not a map");
    for (const auto& [key, value] : options.items()) {
      // Tests only for presence: an existing option keeps its value, whatever its type, even null.
      if (!present.contains(key)) present[key] = value;
    }
  }
}

}  // namespace tarvoss::config
