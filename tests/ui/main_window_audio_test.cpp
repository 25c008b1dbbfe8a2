// The main window's server audio and table events against a real WebSocket
// peer: volume keys, ping, the online lists, sounds, music, ambience,
// playlists, table notices, the game list and the screen reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <wx/textctrl.h>

#include "core/audio/audio_playlist.h"
#include "core/audio/audio_test_support.h"
#include "core/shell/buffer_system.h"
#include "support/sound_files.h"
#include "ui/main_window_fixture.h"
#include "ui/menu_list.h"

namespace tarvoss {
namespace {

using test::MainWindowFixture;
using test::pump_until;

// Pulls audio until nothing plays any more, so that a test starts from silence.
bool drain(audio::Mixer& mixer) {
  // Each block holds 480 stereo frames, so one try pulls 20 * 480 = 9600 frames, 0.2 s at the
  // fixture's 48000 Hz. A sound of 2 s is gone after about ten tries; one that loops keeps the
  // count above zero until the wait gives up and false comes back.
  std::vector<float> block(2 * 480);
  return pump_until([&] {
    for (int i = 0; i < 20; ++i) mixer.render(block.data(), 480);
    return mixer.playing_count() == 0;
  });
}

// The values F7-F10 leave: spoken text, the manager's volume, the stored percentage.
struct VolumeStep {
  // A pointer to the key's handler, so that one loop can run different keys in the listed order.
  void (ui::MainWindow::*key)();
  std::string spoken;
  double volume;  // the sound manager's volume afterwards
};

// The steps build on each other: each expected volume assumes that the steps before it ran, so a
// new step has to fit the level left by the one above it.
TEST(MainWindowAudio, VolumeKeysStepClampSpeakAndStoreTheServersOverride) {
  MainWindowFixture f;
  auto& w = f.open();
  // The stored default applies at construction: 20 percent each.
  EXPECT_DOUBLE_EQ(f.sounds->music_volume(), 0.2);
  EXPECT_DOUBLE_EQ(f.sounds->ambience_volume(), 0.2);

  std::vector<VolumeStep> steps;
  // From the stored 20 percent, eight presses lead through 30, 40 and so on to 100.
  for (int p = 30; p <= 100; p += 10) steps.push_back({&ui::MainWindow::on_volume_up, "Music: " + std::to_string(p) + "%", p / 100.0});
  // At the top the volume stays at 1.0, yet each press must still speak.
  for (int i = 0; i < 3; ++i) steps.push_back({&ui::MainWindow::on_volume_up, "Music: 100%", 1.0});
  steps.push_back({&ui::MainWindow::on_volume_down, "Music: 90%", 0.9});
  steps.push_back({&ui::MainWindow::on_ambience_down, "Ambience: 10%", 0.1});
  steps.push_back({&ui::MainWindow::on_ambience_down, "Ambience: 0%", 0.0});
  // The second press at zero checks the lower clamp: the volume must not go below 0.
  steps.push_back({&ui::MainWindow::on_ambience_down, "Ambience: 0%", 0.0});
  steps.push_back({&ui::MainWindow::on_ambience_up, "Ambience: 10%", 0.1});
  for (const auto& s : steps) {
    SCOPED_TRACE(s.spoken);
    // Emptied before each key, so that exactly one entry afterwards means one utterance for one
    // press.
    f.speaker->clear();
    (w.*s.key)();
    ASSERT_EQ(f.speaker->spoken().size(), 1u);
    EXPECT_EQ(f.speaker->spoken()[0].text, s.spoken);
    EXPECT_FALSE(f.speaker->spoken()[0].interrupt);
    // The spoken text also selects which volume and which stored field the step is checked
    // against.
    const bool ambience = s.spoken.starts_with("Ambience");
    EXPECT_NEAR(ambience ? f.sounds->ambience_volume() : f.sounds->music_volume(), s.volume, 1e-9);
    // Rounded rather than cut off, since a product a hair below a whole number would otherwise
    // lose one percent.
    const int percent = static_cast<int>(std::lround(s.volume * 100));
    // Read from the file on disk, so the handler must have written the value by the time it
    // returns.
    const json stored = f.profiles_file()["server_options"][f.server_id]["audio"];
    EXPECT_EQ(stored[ambience ? "ambience_volume" : "music_volume"], percent);
    EXPECT_EQ(w.client_options["audio"][ambience ? "ambience_volume" : "music_volume"], percent);
  }
  // The default profile is not touched.
  EXPECT_EQ(f.profiles_file()["client_options_defaults"]["audio"]["music_volume"], 20);

  // A new window applies the stored volumes.
  w.Destroy();
  // wxWidgets puts off deleting a top-level window; running the events lets the old one go before
  // the next opens.
  test::pump_events();
  // A level that matches neither the stored 0.9 nor the default 0.2, so the check below can only
  // pass if the new window applies the stored one.
  f.sounds->set_music_volume(0.5);
  f.open();
  EXPECT_DOUBLE_EQ(f.sounds->music_volume(), 0.9);
  EXPECT_DOUBLE_EQ(f.sounds->ambience_volume(), 0.1);
}

// Without a store the credentials carry no config manager, and the keys must still change the
// volume and speak.
TEST(MainWindowAudio, VolumeKeysWithoutAStoreChangeTheVolumeAndStoreNothing) {
  MainWindowFixture::Setup setup;
  setup.with_store = false;
  MainWindowFixture f(setup);
  auto& w = f.open();
  const double before = f.sounds->music_volume();
  w.on_volume_down();
  EXPECT_NEAR(f.sounds->music_volume(), std::max(0.0, before - 0.1), 1e-9);
  // The expected text is worked out from the level found at the start: from 0.5 it would be
  // "Music: 40%", and from anything under 0.1 it would be "Music: 0%".
  EXPECT_EQ(f.speaker->texts().back(), "Music: " + std::to_string(std::lround(std::max(0.0, before - 0.1) * 100)) + "%");
  EXPECT_FALSE(std::filesystem::exists(f.dir / "settings/option_profiles.json"));
  EXPECT_FALSE(w.client_options.contains("audio"));
}

TEST(MainWindowAudio, PingIsTimedByTheFirstPongOnly) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  // A pong without a ping is ignored.
  f.peer->send({{"type", "pong"}});
  // The marker follows the pong on the same connection, so once it has arrived the pong has been
  // handled too.
  ASSERT_TRUE(f.sync_received());

