// The options dialog's decisions on plain maps: rows, shown values, what a
// save, a copy to the server or a write into the default profile leaves.
#include "core/config/option_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "config_test_support.h"
#include "core/common/json_file.h"
#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "core/config/option_profiles.h"
#include "support/temp_dir.h"

namespace tarvoss::config {
namespace {

using tarvoss::test::read_file;
using tarvoss::test::TempDir;
using tarvoss::test::write_file;

// A language gets a row because its name is a key under language_subscriptions, and its flag plays
// no part. It counts as displayed when a server code carries exactly that name, so with the codes
// cz=czech, cs=Czech and cs2=Czech the row Czech is displayed under cs, the first exact match.
TEST(OptionForm, RowsComeFromTheOptionsAndTheServersCodes) {
  struct Case {
    const char* label;
    json options;
    json lang_codes;
    // displayed and codes run in parallel: the code at index i belongs to the displayed language
    // at index i.
    std::vector<std::string> games, languages, displayed, codes;
  };
  // English is stored as false and still appears in the expected rows below.
  const json two_languages = {{"social", {{"language_subscriptions", {{"Czech", true}, {"English", false}}}}}};
  // The expected order of games and codes relies on json objects keeping insertion order. With
  // sorted keys the empty game name would come before Zeta.
  const std::vector<Case> cases = {
      {"nothing stored: English, no games", json::object(), json::object(), {}, {"English"}, {}, {}},
      {"first code whose name matches, exact case",
       two_languages,
       {{"cz", "czech"}, {"cs", "Czech"}, {"cs2", "Czech"}},
       {},
       {"Czech", "English"},
       {"Czech"},
       {"cs"}},
      {"codes of the wrong kinds are ignored", two_languages, json::array({"Czech", "English"}), {}, {"Czech", "English"}, {}, {}},
      {"names that are not text are skipped",
       two_languages,
       {{"en", 5}, {"en2", "English"}, {"x", nullptr}},
       {},
       {"Czech", "English"},
       {"English"},
       {"en2"}},
      {"games in stored order, names shown as they are",
       {{"local_table", {{"creation_notifications", {{"Zeta", true}, {"a/b & c", false}, {"", true}}}}}},
       json::object(),
       {"Zeta", "a/b & c", ""},
       {"English"},
       {},
       {}},
      {"groups of the wrong kind", {{"social", "x"}, {"local_table", {{"creation_notifications", {1, 2}}}}},
       {{"en", "English"}}, {}, {"English"}, {"English"}, {"en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both arguments may be empty or hold groups of the wrong kind. These yield empty lists,
    // except that languages falls back to a single English row.
    const OptionRows rows = option_rows(c.options, c.lang_codes);
    EXPECT_EQ(rows.games, c.games);
    EXPECT_EQ(rows.languages, c.languages);
    EXPECT_EQ(rows.displayed_languages, c.displayed);
    EXPECT_EQ(rows.displayed_codes, c.codes);
  }
}

// Wrong kinds are not converted. The number 1 does not count as true and 0 does not count as
// false; the option's own fallback is used instead.
TEST(OptionForm, ShownValuesTakeFallbacksForMissingAndWrongKinds) {
  OptionRows rows;
  rows.languages = {"Czech", "English"};
  rows.displayed_languages = {"Czech", "English"};
  rows.games = {"Chess", "Go"};

  // An empty object exercises the fallback of the options checked below. The rows still matter,
  // because they fix the length of the two flag lists.
  const OptionValues empty = read_option_values(json::object(), rows, ChoiceRule::opening);
  EXPECT_EQ(empty.music_volume, 20);
  EXPECT_EQ(empty.ambience_volume, 20);
  EXPECT_EQ(empty.chat_input_language, "English");
  EXPECT_TRUE(empty.play_typing_sounds);
  EXPECT_EQ(empty.start_as_visible, "always");
  EXPECT_EQ(empty.start_with_password, "never");
  // Flags come back as one entry per row, in row order, and a name with nothing stored reads as
  // false.
  EXPECT_EQ(empty.language_subscriptions, std::vector<bool>({false, false}));
  EXPECT_EQ(empty.creation_notifications, std::vector<bool>({false, false}));

  // Go is stored before Chess here while the rows list Chess first, so the expected {false, true}
  // shows that flags follow the rows and not the stored order.
  const json odd = {{"audio", {{"music_volume", "loud"}, {"ambience_volume", 250.4}}},
                    {"social",
                     {{"mute_global_chat", "yes"},
                      {"chat_input_language", "Klingon"},
                      {"language_subscriptions", {{"Czech", 1}, {"English", true}}}}},
                    {"interface", {{"play_typing_sounds", 0}}},
                    {"local_table", {{"creation_notifications", {{"Go", true}, {"Chess", "on"}}}}}};
  const OptionValues v = read_option_values(odd, rows, ChoiceRule::opening);
  EXPECT_EQ(v.music_volume, 20);
  // A number out of range is clamped rather than replaced: 250.4 becomes 100, whereas the text
  // "loud" above falls back to 20.
  EXPECT_EQ(v.ambience_volume, 100);
  EXPECT_FALSE(v.mute_global_chat);
  EXPECT_EQ(v.chat_input_language, "Czech");  // not a row: the first row
  EXPECT_EQ(v.language_subscriptions, std::vector<bool>({false, true}));
  // The stored 0 is not a bool, so the fallback true applies.
  EXPECT_TRUE(v.play_typing_sounds);
  EXPECT_EQ(v.creation_notifications, std::vector<bool>({false, true}));
  // Fractions are rounded to the nearest whole percent, so 34.6 gives 35 and not 34.
  EXPECT_EQ(read_option_values({{"audio", {{"music_volume", 34.6}}}}, rows, ChoiceRule::opening).music_volume, 35);
  // A group that is not an object is treated as if it were missing.
  EXPECT_EQ(read_option_values({{"audio", "x"}}, rows, ChoiceRule::opening).music_volume, 20);
}

// The rule decides what a missing or unknown choice turns into. Opening gives "always" for missing
// and an empty text, meaning no row selected, for unknown. A mode switch gives "ask" for both.
// Keep gives "always" for missing and the currently shown choice for unknown. Matching is
// case-sensitive, so "Always" is unknown.
TEST(OptionForm, TableStartChoicesFollowTheirRule) {
  struct Case {
    const char* label;
    json table;
    ChoiceRule rule;
    std::string visible;
  };
  // The shown value is "never" so that keeping it can be told apart from the fallbacks "always"
  // and "ask".
  OptionValues shown;
  shown.start_as_visible = "never";
  const std::vector<Case> cases = {
      {"opening, stored", {{"start_as_visible", "ask"}}, ChoiceRule::opening, "ask"},
      {"opening, missing", json::object(), ChoiceRule::opening, "always"},
      {"opening, unknown", {{"start_as_visible", "sometimes"}}, ChoiceRule::opening, ""},
      {"opening, not text", {{"start_as_visible", 3}}, ChoiceRule::opening, ""},
      {"mode switch, stored", {{"start_as_visible", "never"}}, ChoiceRule::mode_switch, "never"},
      {"mode switch, missing", json::object(), ChoiceRule::mode_switch, "ask"},
      {"mode switch, unknown", {{"start_as_visible", "Always"}}, ChoiceRule::mode_switch, "ask"},
      {"reset, missing", json::object(), ChoiceRule::keep, "always"},
      {"reset, unknown keeps the shown row", {{"start_as_visible", "x"}}, ChoiceRule::keep, "never"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The shown values are passed under all three rules, yet an unknown choice on opening still
    // expects an empty text, so they must not leak into that rule. Empty rows are enough because
    // the table start choices do not depend on them.
    EXPECT_EQ(read_option_values({{"local_table", c.table}}, {}, c.rule, shown).start_as_visible, c.visible);
  }
}

// The note depends on the key being present in the overrides, and the percentage it quotes is the
// default, not the override. With 35 stored over a default of 20 it says 20%.
TEST(OptionForm, OverrideNoteOnlyForOverriddenVolumes) {
  const json defaults = {{"audio", {{"music_volume", 20}, {"ambience_volume", 45}}}};
  const json overrides = {{"audio", {{"music_volume", 35}}}};
  EXPECT_EQ(volume_override_note(overrides, defaults, "music_volume"), "(Override - Default: 20%)");
  EXPECT_EQ(volume_override_note(overrides, defaults, "ambience_volume"), std::nullopt);
  EXPECT_EQ(volume_override_note({{"audio", {{"ambience_volume", 1}}}}, defaults, "ambience_volume"),
            "(Override - Default: 45%)");
  // An audio group of the wrong kind holds no key, so it counts as not overridden.
  EXPECT_EQ(volume_override_note({{"audio", 5}}, defaults, "music_volume"), std::nullopt);
  EXPECT_EQ(volume_override_note(json::object(), defaults, "music_volume"), std::nullopt);
}

// googletest builds a new fixture for each test, so no test sees the option file of another.
class OptionStore : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return tmp_.path() / "option_profiles.json"; }
  // Each call builds a separate manager with its own credential store over the same directory.
  // Opening again after a save therefore checks what reached the disk, not what the first manager
  // holds in memory. Tests write the file before the first call.
  std::unique_ptr<ConfigManager> open() {
    return std::make_unique<ConfigManager>(tmp_.path(), std::make_shared<MemoryCredentialStore>());
  }
  TempDir tmp_;
  test::NoteCapture notes_;
};

// Saves a whole dialog over damaged overrides and compares the complete file text, so a stray
// change elsewhere in the profiles fails too.
TEST_F(OptionStore, ServerSaveWritesEveryOptionOverDamagedOverridesInOneSave) {
  json profiles = default_profiles();
  // Elvish gets no language code below. It is a language row but not a displayed one, and the save
  // must leave it out of the overrides.
  profiles["client_options_defaults"]["social"]["language_subscriptions"] = {{"Czech", true}, {"Elvish", true}};
  // Overrides a player broke by hand: groups of the wrong kind.
  profiles["server_options"]["s1"] = {{"audio", "loud"},
                                      {"local_table", {{"creation_notifications", {1, 2}}, {"extra", 1}}},
                                      {"keep", true}};
  write_file(file(), dump_settings_json(profiles));
  auto store = open();

  const json options = store->get_client_options("s1");
  // Czech and Elvish become language rows and Czech alone is displayed, so language_subscriptions
  // below holds exactly one flag.
  OptionRows rows = option_rows(options, {{"cs", "Czech"}});
  // The names contain a slash, an ampersand or nothing at all. Each must end up as one key, so
  // "a/b" must not turn into an object a holding b.
  rows.games = {"Chess", "a/b", "", "Q & A"};
  OptionValues v = read_option_values(options, rows, ChoiceRule::opening);
  v.music_volume = 35;
  v.language_subscriptions = {false};
  // One flag per game, in the order of rows.games: the false belongs to the empty name.
  v.creation_notifications = {true, true, false, true};
  v.start_as_visible = "";  // no row selected
  // The surrounding spaces must survive the save, as the text is not trimmed.
  v.default_password_text = "  pw ";
  write_server_overrides(*store, "s1", server_save_writes(v, rows));

  // Key order matters here because the comparison is on text. Groups and keys already present keep
  // their place, even when a broken value such as "loud" is replaced by an object, and new ones
  // are appended: social and interface follow keep. The unrelated entries extra and keep survive.
  const json expected = {
      {"audio", {{"music_volume", 35}, {"ambience_volume", 20}}},
      {"local_table",
       {{"creation_notifications", {{"Chess", true}, {"a/b", true}, {"", false}, {"Q & A", true}}},
        {"extra", 1},
        {"start_as_visible", ""},
        {"start_with_password", "never"},
        {"default_password_text", "  pw "}}},
      {"keep", true},
      {"social",
       {{"mute_global_chat", false},
        {"mute_table_chat", false},
        {"include_language_filters_for_table_chat", false},
        {"chat_input_language", "Czech"},
        {"language_subscriptions", {{"Czech", false}}}}},
      {"interface", {{"invert_multiline_enter_behavior", false}, {"play_typing_sounds", true}}},
  };
  profiles["server_options"]["s1"] = expected;
  // Both sides go through the same writer, so a difference in the text means a difference in
  // content or key order, not in formatting.
  EXPECT_EQ(read_file(file()), dump_settings_json(profiles));
  // The next start reads it back unchanged; Elvish keeps the default's flag.
  auto reopened = open();
  // The merged view lays the server's overrides over the defaults: Czech is false from the
  // override, Elvish true from the default profile.
  const json merged = reopened->get_client_options("s1");
  EXPECT_EQ(merged["social"]["language_subscriptions"], json({{"Czech", false}, {"Elvish", true}}));
  EXPECT_EQ(merged["local_table"]["creation_notifications"]["a/b"], true);
}

// A save must touch subscriptions one language at a time. Replacing the whole group would drop
// languages that had no check box or that were added after the dialog read its rows.
TEST_F(OptionStore, ServerSaveKeepsTheSubscriptionsItDoesNotShow) {
  struct Case {
    const char* label;
    json lang_codes;
    std::vector<bool> shown_flags;  // one per language shown in the dialog
    json added_while_open;          // languages the server's lists add to the overrides meanwhile
    json expected;
  };
  const json stored = {{"Czech", true}, {"Elvish", true}};
  // In the last case the codes list Elvish first, but flags follow the stored languages, so {true,
  // false} means Czech true and Elvish false. German never had a row and keeps the true it was
  // given meanwhile.
  const std::vector<Case> cases = {
      {"opened without language codes (the server editor)", json::object(), {}, json::object(), stored},
      {"a language without a code keeps its flag", {{"cs", "Czech"}}, {false}, json::object(),
       {{"Czech", false}, {"Elvish", true}}},
      {"languages added while the dialog is open", {{"el", "Elvish"}, {"cs", "Czech"}}, {true, false},
       {{"German", true}}, {{"Czech", true}, {"Elvish", false}, {"German", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    json profiles = default_profiles();
    profiles["server_options"]["s1"] = {{"social", {{"language_subscriptions", stored}}}};
    write_file(file(), dump_settings_json(profiles));
    auto store = open();

    const json options = store->get_client_options("s1");
    const OptionRows rows = option_rows(options, c.lang_codes);
    OptionValues v = read_option_values(options, rows, ChoiceRule::opening);
    // Stops the test if the number of displayed languages is not the one the case assumes, since
    // the flags assigned next are matched to languages by position.
    ASSERT_EQ(v.language_subscriptions.size(), c.shown_flags.size());
    v.language_subscriptions = c.shown_flags;
    // This has to run after the rows were read and before the save, so that rows is out of date in
    // the way an open dialog would be.
    for (const auto& [name, flag] : c.added_while_open.items()) {
      store->set_client_option(KeyPath{"social", "language_subscriptions", name}, flag, "s1", true);
    }
    write_server_overrides(*store, "s1", server_save_writes(v, rows));

    // Reads the raw overrides from a new manager instead of the merged options, so a flag supplied
    // by the defaults cannot hide one lost from the overrides.
    EXPECT_EQ(open()->profiles()["server_options"]["s1"]["social"]["language_subscriptions"], c.expected);
  }
}

// The pages differ in how they treat keys the default profile lacks. Audio and social update what
// is already there, while the local table also adds its missing keys and games. A group that is
// not an object, like interface here, is left as it is.
TEST(OptionForm, WritingAGroupIntoTheDefaultProfile) {
  OptionRows rows;
  rows.languages = {"Czech", "Elvish", "English"};
  // Elvish is missing here, so the two subscription flags below stand for Czech and English.
  rows.displayed_languages = {"Czech", "English"};
  rows.games = {"Chess", "New/Game"};
  OptionValues v;
  v.music_volume = 55;
  v.ambience_volume = 60;
  v.mute_table_chat = true;
  v.chat_input_language = "Czech";
  v.language_subscriptions = {true, true};
  v.play_typing_sounds = false;
  v.start_as_visible = "never";
  v.start_with_password = "ask";
  v.default_password_text = "pw";
  v.creation_notifications = {false, true};

  json defaults = {{"audio", {{"music_volume", 20}}},
                   {"social",
                    {{"mute_table_chat", false},
                     {"language_subscriptions", {{"Czech", false}, {"Elvish", true}}}}},
                   {"interface", "broken"},
                   {"local_table", {{"creation_notifications", {{"Chess", true}}}}}};
  // The cast relies on the four pages having the values 0 to 3. Each call handles one group, so
  // all four are needed to reach the expected result.
  for (int page = 0; page < 4; ++page) write_group_into_defaults(defaults, static_cast<OptionPage>(page), v, rows);
  // v also holds ambience volume 60 and chat language Czech, but neither key was in the defaults,
  // so neither appears here.
  const json expected = {{"audio", {{"music_volume", 55}}},  // missing keys are not added
                         {"social",
                          {{"mute_table_chat", true},
                           // English is shown but not listed: not added; Elvish has no code: kept
                           {"language_subscriptions", {{"Czech", true}, {"Elvish", true}}}}},
                         {"interface", "broken"},
                         {"local_table",
                          {{"creation_notifications", {{"Chess", false}, {"New/Game", true}}},
                           {"start_as_visible", "never"},
                           {"start_with_password", "ask"},
                           {"default_password_text", "pw"}}}};
  EXPECT_EQ(defaults, expected);
}

// Checks two results of the same copy: the list of writes for the server's overrides, and the
// change to the options held in memory. They are not always alike, because writes replace missing
// or wrong values with fallbacks while some pages copy the stored group as it is.
TEST(OptionForm, CopyingADefaultPageToTheServer) {
  // The chat language 7 is of the wrong kind and extra is not a known option. Neither reaches the
  // writes, where the language becomes "English", but both are in the social group copied into the
  // options.
  const json defaults = {{"audio", {{"music_volume", 45}}},
                         {"social", {{"mute_table_chat", true}, {"chat_input_language", 7}, {"extra", "x"}}},
                         {"local_table", {{"start_as_visible", "never"}, {"creation_notifications", {{"Go", false}, {"a/b", true}}}}}};
  struct Case {
    OptionPage page;
    json writes;  // [path, value] pairs
    json options_after;
  };
  // The values differ from both the defaults and the fallbacks where a page is copied, so an
  // ambience volume of 20 afterwards shows that the fallback replaced the old 10.
  const json options_before = {{"audio", {{"music_volume", 10}, {"ambience_volume", 10}}},
                               {"social", {{"mute_global_chat", true}}},
                               {"interface", {{"play_typing_sounds", false}}}};
  // Audio and the local table leave the options with fallbacks filled in, social leaves the
  // default group verbatim, and interface, absent from the defaults, leaves an empty object. A
  // missing start_with_password is copied as "ask", unlike the "never" read on opening.
  const std::vector<Case> cases = {
      {OptionPage::audio,
       {{"audio/music_volume", 45}, {"audio/ambience_volume", 20}},
       {{"audio", {{"music_volume", 45}, {"ambience_volume", 20}}},
        {"social", {{"mute_global_chat", true}}},
        {"interface", {{"play_typing_sounds", false}}}}},
      {OptionPage::social,
       {{"social/mute_global_chat", false},
        {"social/mute_table_chat", true},
        {"social/include_language_filters_for_table_chat", false},
        {"social/chat_input_language", "English"},
        {"social/language_subscriptions", json::object()}},
       {{"audio", {{"music_volume", 10}, {"ambience_volume", 10}}},
        {"social", defaults["social"]},
        {"interface", {{"play_typing_sounds", false}}}}},
      {OptionPage::interface,
       {{"interface/invert_multiline_enter_behavior", false}, {"interface/play_typing_sounds", true}},
       {{"audio", {{"music_volume", 10}, {"ambience_volume", 10}}},
        {"social", {{"mute_global_chat", true}}},
        {"interface", json::object()}}},
      {OptionPage::local_table,
       {{"local_table/start_as_visible", "never"},
        {"local_table/start_with_password", "ask"},
        {"local_table/default_password_text", ""},
        {"local_table/creation_notifications/Go", false},
        {"local_table/creation_notifications/a/b", true}},
       {{"audio", {{"music_volume", 10}, {"ambience_volume", 10}}},
        {"social", {{"mute_global_chat", true}}},
        {"interface", {{"play_typing_sounds", false}}},
        {"local_table",
         {{"start_as_visible", "never"},
          {"start_with_password", "ask"},
          {"default_password_text", ""},
          {"creation_notifications", {{"Go", false}, {"a/b", true}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    json writes = json::array();
    // The path is compared in its joined text form, which cannot show whether "a/b" is one
    // component or two; the check after the loop settles that.
    for (const auto& w : default_group_writes(defaults, c.page)) writes.push_back({w.path.text(), w.value});
    json expected_writes = json::array();
    // The braces in the cases build an object from path to value. Turning it into an array of
    // pairs makes it comparable with the writes, including their order.
    for (const auto& [path, value] : c.writes.items()) expected_writes.push_back({path, value});
    EXPECT_EQ(writes, expected_writes);
    // A new copy for each case, since the call below changes it in place.
    json options = options_before;
    copy_default_group_into_options(options, defaults, c.page);
    EXPECT_EQ(options, c.options_after);
  }
  // A game name with "/" stays one key.
  const auto writes = default_group_writes(defaults, OptionPage::local_table);
  // Notifications are written last and in stored order, so the last write is the game "a/b".
  EXPECT_EQ(writes.back().path.components(), (std::vector<std::string>{"local_table", "creation_notifications", "a/b"}));
}

}  // namespace
}  // namespace tarvoss::config

namespace tarvoss::config {
namespace {

// The direct-speech option is not in the built-in default profile: it is
// written where the player set it, and rewritten wherever it was stored, so
// profiles that never used it keep their shape.
TEST(OptionForm, DirectSpeechIsWrittenWhenSetOrStoredBefore) {
  struct Case {
    const char* label;
    json source_interface;  // the source's interface group
    bool ticked;            // the check box at save time
    std::optional<bool> written;  // what a server save and a default-profile save write; nothing when absent
  };
  // A write is expected when the box is ticked or the key was stored in whatever form. The value
  // written is the state of the box, so a stored "yes" that reads as false is replaced by false.
  const std::vector<Case> cases = {
      {"never used, left alone: nothing written", {{"play_typing_sounds", true}}, false, std::nullopt},
      {"ticked: written", {{"play_typing_sounds", true}}, true, true},
      {"stored true, unticked: false written", {{kSpeakDirectlyKey, true}}, false, false},
      {"stored false, left alone: kept", {{kSpeakDirectlyKey, false}}, false, false},
      {"wrong kind stored: reads false, rewritten", {{kSpeakDirectlyKey, "yes"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const json source = {{"interface", c.source_interface}};
    const OptionRows rows = option_rows(source, json::object());
    OptionValues v = read_option_values(source, rows, ChoiceRule::opening);
    // Text such as "yes" is not a bool and reads as false here.
    EXPECT_EQ(v.speak_directly_to_speech_dispatcher, fields::get_bool(c.source_interface, kSpeakDirectlyKey, false));
    // Stands for the player's choice. server_save_writes gets no source, so the fact that the key
    // was stored before has to reach it through v or rows, and v must come from read_option_values
    // rather than be built from scratch.
    v.speak_directly_to_speech_dispatcher = c.ticked;

    // Stays empty when no write names the key, which keeps "not written" apart from "written as
    // false".
    std::optional<json> server_write;
    std::vector<std::string> order;
    for (const auto& w : server_save_writes(v, rows)) {
      order.push_back(w.path.text());
      if (w.path.text() == std::string("interface/") + kSpeakDirectlyKey) server_write = w.value;
    }
    // Starts from the source, so in the stored cases the key is already present and has to be
    // overwritten.
    json defaults = source;
    write_group_into_defaults(defaults, OptionPage::interface, v, rows);
    const auto& group = defaults["interface"];
    // The key is looked up before it is read because indexing a const json object with a missing
    // key is undefined.
    const std::optional<json> default_write =
        group.contains(kSpeakDirectlyKey) ? std::optional<json>(group[kSpeakDirectlyKey]) : std::nullopt;
    if (c.written) {
      EXPECT_EQ(server_write, json(*c.written));
      EXPECT_EQ(default_write, json(*c.written));
      // With the interface page's options, before the local table's.
      const auto at = std::find(order.begin(), order.end(), std::string("interface/") + kSpeakDirectlyKey);
      // Ends the test here if the key was not written, because the next line steps back from this
      // position and reads the entry before it.
      ASSERT_NE(at, order.end());
      EXPECT_EQ(*(at - 1), "interface/play_typing_sounds");
    } else {
      EXPECT_FALSE(server_write.has_value());
      EXPECT_FALSE(default_write.has_value());
    }
    // Copying the default page to the server carries it only where the default profile holds it.
    bool copied = false;
    // Works on the untouched source, not on defaults, which the save above may have given the key.
    for (const auto& w : default_group_writes(source, OptionPage::interface)) {
      copied = copied || w.path.text() == std::string("interface/") + kSpeakDirectlyKey;
    }
    // Presence decides, not kind: the stored "yes" also leads to a write.
    EXPECT_EQ(copied, c.source_interface.contains(kSpeakDirectlyKey));
  }
}

}  // namespace
}  // namespace tarvoss::config
