/*
 * Exercises lookup, assignment and deletion by key path on nested JSON maps, and the deep merge of
 * two such maps. The path tests start from a fresh map, because set and delete change it in place.
 * Failures are told apart by exception type: a missing key gives KeyNotFoundError, while an empty
 * path or a non-dictionary on the way gives KeyTypeError. Where key order matters, the tests
 * compare dumped text.
 */
#include "core/config/option_paths.h"

#include <gtest/gtest.h>

namespace tarvoss::config {
namespace {

// Two keys in audio, with music_volume first, let a test see whether a replaced value moved behind
// its neighbour.
json sample() {
  return json::parse(R"({"audio": {"music_volume": 20, "ambience_volume": 20},
                         "social": {"language_subscriptions": {"English": true}}})");
}

TEST(KeyPaths, SpellingsOfTheSamePath) {
  // Empty pieces between slashes are dropped, so leading, trailing and doubled slashes give the
  // same two keys as the explicit list.
  const KeyPath paths[] = {"audio/music_volume", "/audio/music_volume/", "audio//music_volume",
                           KeyPath{"audio", "music_volume"}, std::string("audio/music_volume")};
  for (const KeyPath& path : paths) {
    // Built anew for each spelling, since the delete at the end of the loop body removes the key
    // that the next round reads.
    json map = sample();
    EXPECT_EQ(get_item_from_dict(map, path), 20) << path.text();
    EXPECT_TRUE(set_item_in_dict(map, path, 35));
    EXPECT_EQ(map["audio"]["music_volume"], 35);
    EXPECT_EQ(map["audio"].begin().key(), "music_volume");  // kept its place
    EXPECT_TRUE(delete_item_from_dict(map, path));
    EXPECT_FALSE(map["audio"].contains("music_volume"));
  }
  json map = sample();
  // Comparing addresses shows that an empty path returns a reference to the map itself, not to a
  // copy.
  EXPECT_EQ(&get_item_from_dict(map, ""), &map);
  EXPECT_EQ(get_item_from_dict(map, "social/language_subscriptions/English"), true);
}

TEST(KeyPaths, ErrorsAndTheirMessages) {
  struct Case {
    const char* op;
    KeyPath path;
    bool create;
    const char* message;
    bool not_found;
  };
  // A message names the first key that fails and the path walked up to it: "audio/bass/level"
  // stops at 'bass' inside audio and does not mention level. The path "audio//" has one real key
  // and still is refused for set, with the same message as an empty path.
  const Case cases[] = {
      {"get", "nope", false, "Key 'nope' not in root dictionary.", true},
      {"get", "audio/bass/level", false, "Key 'bass' not in nested dictionary audio.", true},
      {"get", "social/language_subscriptions/Czech", false,
       "Key 'Czech' not in nested dictionary social/language_subscriptions.", true},
      {"get", "audio/music_volume/x", false,
       "Expected a dictionary at nested dictionary audio/music_volume but found a number.", false},
      {"set", "audio/new", false, "Key 'new' not in nested dictionary audio.", true},
      {"set", "interface/play_typing_sounds", false, "Key 'interface' not in root dictionary.", true},
      {"set", "", true, "No dictionary key path was specified.", false},
      {"set", "audio//", true, "No dictionary key path was specified.", false},
      {"set", std::vector<std::string>{}, true, "No dictionary key path was specified.", false},
      {"set", "audio/music_volume/x", true,
       "Expected a dictionary at nested dictionary audio/music_volume but found a number.", false},
      {"delete", "", true, "No dictionary key path was specified.", false},
      {"delete", "local_table/x", true, "Key 'local_table' not in root dictionary.", true},
  };
  for (const Case& c : cases) {
    json map = sample();
    // Kept to show that a failed call changes nothing, even in create mode, where layers could
    // have been added before the error was found.
    const json before = map;
    try {
      if (std::string(c.op) == "get") get_item_from_dict(map, c.path, c.create);
      if (std::string(c.op) == "set") set_item_in_dict(map, c.path, 1, c.create);
      // Delete is not given the create flag, so that column has no effect on its rows.
      if (std::string(c.op) == "delete") delete_item_from_dict(map, c.path);
      // Reached when no exception came; it records the failure without throwing, so the comparison
      // below still runs.
      ADD_FAILURE() << c.op << " " << c.path.text() << " did not fail";
    } catch (const KeyNotFoundError& e) {
      EXPECT_TRUE(c.not_found) << c.path.text();
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const KeyTypeError& e) {
      EXPECT_FALSE(c.not_found) << c.path.text();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(map, before) << c.op << " " << c.path.text();
  }
}

TEST(KeyPaths, CreateModeAddsLayersAtTheEnd) {
  json map = sample();
  // In create mode a get fills the missing last key with an empty object too, so "x/y" yields
  // {"y": {}} under x.
  get_item_from_dict(map, "x/y", true);
  EXPECT_EQ(map["x"], json::parse(R"({"y": {}})"));
  set_item_in_dict(map, "local_table/creation_notifications/Chess", false, true);
  set_item_in_dict(map, "audio/balance", 3, true);
  // Comparing dumps makes key order part of the check: balance lands after ambience_volume, and
  // local_table after x.
  EXPECT_EQ(map.dump(), json::parse(R"({"audio": {"music_volume": 20, "ambience_volume": 20, "balance": 3},
      "social": {"language_subscriptions": {"English": true}}, "x": {"y": {}},
      "local_table": {"creation_notifications": {"Chess": false}}})").dump());
}

TEST(KeyPaths, DeleteRemovesEmptiedLayersButNeverTheMapItself) {
  json map = json::parse(R"({"a": {"b": {"c": 1}}, "keep": {"k": 1, "b": {"c": 1}}})");
  // A missing last key returns false, unlike a missing layer above it, which throws as in the
  // "local_table/x" case.
  EXPECT_FALSE(delete_item_from_dict(map, "a/b/missing"));
  EXPECT_TRUE(delete_item_from_dict(map, "a/b/c"));
  // Removing c empties b, and removing b empties a, so the clean-up climbs through both layers.
  EXPECT_FALSE(map.contains("a"));
  // Here the climb stops at keep, because k is still in it.
  EXPECT_TRUE(delete_item_from_dict(map, "keep/b/c"));
  EXPECT_EQ(map, json::parse(R"({"keep": {"k": 1}})"));

  json kept = json::parse(R"({"a": {"b": {"c": 1}}})");
  // The third argument false turns the clean-up off and leaves b behind as an empty object.
  EXPECT_TRUE(delete_item_from_dict(kept, "a/b/c", false));
  EXPECT_EQ(kept, json::parse(R"({"a": {"b": {}}})"));

  json single = json::parse(R"({"only": 1})");
  EXPECT_TRUE(delete_item_from_dict(single, "only"));
  EXPECT_EQ(single, json::object());
}

TEST(DeepMerge, OverrideWinsKeepsBaseOrderAndReplacesListsWhole) {
  const json base = json::parse(R"({"audio": {"music_volume": 20, "ambience_volume": 20},
      "social": {"language_subscriptions": {"English": true, "German": false}, "list": [1, 2, 3]},
      "group": {"x": 1}, "scalar": 5})");
  // Here "new" comes first and audio after social, so the dump below can tell the base's order
  // from the override's.
  const json over = json::parse(R"({"new": 1, "social": {"language_subscriptions": {"Czech": true, "German": true},
      "list": [9]}, "audio": {"music_volume": 35}, "group": 7, "scalar": {"y": 2}})");
  const json before = base;
  // Objects present on both sides are merged key by key; other pairs are replaced whole. So [1, 2,
  // 3] with [9] gives [9], and {"x": 1} with 7 gives 7. Keys known only to the override go to the
  // end of their layer.
  json merged = deep_merge(base, over);
  EXPECT_EQ(merged.dump(), json::parse(R"({"audio": {"music_volume": 35, "ambience_volume": 20},
      "social": {"language_subscriptions": {"English": true, "German": true, "Czech": true}, "list": [9]},
      "group": 7, "scalar": {"y": 2}, "new": 1})").dump());
  EXPECT_EQ(base, before);
  // The result shares nothing with the inputs.
  merged["audio"]["music_volume"] = 0;
  EXPECT_EQ(over["audio"]["music_volume"], 35);

  // With false the base keeps its value in a conflict, so German stays false, but keys it lacks,
  // Czech and new, are still added.
  json base_wins = deep_merge(base, over, false);
  EXPECT_EQ(base_wins.dump(), json::parse(R"({"audio": {"music_volume": 20, "ambience_volume": 20},
      "social": {"language_subscriptions": {"English": true, "German": false, "Czech": true}, "list": [1, 2, 3]},
      "group": {"x": 1}, "scalar": 5, "new": 1})").dump());
}

}  // namespace
}  // namespace tarvoss::config