  // Taken before the ping and compared after the pong was handled, so this span encloses the one
  // the window measures and is an upper bound for the number it speaks.
  const auto started = std::chrono::steady_clock::now();
  w.on_ping();
  ASSERT_TRUE(w._ping_start_time);
  ASSERT_TRUE(f.wait_packet("ping"));
  f.peer->send({{"type", "pong"}});
  // The first pong clears the start time; that is what makes a later pong count for nothing.
  ASSERT_TRUE(pump_until([&] { return !w._ping_start_time; }));
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  f.peer->send({{"type", "pong"}});
  // Gives the second pong time to be handled, so that a second "Ping" text would be in the list
  // counted below.
  ASSERT_TRUE(f.sync_received());

  std::vector<std::string> pings;
  for (const auto& t : f.speaker->texts()) {
    if (t.starts_with("Ping")) pings.push_back(t);
  }
  ASSERT_EQ(pings.size(), 1u);
  std::smatch m;
  // The whole text has to match, and the captured digits are the milliseconds compared with the
  // bound.
  ASSERT_TRUE(std::regex_match(pings[0], m, std::regex(R"(Ping: (\d+)ms)")));
  EXPECT_LE(std::stoll(m[1]), bound.count());
  EXPECT_EQ(f.packets("ping").size(), 1u);
}

TEST(MainWindowAudio, OnlineListsNeedAConnectionAndShiftF2IsQuietInTheOnlineMenu) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  w.on_list_online();
  w.on_list_online_with_games();
  f.peer->send({{"type", "menu"}, {"menu_id", "online_users"}, {"items", {"alice", "bob"}}});
  // The menu has to be current before the next two calls, or they would run as if outside the
  // online list.
  ASSERT_TRUE(pump_until([&] { return w.current_menu_id == std::optional<std::string>("online_users"); }));
  w.on_list_online_with_games();
  w.on_list_online();
  // From here the session counts as not connected, so the next two requests must send nothing.
  w.session().expect_reconnect();  // not connected
  w.on_list_online();
  w.on_list_online_with_games();
  w.session().authorize();
  // The marker goes out after the requests, so by its arrival the peer holds all of them and the
  // counts are final.
  ASSERT_TRUE(f.sync_sent());
  // Of three calls, the one before the menu and the one inside it are sent. Of the three calls
  // with games only the first is: the second meets the online menu, the third has no connection.
  EXPECT_EQ(f.packets("list_online").size(), 2u);
  EXPECT_EQ(f.packets("list_online_with_games").size(), 1u);
}

