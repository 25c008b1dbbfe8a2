/*
 * Runs ConfigManager's option profiles against real files in a temporary directory. A test usually
 * prepares a file or starts without one, opens a store, changes options through it and then
 * compares three things: the profiles in memory, the text on disk and the notes captured along the
 * way. Opening a second store over the same directory shows what was really saved. The order
 * matters, since loading may migrate old layouts, and an unusable file is moved aside only at the
 * next save.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config_test_support.h"
#include "core/common/json_file.h"
#include "core/config/config_manager.h"
#include "core/config/option_profiles.h"
#include "support/temp_dir.h"

namespace tarvoss::config {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using tarvoss::test::read_file;
using tarvoss::test::TempDir;
using tarvoss::test::write_file;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so files and captured notes do not leak from one
// test into another.
class ProfilesStore : public ::testing::Test {
 protected:
  // A subdirectory of the temporary one, so a test can check whether the store created it and with
  // what permissions.
  fs::path dir() const { return tmp_.path() / "settings"; }
  fs::path file() const { return dir() / "option_profiles.json"; }
  // Each call gives a separate manager over the same directory, with its own empty credential
  // store, so a later one knows only what an earlier one wrote to disk.
  std::unique_ptr<ConfigManager> open() {
    return std::make_unique<ConfigManager>(dir(), std::make_shared<MemoryCredentialStore>());
  }
  // A profiles file with the built-in defaults and the given server overrides.
  void write_profiles(const json& server_options) {
    json profiles = default_profiles();
    profiles["server_options"] = server_options;
    // Uses the same dump function that the migration test expects of a saved file.
    write_file(file(), dump_settings_json(profiles));
  }

  TempDir tmp_;
  test::NoteCapture notes_;
};

// Returns the keys in iteration order, so comparing two results checks order as well as content.
std::vector<std::string> keys_of(const json& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map.items()) out.push_back(k);
  return out;
}

TEST_F(ProfilesStore, NoFileGivesTheBuiltInDefaults) {
  auto store = open();
  // An empty server name and an unknown one both fall back to the plain defaults.
  for (const char* server : {"", "any-server"}) {
    json options = store->get_client_options(std::string(server));
    EXPECT_EQ(options, default_client_options());
    EXPECT_EQ(options["audio"]["music_volume"], 20);
    EXPECT_EQ(options["audio"]["ambience_volume"], 20);
    EXPECT_EQ(options["social"]["chat_input_language"], "English");
  }
  EXPECT_EQ(keys_of(default_client_options()), (std::vector<std::string>{"audio", "social", "interface", "local_table"}));
  // The number fits 2 audio, 5 social, 2 interface and 4 local_table options, with the nested maps
  // language_subscriptions and creation_notifications counted as one option each.
  EXPECT_EQ(option_keys().size(), 13u);
  EXPECT_EQ(store->profiles(), default_profiles());
  // Opening and reading must leave no trace: the directory appears with the first save.
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(notes_.lines().empty());
}

TEST_F(ProfilesStore, ServerOverridesMergeOverTheDefaults) {
  write_profiles(json::parse(R"({"srv": {"audio": {"music_volume": 35},
      "social": {"language_subscriptions": {"Czech": true}},
      "local_table": {"creation_notifications": ["whole", "list"]}}})"));
  auto store = open();
  // No server name means the defaults are changed; the last argument allows the new English key to
  // be created.
  store->set_client_option("social/language_subscriptions/English", true, std::nullopt, true);
  store->set_client_option("social/language_subscriptions/German", false, std::nullopt, true);
  // The default is a list here and the override for srv is another list, so the merged result must
  // be the override's list and not a mixture.
  store->set_client_option("local_table/creation_notifications", json::array({1}));

  json mine = store->get_client_options("srv");
  EXPECT_EQ(mine["audio"]["music_volume"], 35);
  EXPECT_EQ(store->get_client_options("other")["audio"]["music_volume"], 20);
  EXPECT_EQ(store->get_client_options()["audio"]["music_volume"], 20);
  // The override file names just some options, yet the merged result keeps the groups and options
  // in the order of the defaults.
  EXPECT_EQ(keys_of(mine), keys_of(default_client_options()));
  EXPECT_EQ(keys_of(mine["social"]), keys_of(default_client_options()["social"]));
  // Default languages come first and the server's own one, Czech, is added behind them.
  EXPECT_EQ(mine["social"]["language_subscriptions"].dump(), R"({"English":true,"German":false,"Czech":true})");
  EXPECT_EQ(mine["local_table"]["creation_notifications"], json::parse(R"(["whole", "list"])"));
  // Independent copies.
  mine["audio"]["music_volume"] = 99;
  EXPECT_EQ(store->get_client_options("srv")["audio"]["music_volume"], 35);
}

TEST_F(ProfilesStore, SetAndClearOverrides) {
  auto store = open();
  store->set_client_option("/audio/music_volume/", 40, "srv", true);
  // Just the changed value is stored for the server, not a full copy of the defaults, so later
  // changes to other defaults still reach it.
  EXPECT_EQ(store->profiles()["server_options"]["srv"], json::parse(R"({"audio": {"music_volume": 40}})"));
  EXPECT_EQ(json::parse(read_file(file())), store->profiles());
  struct stat st {};
  stat(file().c_str(), &st);
  // The mask strips the file type bits from st_mode and leaves the permissions: the file is
  // readable by others, but its directory is open to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  stat(dir().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string saved = read_file(file());
  // The option exists in the defaults, but srv has no social layer of its own and create mode is
  // off, so the set fails.
  EXPECT_THROW(store->set_client_option("social/mute_table_chat", true, "srv"), KeyNotFoundError);
  EXPECT_THROW(store->set_client_option("", true, "srv", true), KeyTypeError);
  // Neither failed call may have written anything to disk.
  EXPECT_EQ(read_file(file()), saved);

  // Clearing returns false when srv has the audio layer but not this option in it, or when the
  // server is unknown. It throws when the layer itself is missing, as social is for srv.
  EXPECT_FALSE(store->clear_server_override("srv", "audio/ambience_volume"));
  EXPECT_FALSE(store->clear_server_override("nobody", "audio/music_volume"));
  EXPECT_THROW(store->clear_server_override("srv", "social/mute_table_chat"), KeyNotFoundError);
  EXPECT_EQ(read_file(file()), saved);
  EXPECT_TRUE(store->clear_server_override("srv", "audio/music_volume"));
  // The audio layer goes with its last option, but the server's entry stays as an empty object.
  EXPECT_EQ(store->profiles()["server_options"]["srv"], json::object());
  EXPECT_EQ(json::parse(read_file(file()))["server_options"]["srv"], json::object());

  store->set_client_option("audio/music_volume", 5);
  EXPECT_EQ(json::parse(read_file(file()))["client_options_defaults"]["audio"]["music_volume"], 5);
}

TEST_F(ProfilesStore, StoreWrittenFileIsNotRewrittenAtLoad) {
  {
    auto store = open();
    store->set_client_option("social/chat_input_language", "Deutsch", "srv", true);
  }
  struct stat before {}, after {};
  stat(file().c_str(), &before);
  auto store = open();
  stat(file().c_str(), &after);
  // An equal inode number shows that the load did not put a new file in place of the old one.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(store->get_client_options("srv")["social"]["chat_input_language"], "Deutsch");
  EXPECT_TRUE(notes_.lines().empty());
}

TEST_F(ProfilesStore, OldFilesAreMigratedOnceAndSaved) {
  // The old layout covers several cases: s1 has both Czech and the old spelling Check, s2 has
  // empty overrides, s3 has none, and local_table holds an extra key that must survive.
  write_file(file(), R"({
    "client_options_defaults": {
      "audio": {"music_volume": 30, "ambience_volume": 20},
      "social": {"chat_input_language": "Check", "language_subscriptions": {"Check": true, "English": true}},
      "interface": {"invert_multiline_enter_behavior": false, "play_typing_sounds": true},
      "local_table": {"extra": 1},
      "table_creations": {"Chess": true}
    },
    "servers": {
      "s1": {"options_overrides": {"social": {"language_subscriptions": {"Czech": false, "Check": true}},
                                   "table_creations": {"Go": false}}},
      "s2": {"options_overrides": {}},
      "s3": {"name": "no overrides"}
    }
  })");
  auto store = open();
  // ElementsAre also fixes the order: the servers key is moved first, then languages are renamed,
  // then table_creations is moved, with the default profile before the servers in both of the last
  // two steps.
  EXPECT_THAT(notes_.lines(),
              ElementsAre("Migrated 'servers' to 'server_options' in profiles",
                          "Migrated language subscription: 'Check' -> 'Czech' in default profile",
                          "Migrated chat_input_language: 'Check' -> 'Czech' in default profile",
                          "Migrated language subscription: 'Check' -> 'Czech' in server s1",
                          "Migrated 'table_creations' -> 'local_table/creation_notifications' in default profile",
                          "Migrated 'table_creations' -> 'local_table/creation_notifications' in server s1",
                          "Profile migration completed and saved to disk."));
  // In s1 the value under Check replaces the existing Czech, so false becomes true. Servers
  // without overrides disappear. Moving table_creations into s1 also fills its local_table with
  // the default options, while in the defaults the extra key ends up behind the known ones.
  const json expected = json::parse(R"({
    "client_options_defaults": {
      "audio": {"music_volume": 30, "ambience_volume": 20},
      "social": {"chat_input_language": "Czech", "language_subscriptions": {"English": true, "Czech": true},
                 "mute_global_chat": false, "mute_table_chat": false,
                 "include_language_filters_for_table_chat": false},
      "interface": {"invert_multiline_enter_behavior": false, "play_typing_sounds": true},
      "local_table": {"start_as_visible": "always", "start_with_password": "never", "default_password_text": "",
                      "creation_notifications": {"Chess": true}, "extra": 1}
    },
    "server_options": {
      "s1": {"social": {"language_subscriptions": {"Czech": true}},
             "local_table": {"start_as_visible": "always", "start_with_password": "never",
                             "default_password_text": "", "creation_notifications": {"Go": false}}}
    }
  })");
  // Comparing the dumps checks key order too, which the file comparison on the next line depends
  // on.
  EXPECT_EQ(store->profiles().dump(), expected.dump());
  EXPECT_EQ(read_file(file()), dump_settings_json(expected));

  notes_.clear();
  // The saved result is already in the new layout, so a second load has nothing to migrate and
  // stays silent.
  auto again = open();
  EXPECT_TRUE(notes_.lines().empty());
  EXPECT_EQ(again->profiles(), expected);
}

TEST_F(ProfilesStore, ServersKeyStaysWhenServerOptionsExists) {
  // The presence of server_options, even empty, stops the move: the servers key is neither merged
  // nor removed.
  write_file(file(), R"({"servers": {"a": {"options_overrides": {"x": 1}}}, "server_options": {}})");
  auto store = open();
  EXPECT_TRUE(notes_.lines().empty());
  EXPECT_TRUE(store->profiles().contains("servers"));
  EXPECT_EQ(store->profiles()["server_options"], json::object());
}

TEST_F(ProfilesStore, MissingServerOptionsIsAddedAndSaved) {
  write_file(file(), R"({"client_options_defaults": {}})");
  auto store = open();
  // Adding this one missing key counts as a migration and causes a save, and the saved file then
  // contains the completed defaults as well.
  EXPECT_THAT(notes_.lines(), ElementsAre("Profile migration completed and saved to disk."));
  EXPECT_EQ(json::parse(read_file(file())), default_profiles());
}

TEST_F(ProfilesStore, MissingGroupsAndOptionsAreCompletedInMemoryOnly) {
  // Both top-level keys are present, so filling in the other options does not count as a migration
  // and the file keeps its exact text.
  const std::string text = R"({"client_options_defaults": {"audio": {"music_volume": 50}}, "server_options": {}})";
  write_file(file(), text);
  auto store = open();
  json expected = default_client_options();
  expected["audio"]["music_volume"] = 50;
  EXPECT_EQ(store->get_client_options(), expected);
  EXPECT_EQ(read_file(file()), text);
  EXPECT_TRUE(notes_.lines().empty());
}

TEST_F(ProfilesStore, UnusableFilesGiveDefaultsAndAreKeptAsideAtTheFirstSave) {
  // These fail at different depths: broken syntax, a wrong type at the root, in server_options, in
  // a server entry or in an option group, and a local_table that cannot take the moved
  // table_creations.
  const std::string cases[] = {
      "{broken",
      "[]",
      R"({"server_options": []})",
      R"({"servers": {"a": 5}})",
      R"({"client_options_defaults": {"audio": 5}})",
      R"({"client_options_defaults": {"table_creations": {}, "local_table": "x"}})",
  };
  for (const std::string& content : cases) {
    // Clears the file set aside in the previous round, which would otherwise make the count below
    // 2.
    fs::remove_all(dir());
    write_file(file(), content);
    notes_.clear();
    auto store = open();
    // An ASSERT, because the next line indexes the first note and must not run on an empty list.
    ASSERT_EQ(notes_.lines().size(), 1u) << content;
    EXPECT_THAT(notes_.lines()[0], StartsWith("Error loading profiles: ")) << content;
    EXPECT_EQ(store->profiles(), default_profiles()) << content;
    EXPECT_EQ(read_file(file()), content);

    // Loading left the bad file where it was; this first save moves it to a name with the .bad-
    // prefix before the new one takes its place.
    store->set_client_option("audio/music_volume", 1);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir())) {
      if (e.path().filename().string().starts_with("option_profiles.json.bad-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u) << content;
    EXPECT_EQ(read_file(aside[0]), content);
    EXPECT_EQ(json::parse(read_file(file()))["client_options_defaults"]["audio"]["music_volume"], 1);
  }
}

TEST_F(ProfilesStore, FailedSaveIsReportedAndMemoryKept) {
  // A regular file where a directory is needed makes creating the settings directory fail, and
  // with it the save.
  write_file(tmp_.path() / "plain", "x");
  ConfigManager store(tmp_.path() / "plain" / "settings", std::make_shared<MemoryCredentialStore>());
  store.set_client_option("audio/music_volume", 70);
  // One note in total means that loading from this impossible path reported nothing, and the
  // failed save did not throw.
  ASSERT_EQ(notes_.lines().size(), 1u);
  EXPECT_THAT(notes_.lines()[0], StartsWith("Error saving profiles: "));
  EXPECT_EQ(store.get_client_options()["audio"]["music_volume"], 70);
}

}  // namespace
}  // namespace tarvoss::config
