/*
 * Exercises the message buffers, the review keys that walk through them, and the preferences file
 * that keeps the muted names. Most of the buffer tests start from five_buffers(), add items, then
 * compare what a key press would announce. State carries over from step to step inside a test, so
 * the order of the calls matters: a mute, a move or a new item changes what the later steps
 * expect. The preference tests write real files in a temporary folder, load or save them, and
 * check both the muted set and what is left on disk.
 */
#include "core/shell/buffer_system.h"

#include <gtest/gtest.h>

#include "core/common/json_file.h"
#include "support/temp_dir.h"

namespace tarvoss::shell {
namespace {

using test::TempDir;

// Returns a system with the default buffers and a clock that moves 0.5 on each reading. The lambda
// owns its copy of t, so the clock stays valid after this function returns, and the first item
// added is stamped 1000.0 + 0.5 = 1000.5.
BufferSystem five_buffers() {
  double t = 1000.0;
  BufferSystem buffers([t]() mutable { return t += 0.5; });
  buffers.create_default_buffers();
  return buffers;
}

// Keeps only the announcement of a review key and drops the save flag; nullopt means nothing is
// spoken.
std::optional<std::string> say(BufferSystem& b, ReviewKey key) { return b.review(key).announcement; }

TEST(BufferSystem, ItemsGoToTheirBufferAndAllAsTheSameRecord) {
  BufferSystem b = five_buffers();
  EXPECT_EQ(b.buffer_order(), (std::vector<std::string>{"all", "table", "chats", "activity", "misc"}));
  auto item = b.add_item("chats", "hello");
  // An item sent straight to "all" must be stored there once, not a second time as the shared
  // copy. That is why "all" holds 3 items below and not 4.
  b.add_item("all", "only all");
  // Adding to a name that does not exist yet creates the buffer at the end of the order.
  b.add_item("lobby", "new buffer");
  ASSERT_EQ(b.items("chats").size(), 1u);
  EXPECT_EQ(b.items("chats")[0], item);  // shared, not copied
  EXPECT_EQ(b.items("all").size(), 3u);
  EXPECT_EQ(b.items("all")[0], item);
  EXPECT_DOUBLE_EQ(item->timestamp, 1000.5);
  EXPECT_EQ(b.buffer_order().back(), "lobby");
  EXPECT_TRUE(b.items("nothing").empty());
  EXPECT_EQ(b.get_current_buffer_name(), "all");

  // A system without buffers has no current one, so lookups, moves and keys must cope with that
  // and give empty results.
  BufferSystem empty;
  EXPECT_EQ(empty.get_current_buffer_name(), "");
  EXPECT_EQ(empty.get_current_item(), nullptr);
  EXPECT_EQ(empty.get_buffer_info().count, 0u);
  empty.move_in_buffer("older");
  empty.last_buffer();
  EXPECT_EQ(empty.review(ReviewKey::toggle_mute).announcement, std::nullopt);
}

TEST(BufferSystem, BufferKeysAnnounceAndStopAtEitherEnd) {
  BufferSystem b = five_buffers();
  // The counts spoken below come from these items: 3 in chats, 1 in misc and 1 in lobby, which
  // makes 5 in "all".
  b.add_item("chats", "x");
  b.add_item("chats", "y");
  b.add_item("chats", "z");
  b.add_item("misc", "one");
  b.add_item("lobby", "six");
  b.toggle_mute("chats");
  struct Step { ReviewKey key; const char* spoken; };
  // The steps run on one system, each starting from the buffer the last one reached. Moving past
  // an end stays there and speaks the same buffer again, and a mute shows up as a word after the
  // name.
  const std::vector<Step> steps = {
      {ReviewKey::previous_buffer, "all. 5 items"},  // already first: the same again
      {ReviewKey::next_buffer, "table. 0 items"},
      {ReviewKey::next_buffer, "chats, muted. 3 items"},
      {ReviewKey::last_buffer, "lobby. 1 items"},
      {ReviewKey::next_buffer, "lobby. 1 items"},
      {ReviewKey::previous_buffer, "misc. 1 items"},
      {ReviewKey::next_buffer, "lobby. 1 items"},  // ] from misc reaches the new buffer
      {ReviewKey::first_buffer, "all. 5 items"},
  };
  for (const auto& s : steps) EXPECT_EQ(say(b, s.key), s.spoken);
}

TEST(BufferSystem, MessageKeysWalkFromTheNewestAndRepeatAtTheEnds) {
  BufferSystem b = five_buffers();
  EXPECT_EQ(say(b, ReviewKey::older_message), std::nullopt);  // empty buffer: silence
  // Position 0 is the newest item, here "c". The first older_message therefore speaks "b" at
  // position 1 and the second "a" at position 2, where a third press stays.
  for (const char* t : {"a", "b", "c"}) b.add_item("all", t);
  struct Step { ReviewKey key; const char* spoken; };
  const std::vector<Step> steps = {
      {ReviewKey::older_message, "b"},  {ReviewKey::older_message, "a"},
      {ReviewKey::older_message, "a"},  {ReviewKey::newest_message, "c"},
      {ReviewKey::newer_message, "c"},  {ReviewKey::oldest_message, "a"},
      {ReviewKey::newer_message, "b"},
  };
  for (const auto& s : steps) EXPECT_EQ(say(b, s.key), s.spoken);
  // Positions count back from the newest: a new item shifts the view.
  b.add_item("misc", "d");
  // The last step left position 1 on "b". With "d" stored in "all" as well, the order is a, b, c,
  // d, and position 1 now means "c".
  EXPECT_EQ(b.get_buffer_info().position, 1u);
  EXPECT_EQ(b.get_current_item()->text, "c");
  // An unknown direction leaves the position as it was.
  b.move_in_buffer("sideways");
  EXPECT_EQ(b.get_buffer_info().position, 1u);

  // Clearing must also reset the position, which was 1, or it would point past the end of the
  // empty buffer.
  b.clear_buffer("all");
  EXPECT_EQ(b.get_buffer_info().position, 0u);
  EXPECT_EQ(b.get_current_item(), nullptr);
  b.clear_buffer("unknown");
  b.clear_all_buffers();
  EXPECT_TRUE(b.items("misc").empty());
}

TEST(BufferSystem, HistoryFollowsTheMuteOfTheBufferUnderReview) {
  BufferSystem b = five_buffers();
  // `moves` counts next_buffer calls from "all", so 2 reaches chats by way of table. `speak` is
  // what the caller asks for; `show` and `spoken` are the answer.
  struct Case { const char* muted; int moves; const char* target; bool speak; bool show; bool spoken; };
  // The mute that counts is that of the buffer being reviewed, not of the target. With chats muted
  // but "all" under review, a chats message is shown and spoken; with chats under review, even a
  // misc message is neither.
  const std::vector<Case> cases = {
      {nullptr, 0, "misc", true, true, true},
      {nullptr, 0, "misc", false, true, false},  // `muted` speak packets are still shown
      {"chats", 0, "chats", true, true, true},   // chats muted, all under review
      {"chats", 2, "chats", true, false, false}, // chats under review
      {"chats", 2, "misc", true, false, false},
      {"all", 0, "table", true, false, false},
  };
  for (const auto& c : cases) {
    // Each case needs its own system, since the mute, the moves and the stored item would
    // otherwise carry over into the next one.
    BufferSystem fresh = five_buffers();
    if (c.muted) fresh.toggle_mute(c.muted);
    for (int i = 0; i < c.moves; ++i) fresh.next_buffer();
    const HistoryAction action = fresh.add_history("text", c.target, c.speak);
    EXPECT_EQ(action.show, c.show) << c.target;
    EXPECT_EQ(action.speak, c.spoken) << c.target;
    EXPECT_EQ(fresh.items(c.target).size(), 1u);  // always stored
    EXPECT_EQ(fresh.items("all").size(), 1u);
  }
  // Without a buffer name the text goes to misc. The loop used only its own systems, so b was
  // still empty and the count is exactly 1.
  EXPECT_EQ(b.add_history("default buffer").show, true);
  EXPECT_EQ(b.items("misc").size(), 1u);
}

TEST(BufferSystem, MuteKeyTogglesTheCurrentBuffer) {
  BufferSystem b = five_buffers();
  ReviewResult r = b.review(ReviewKey::toggle_mute);
  EXPECT_EQ(r.announcement, "Buffer all muted.");
  // A mute key press asks the caller to save the preferences; moving between buffers, checked last
  // in this test, does not.
  EXPECT_TRUE(r.save_preferences);
  EXPECT_EQ(b.review(ReviewKey::toggle_mute).announcement, "Buffer all unmuted.");
  // Muted names are kept apart from the buffers, so a name can be muted before its buffer exists.
  // "all" is missing from the set because it was toggled twice.
  b.toggle_mute("never-created");
  EXPECT_EQ(b.get_muted_buffers(), std::set<std::string>{"never-created"});
  EXPECT_FALSE(b.review(ReviewKey::next_buffer).save_preferences);
}

TEST(BufferSystem, HistoryTextAndSpeakPackets) {
  // The second argument is the text already in the history. A line break goes in front only when
  // that text is not empty and does not end with one.
  EXPECT_EQ(history_append_text("m", ""), "m\n");
  EXPECT_EQ(history_append_text("m", "old\n"), "m\n");
  EXPECT_EQ(history_append_text("m", "old"), "\nm\n");

  struct Case { json packet; std::optional<std::string> text; std::string buffer; bool speak; };
  // A packet needs a non-empty string as text, or it is refused. A buffer or muted field of the
  // wrong kind does not refuse it: the defaults apply, misc and spoken aloud.
  const std::vector<Case> cases = {
      {{{"type", "speak"}, {"text", "hi"}}, "hi", "misc", true},
      {{{"text", "hi"}, {"buffer", "table"}, {"muted", true}}, "hi", "table", false},
      {{{"text", ""}, {"buffer", "table"}}, std::nullopt, "", false},
      {{{"buffer", "table"}}, std::nullopt, "", false},
      {{{"text", 5}, {"muted", "yes"}}, std::nullopt, "", false},
      {{{"text", "x"}, {"buffer", 3}, {"muted", "yes"}}, "x", "misc", true},
  };
  for (const auto& c : cases) {
    auto request = parse_speak_packet(c.packet);
    ASSERT_EQ(request.has_value(), c.text.has_value()) << c.packet.dump();
    // For a refused packet there is nothing more to compare, so the buffer and speak values in
    // those cases are fillers.
    if (!request) continue;
    EXPECT_EQ(request->text, *c.text);
    EXPECT_EQ(request->buffer, c.buffer);
    EXPECT_EQ(request->speak_aloud, c.speak);
  }
}

TEST(Preferences, LoadGivesSafeDefaults) {
  TempDir dir;
  const auto path = preferences_path(dir.path() / ".tarvoss");
  EXPECT_EQ(path.filename(), "preferences.json");
  EXPECT_EQ(load_preferences(path), json::object());  // missing
  // Valid JSON that is not an object, such as an array or a string, is treated like broken text.
  for (const char* text : {"{broken", "[1, 2]", "", "\"text\""}) {
    test::write_file(dir / "p.json", text);
    EXPECT_EQ(load_preferences(dir / "p.json"), json::object()) << text;
  }
  test::write_file(dir / "p.json", R"({"muted_buffers": ["chats", 3, null, "lobby"], "x": 1})");
  BufferSystem b;
  b.create_default_buffers();
  // chats is muted beforehand to show that applying the file sets the mute rather than toggling
  // it; a toggle would remove chats from the set. The entries 3 and null in the list are skipped.
  b.toggle_mute("chats");
  apply_muted_preferences(b, load_preferences(dir / "p.json"));
  EXPECT_EQ(b.get_muted_buffers(), (std::set<std::string>{"chats", "lobby"}));
  apply_muted_preferences(b, json{{"muted_buffers", "chats"}});  // wrong kind: ignored
  apply_muted_preferences(b, json::array());
  EXPECT_EQ(b.get_muted_buffers().size(), 2u);
}

TEST(Preferences, SaveKeepsOtherKeysAndNeverLosesADamagedFile) {
  TempDir dir;
  const auto path = dir.path() / "settings" / "deeper" / "preferences.json";
  ASSERT_TRUE(save_preferences(path, {"misc", "caf\xc3\xa9"}));  // parents created
  EXPECT_EQ(test::read_file(path),
            "{\n  \"muted_buffers\": [\n    \"caf\\u00e9\",\n    \"misc\"\n  ]\n}");

  test::write_file(path, R"({"theme": {"dark": true}, "muted_buffers": ["old"], "z": [1]})");
  // Saving replaces only the muted list; theme and z, which this code does not use, must survive.
  ASSERT_TRUE(save_preferences(path, {"table"}));
  EXPECT_EQ(json::parse(test::read_file(path)),
            json::parse(R"({"theme": {"dark": true}, "muted_buffers": ["table"], "z": [1]})"));

  test::write_file(path, "{not json but mine");
  // The damaged content cannot be merged, so the new file holds only the muted list and the old
  // bytes move to a file beside it.
  ASSERT_TRUE(save_preferences(path, {}));
  EXPECT_EQ(json::parse(test::read_file(path)), json::parse(R"({"muted_buffers": []})"));
  int kept_aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    // rfind with position 0 tests for a prefix, so whatever follows ".bad" in the name is left
    // open.
    if (entry.path().filename().string().rfind("preferences.json.bad", 0) == 0) {
      ++kept_aside;
      EXPECT_EQ(test::read_file(entry.path()), "{not json but mine");
    }
  }
  EXPECT_EQ(kept_aside, 1);

  // A folder in the way: nothing written, no exception.
  const auto blocked = dir.path() / "file" / "preferences.json";
  // The parent path is a plain file here, so no folder can be created under that name and the save
  // must report false.
  test::write_file(dir.path() / "file", "x");
  EXPECT_FALSE(save_preferences(blocked, {"all"}));
}

}  // namespace
}  // namespace tarvoss::shell