// Sound files for the audio packets: constant levels make the mixed output
// easy to measure.
void write_sounds(const MainWindowFixture& f) {
  // The fixture's constructor creates this folder, so the files can go in before a window is
  // opened.
  const auto folder = f.dir / "sounds";
  test::write_tone(folder / "level.wav", {.seconds = 0.1, .frequency = 0.0, .amplitude = 0.5});
  for (const char* name : {"m1.wav", "m2.wav", "amb_in.wav", "amb_loop.wav", "amb_out.wav"}) {
    test::write_tone(folder / name, {.seconds = 1.0, .frequency = 0.0, .amplitude = 0.1});
  }
  // Two and three seconds are chosen for the playlist test, where the total must come to 5000 ms.
  test::write_tone(folder / "two.wav", {.seconds = 2.0, .frequency = 0.0});
  test::write_tone(folder / "three.wav", {.seconds = 3.0, .frequency = 0.0});
}

// The files are written first so that they exist before any packet names them. The result is for
// the caller to assert, because a helper that returns a value cannot use ASSERT itself.
bool open_with_sounds(MainWindowFixture& f) {
  write_sounds(f);
  f.open();
  return f.wait_connected();
}

TEST(MainWindowAudio, PlaySoundConvertsPercentagesAndFallsBackToTheOlderField) {
  MainWindowFixture f;
  ASSERT_TRUE(open_with_sounds(f));
  // The count below covers whatever the mixer plays, so sounds started by opening and connecting
  // must end first.
  ASSERT_TRUE(drain(*f.mixer));

  // Half volume, fully left, one and a half times as fast.
  f.peer->send({{"type", "play_sound"}, {"name", "level.wav"}, {"volume", 50}, {"pan", -100}, {"pitch", 150}});
  ASSERT_TRUE(pump_until([&] { return f.mixer->playing_count() == 1; }));
  // Longer than the sound, which at this pitch lasts about 0.067 s, so its end lies inside the
  // rendered part.
  const std::vector<float> out = test::render_seconds(*f.mixer, 0.2);
  size_t sounding = 0;
  float right = 0;
  std::vector<float> lefts;
  // Samples are interleaved, left then right, hence the step of two; a frame counts as sounding by
  // its left sample.
  for (size_t i = 0; i < out.size(); i += 2) {
    if (out[i] > 1e-4F) {
      ++sounding;
      lefts.push_back(out[i]);
    }
    right = std::max(right, std::abs(out[i + 1]));
  }
  // The level the sound holds (its band-limited start and end ring a little
  // above it).
  ASSERT_FALSE(lefts.empty());
  // The median: nth_element puts the middle value in its place without a full sort, and a few
  // ringing samples at the ends cannot shift it.
  std::nth_element(lefts.begin(), lefts.begin() + static_cast<std::ptrdiff_t>(lefts.size() / 2), lefts.end());
  const float left = lefts[lefts.size() / 2];
  // Amplitude 0.5 at 50 percent gives 0.25 on the left, and full left leaves nothing on the right.
  EXPECT_NEAR(left, 0.25F, 0.01F);
  EXPECT_LT(right, 1e-4F);
  // The file has 0.1 s * 48000 = 4800 frames; at one and a half times the speed 3200 remain, give
  // or take the ringing.
  EXPECT_NEAR(static_cast<double>(sounding), 4800 / 1.5, 100);

  struct Case {
    json packet;
    bool plays;
  };
  // The older "sound" field counts only when "name" is absent: an empty "name" still wins and
  // plays nothing. A missing file is silent as well.
  const std::vector<Case> cases = {
      {{{"type", "play_sound"}, {"sound", "level.wav"}}, true},
      {{{"type", "play_sound"}, {"name", ""}, {"sound", "level.wav"}}, false},
      {{{"type", "play_sound"}}, false},
      {{{"type", "play_sound"}, {"name", "missing.wav"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet.dump());
    // A sound left from the case before would be counted as this one's.
    ASSERT_TRUE(drain(*f.mixer));
    f.peer->send(c.packet);
    ASSERT_TRUE(f.sync_received());
    EXPECT_EQ(f.mixer->playing_count(), c.plays ? 1u : 0u);
  }
}

TEST(MainWindowAudio, MusicAndAmbienceFollowTheServer) {
  MainWindowFixture f;
  ASSERT_TRUE(open_with_sounds(f));
  auto& sounds = *f.sounds;

  f.peer->send({{"type", "play_music"}, {"name", "m1.wav"}});
  // The name is current at once, the stream once its file is open.
  ASSERT_TRUE(pump_until([&] { return sounds.current_music_name() == std::optional<std::string>("m1.wav"); }));
  // Files are opened in the background, so the stream may still be null when the name has already
  // changed.
  sounds.wait_for_loads();
  const auto first = sounds.current_music();
  ASSERT_TRUE(first);
  // The same music is not restarted; a packet without a name changes nothing.
  f.peer->send({{"type", "play_music"}, {"name", "m1.wav"}});
  f.peer->send({{"type", "play_music"}});
  ASSERT_TRUE(f.sync_received());
  // The same pointer means the same stream, so neither packet restarted or stopped it.
  EXPECT_EQ(sounds.current_music(), first);
  // Here the name comes in the "music" field, and looping is switched off explicitly.
  f.peer->send({{"type", "play_music"}, {"music", "m2.wav"}, {"looping", false}});
  ASSERT_TRUE(pump_until([&] { return sounds.current_music_name() == std::optional<std::string>("m2.wav"); }));
  sounds.wait_for_loads();
  ASSERT_TRUE(sounds.current_music());
  EXPECT_FALSE(sounds.current_music()->looping());

  // No loop, no ambience.
  f.peer->send({{"type", "play_ambience"}, {"intro", "amb_in.wav"}, {"loop", ""}});
  // Nothing should start here, so there is no state to wait for; the marker shows that the packet
  // has been handled.
  ASSERT_TRUE(f.sync_received());
  EXPECT_FALSE(sounds.ambience_state().running);
  f.peer->send({{"type", "play_ambience"}, {"loop", "amb_loop.wav"}, {"outro", "amb_out.wav"}});
  // Without an intro the loop comes first, and it has to be running before the stop below.
  ASSERT_TRUE(pump_until([&] { return sounds.ambience_state().loop != nullptr; }));
  // Stopping lets the outro play.
  f.peer->send({{"type", "stop_ambience"}});
  ASSERT_TRUE(pump_until([&] { return sounds.ambience_state().outro != nullptr; }));
}

TEST(MainWindowAudio, PlaylistsAndDurationAnswers) {
  MainWindowFixture f;
  ASSERT_TRUE(open_with_sounds(f));
  auto& sounds = *f.sounds;

  f.peer->send({{"type", "add_playlist"}, {"playlist_id", "empty"}, {"tracks", json::array()}});
  f.peer->send({{"type", "add_playlist"},
                {"playlist_id", "p"},
                {"tracks", {"two.wav", "three.wav"}},
                {"auto_start", false}});
  ASSERT_TRUE(f.sync_received());
  // A playlist without tracks is not created at all, so its id stays unknown.
  EXPECT_FALSE(sounds.get_playlist("empty"));
  auto playlist = sounds.get_playlist("p");
  ASSERT_TRUE(playlist);
  EXPECT_FALSE(playlist->is_active());

  struct Case {
    json request;
    std::optional<int64_t> duration;  // nothing: no answer
  };
  // The total is 2 s + 3 s = 5000 ms even while stopped. An unknown duration type or playlist is
  // answered with 0, whereas a request id that is absent, empty or 0 gets no answer.
  const std::vector<Case> inactive = {
      {{{"playlist_id", "p"}, {"request_id", "r1"}}, 5000},
      {{{"playlist_id", "p"}, {"duration_type", "elapsed"}, {"request_id", 7}}, 0},
      {{{"playlist_id", "p"}, {"duration_type", "sideways"}, {"request_id", "r2"}}, 0},
      {{{"playlist_id", "nope"}, {"request_id", "r3"}}, 0},
      {{{"request_id", "r4"}}, 0},  // music_playlist by default, absent here
      {{{"playlist_id", "p"}}, std::nullopt},
      {{{"playlist_id", "p"}, {"request_id", ""}}, std::nullopt},
      {{{"playlist_id", "p"}, {"request_id", 0}}, std::nullopt},
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.request.dump());
      // Answers pile up in the peer, so each case compares with the count before its own request.
      const size_t before = f.packets("playlist_duration_response").size();
      json request = c.request;
      request["type"] = "get_playlist_duration";
      f.peer->send(request);
      ASSERT_TRUE(f.sync_received());
      // Both waits are needed: the first ends when the request has been handled, the second when
      // an answer sent before its marker has reached the peer.
      ASSERT_TRUE(f.sync_sent());
      const auto answers = f.packets("playlist_duration_response");
      if (!c.duration) {
        EXPECT_EQ(answers.size(), before);
        continue;
      }
      ASSERT_EQ(answers.size(), before + 1);
      // The answer names the defaults where the request left them out, "music_playlist" and
      // "total", and returns the request id in its own type: 7 stays a number.
      const json expected = {{"type", "playlist_duration_response"},
                             {"request_id", c.request["request_id"]},
                             {"playlist_id", c.request.value("playlist_id", "music_playlist")},
                             {"duration_type", c.request.value("duration_type", "total")},
                             {"duration", *c.duration}};
      EXPECT_EQ(answers.back(), expected);
    }
  };
  check(inactive);

  f.peer->send({{"type", "start_playlist"}, {"playlist_id", "p"}});
  ASSERT_TRUE(pump_until([&] { return playlist->is_active(); }));
  // A second of the first track plays.
  test::render_seconds(*f.mixer, 1.0);
  // Playing time advances with rendered audio, and the checks below render none, so one reading
  // serves both: at 1000 elapsed, 4000 must remain.
  const int64_t elapsed = playlist->get_elapsed_duration();
  EXPECT_NEAR(static_cast<double>(elapsed), 1000, 50);
  check({{{{"playlist_id", "p"}, {"duration_type", "elapsed"}, {"request_id", "e"}}, elapsed},
         {{{"playlist_id", "p"}, {"duration_type", "remaining"}, {"request_id", "m"}}, 5000 - elapsed}});

  // Removing an unknown id must do no harm, and the real removal after it must still work.
  f.peer->send({{"type", "remove_playlist"}, {"playlist_id", "nope"}});
  f.peer->send({{"type", "remove_playlist"}, {"playlist_id", "p"}});
  ASSERT_TRUE(f.sync_received());
  EXPECT_FALSE(sounds.get_playlist("p"));
}

