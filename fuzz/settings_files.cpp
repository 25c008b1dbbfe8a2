// The settings files as the client finds them on disk: load, validate, save,
// and load again, which must give the same records. The first byte picks
// the file ('i' identities.json, 'o' option_profiles.json, 'p'
// preferences.json; other bytes pick by their value), the rest is its content.
#include <memory>

#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "core/config/credential_store.h"
#include "core/config/option_profiles.h"
#include "core/shell/buffer_system.h"
#include "fuzz_support.h"

namespace {

using tarvoss::json;
namespace config = tarvoss::config;
namespace shell = tarvoss::shell;
namespace fs = std::filesystem;

void check_store_round_trip(const fs::path& folder) {
  auto secrets = std::make_shared<config::MemoryCredentialStore>();
  json identities, profiles;
  {
    config::ConfigManager first(folder, secrets);
    identities = first.identities();
    profiles = first.profiles();
    FUZZ_CHECK(identities.is_object() && identities["servers"].is_object(), "a usable identities record");
    // Every reader of the options expects the whole table in the defaults.
    const json options = first.get_client_options();
    for (const config::OptionKey& key : config::option_keys()) {
      bool found = true;
      try {
        config::get_item_from_dict(options, key.path);
      } catch (const config::KeyPathError&) {
        found = false;
      }
      FUZZ_CHECK(found, std::string("option missing after load: ") + std::string(key.path));
    }
    for (const auto& [server_id, server] : identities["servers"].items()) {
      (void)server;
      first.get_client_options(server_id);
      first.get_server_display_name(server_id);
    }
    first.save();
  }
  config::ConfigManager second(folder, secrets);
  FUZZ_CHECK(second.identities() == identities, "identities.json round trip");
  FUZZ_CHECK(second.profiles() == profiles, "option_profiles.json round trip");

  // A server override, set and read back through the merge.
  try {
    second.set_client_option("audio/music_volume", 42, std::string("fuzz-server"), true);
    FUZZ_CHECK(second.get_client_options("fuzz-server")["audio"]["music_volume"] == 42, "override applies");
  } catch (const config::KeyPathError&) {
    // The file's server_options may hold a non-map where the path goes.
  }
}

void check_preferences(const fs::path& path, const std::string& content, bool is_object) {
  const json loaded = shell::load_preferences(path);
  FUZZ_CHECK(loaded.is_object(), "preferences are always a map");
  shell::BufferSystem buffers([] { return 0.0; });
  buffers.create_default_buffers();
  shell::apply_muted_preferences(buffers, loaded);
  const std::set<std::string> muted = buffers.get_muted_buffers();
  for (const json& name : tarvoss::fields::get_array(loaded, "muted_buffers"))
    if (name.is_string()) FUZZ_CHECK(muted.count(name.get<std::string>()), "listed buffer muted");

  FUZZ_CHECK(shell::save_preferences(path, muted), "preferences saved");
  json expected = is_object ? loaded : json::object();
  expected["muted_buffers"] = json(muted);
  FUZZ_CHECK(shell::load_preferences(path) == expected, "preferences.json round trip, other keys kept");
  // A damaged file is kept aside, never lost.
  if (!is_object) {
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
      if (entry.path() != path) kept = true;
    FUZZ_CHECK(kept, "damaged preferences.json kept aside");
  }
  (void)content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (tarvoss::fuzz::quiet_logging(), true);
  (void)quiet;
  static tarvoss::fuzz::TempFolder temp;
  tarvoss::fuzz::Input in(data, size);
  const uint8_t pick = in.byte();
  const std::string content = in.rest();
  const fs::path folder = temp.fresh() / ".tarvoss";
  fs::create_directories(folder);

  const int kind = pick == 'i' ? 0 : pick == 'o' ? 1 : pick == 'p' ? 2 : pick % 3;
  if (kind == 2) {
    json parsed;
    const bool is_object = tarvoss::fuzz::parse_json(content, parsed) && parsed.is_object();
    const fs::path path = shell::preferences_path(folder);
    tarvoss::fuzz::write_file(path, content);
    check_preferences(path, content, is_object);
    return 0;
  }
  tarvoss::fuzz::write_file(folder / (kind == 0 ? "identities.json" : "option_profiles.json"), content);
  check_store_round_trip(folder);
  return 0;
}
