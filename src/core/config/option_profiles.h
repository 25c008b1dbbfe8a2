#pragma once
// The client options kept in option_profiles.json: the table of option keys
// with their built-in defaults, the built-in profiles, and the migrations that
// bring older files to the current layout.
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace tarvoss::config {

enum class OptionKind {
  whole_number,  // 0 to 100 for the volumes
  flag,
  text,
  choice,        // one of `choices`
  flag_map,      // map from a name (language, game) to a flag
};

struct OptionKey {
  std::string_view path;  // "audio/music_volume"
  OptionKind kind;
  json default_value;
  int min = 0, max = 0;                  // whole numbers
  std::vector<std::string_view> choices;  // choice options
};

// Every client option, groups in the order audio, social, interface,
// local_table and options in their order within the group.
const std::vector<OptionKey>& option_keys();

// The four groups with every option at its built-in default.
json default_client_options();

// The whole profiles map of a missing file: client_options_defaults with the
// built-in defaults and an empty server_options.
json default_profiles();

// Runs every migration, in order, on a parsed profiles file. Returns whether
// anything changed; each change prints its note. Throws std::runtime_error
// when the file's shape does not allow it (the top level or a part a
// migration walks is not of the expected kind).
bool migrate_profiles(json& profiles);

// Fills groups and options missing from client_options_defaults with their
// built-in defaults (added after the ones present), since every reader of the
// effective options expects the whole table. Throws std::runtime_error when
// client_options_defaults or one of its groups is not a map.
void complete_client_options_defaults(json& profiles);

}  // namespace tarvoss::config