TEST(MainWindowAudio, PlaylistRepeatsBelowOneMeanOnePassAndZeroMeansWithoutEnd) {
  // "x" is outside the packet schema on purpose: without a schema beside the
  // program the handler itself must cope with it.
  MainWindowFixture::Setup setup;
  // Keeps the fixture's destructor from failing the test over the "x" packet.
  setup.allow_invalid_packets = true;
  MainWindowFixture f(setup);
  f.open();
  ASSERT_TRUE(f.wait_connected());
  // Pairs of the value sent and the value stored. The null entry stands for a packet without the
  // field, which means one pass.
  const std::pair<json, int> cases[] = {{-3, 1}, {-1, 1}, {0, 0}, {1, 1}, {2, 2}, {json(), 1}, {"x", 1}};
  for (const auto& [repeats, stored] : cases) {
    SCOPED_TRACE(repeats.dump());
    json packet = {{"type", "add_playlist"}, {"playlist_id", "p"}, {"tracks", {"row.ogg"}}, {"auto_start", false}};
    if (!repeats.is_null()) packet["repeats"] = repeats;
    // The id is the same each time, so each packet has to replace the playlist of the case before;
    // otherwise the old count would still be found.
    f.peer->send(packet);
    ASSERT_TRUE(f.sync_received());
    auto playlist = f.sounds->get_playlist("p");
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->repeats(), stored);
  }
}

TEST(MainWindowAudio, TableCreationIsAnnouncedOnlyForGamesWithNotificationsOn) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  f.peer->send({{"type", "update_options_lists"}, {"games", {{{"name", "Chess"}}, {{"name", "Go"}}}}});
  // The window answers the games list with its options, so by then the list has been taken in and
  // Go can be switched off.
  ASSERT_TRUE(f.wait_packet("client_options"));
  w.modify_option_value("local_table/creation_notifications/Go", false);
  // Taken as a baseline because other sounds may be cached already.
  const size_t cached = f.sounds->sound_cacher().cached_files();

  // Chess comes last, so Go and Checkers have been handled before its notice appears. Go is
  // switched off and Checkers is not in the list of games; neither may be announced.
  for (const char* game : {"Go", "Checkers", "Chess"}) {
    f.peer->send({{"type", "table_create"}, {"host", "bob"}, {"game", game}});
  }
  ASSERT_TRUE(f.sync_received());
  const auto& activity = w.buffer_system().items("activity");
  ASSERT_FALSE(activity.empty());
  EXPECT_EQ(activity.back()->text, "bob is hosting Chess.");
  EXPECT_TRUE(f.spoke("bob is hosting Chess."));
  EXPECT_EQ(f.history().find("hosting Go"), std::string::npos);
  EXPECT_EQ(f.history().find("hosting Checkers"), std::string::npos);
  // One new file for three packets: the notice sound was loaded for Chess, and nothing else was.
  EXPECT_EQ(f.sounds->sound_cacher().cached_files(), cached + 1);  // notify.ogg
}

TEST(MainWindowAudio, GameListText) {
  MainWindowFixture f;
  auto& w = f.open();
  ASSERT_TRUE(f.wait_connected());
  struct Case {
    json packet;
    std::string text;
  };
  // Ids and player counts may be numbers or strings and are printed as they come: 3, "0" and 2.5.
  // A packet without "games" reads the same as an empty list.
  const std::vector<Case> cases = {
      {{{"type", "game_list"},
        {"games",
         {{{"id", "chess"}, {"name", "Chess"}, {"type", "board"}, {"players", 1}, {"max_players", 2}},
          {{"id", 3}, {"name", "Go"}, {"type", "board"}, {"players", "0"}, {"max_players", 2.5}}}}},
       "Available games:\nchess: Chess (board) - 1/2 players\n3: Go (board) - 0/2.5 players\n"},
      {{{"type", "game_list"}, {"games", json::array()}}, "No games available"},
      {{{"type", "game_list"}}, "No games available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The last two cases expect the same text, so without this the third could pass on the
    // second's speech.
    f.speaker->clear();
    f.peer->send(c.packet);
    ASSERT_TRUE(f.sync_received());
    EXPECT_EQ(w.buffer_system().items("misc").back()->text, c.text);
    EXPECT_TRUE(f.spoke(c.text));
  }
}

TEST(MainWindowAudio, ClearUiResetsTheScreenWithoutAnsweringTheInputRequest) {
  MainWindowFixture f;
  ASSERT_TRUE(open_with_sounds(f));
  auto& w = *f.window();
  auto& sounds = *f.sounds;
  f.peer->send({{"type", "menu"}, {"menu_id", "main"}, {"items", {"Play", "Options"}}});
  f.peer->send({{"type", "play_music"}, {"name", "m1.wav"}});
  f.peer->send({{"type", "play_ambience"}, {"loop", "amb_loop.wav"}, {"outro", "amb_out.wav"}});
  f.peer->send({{"type", "add_playlist"}, {"playlist_id", "p"}, {"tracks", {"two.wav"}}, {"auto_start", false}});
  f.peer->send({{"type", "request_input"}, {"prompt", "Name?"}, {"input_id", "n1"}});
  // The input request was sent last, so edit mode means that the packets before it were handled.
  // The ambience loop is waited for separately because it may still be loading.
  ASSERT_TRUE(pump_until([&] { return w.current_mode == "edit" && sounds.ambience_state().loop != nullptr; }));
  ASSERT_EQ(w.menu_list()->GetCount(), 2u);
  // Kept for comparison: the reset must neither add to the history nor clear it.
  const std::string history = f.history();

  f.peer->send({{"type", "clear_ui"}});
  ASSERT_TRUE(f.sync_received());
  EXPECT_EQ(w.menu_list()->GetCount(), 0u);
  EXPECT_FALSE(w.current_menu_id);
  EXPECT_FALSE(w.current_menu_state);
  EXPECT_TRUE(w.current_menu_item_ids.empty());
  EXPECT_EQ(w.current_mode, "list");
  EXPECT_FALSE(w.edit_input()->IsShown());
  EXPECT_TRUE(w.menu_list()->IsShown());
  EXPECT_FALSE(sounds.get_playlist("p"));
  EXPECT_FALSE(sounds.current_music_name());
  // The reset ends the ambience as a stop packet does, by way of its outro.
  ASSERT_TRUE(pump_until([&] { return sounds.ambience_state().outro != nullptr; }));
  EXPECT_EQ(f.history(), history);
  ASSERT_TRUE(f.sync_sent());
  // Leaving edit mode must not send a reply, not even an empty one. The marker above ensures that
  // one would have arrived by now.
  EXPECT_TRUE(f.packets("editbox").empty());

  // The same menu again is built anew.
  f.peer->send({{"type", "menu"}, {"menu_id", "main"}, {"items", {"Play", "Options"}}});
  // The list was empty after the reset, so two items mean that the repeated menu was filled in
  // again and not taken for one already shown.
  ASSERT_TRUE(pump_until([&] { return w.menu_list()->GetCount() == 2u; }));
}

}  // namespace
}  // namespace tarvoss
