/*
 * Plays the server's side of one client's conversation: a JSON text goes in, and an Outgoing with
 * the reply packets comes out. receive() checks the text, handle() picks a handler by packet type,
 * and the handlers append to the Outgoing: packets for now, later for paced steps, close to end
 * the connection. Nothing is sent from here; the caller does that. The handlers share menu_id_,
 * the menu last shown, and game_, the running game if there is one; together they decide which
 * selections and keys count. An accepted authorize must come first, since nearly every other
 * packet is ignored before it.
 */
#include "demo_server/demo_session.h"

#include <algorithm>
#include <cctype>

#include "core/common/json_file.h"
#include "core/common/packet_fields.h"
#include "demo_server/safe_text.h"

namespace tarvoss::demo {
namespace {

// The name is also written out inside several texts, such as the rules, the welcome and the turn
// lines, so changing it here alone leaves those behind.
constexpr const char* kBot = "Dice Bot";
constexpr const char* kGame = "Pig";

json speak(const std::string& text, const std::string& buffer = "misc") {
  return json{{"type", "speak"}, {"text", text}, {"buffer", buffer}};
}

// Pan runs from negative on the left to positive on the right, as play() and the faces grid use
// it; the defaults give a centred sound at 100 for pitch and volume.
json sound(const std::string& name, double pan = 0, double pitch = 100, double volume = 100) {
  return json{{"type", "play_sound"}, {"name", name}, {"volume", volume}, {"pan", pan}, {"pitch", pitch}};
}

// Without a sound name the "sound" key is left out altogether rather than sent as empty text. The
// id is what comes back as selection_id, so it must match what on_menu() or choose_main()
// compares.
json row(const std::string& text, const std::string& id, const std::string& sound_name = "") {
  json r{{"text", text}, {"id", id}};
  if (!sound_name.empty()) r["sound"] = sound_name;
  return r;
}

json chat(const std::string& convo, const std::string& sender, const std::string& message) {
  return json{{"type", "chat"}, {"convo", convo}, {"sender", sender}, {"message", message}, {"language", "English"}};
}

// Strips blanks at both ends but keeps those inside: "  Al \n" has its first other character at 2
// and its last at 3, so 2 characters are kept. The early return is needed because substr() throws
// when it starts at npos.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Works byte by byte. The unsigned char parameter matters: std::tolower is undefined for negative
// values, which the bytes of non-ASCII text can be where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Only 1 takes the singular, so 0 reads "0 points".
std::string points(int n) { return std::to_string(n) + (n == 1 ? " point" : " points"); }

json lobby_music() { return json{{"type", "play_music"}, {"name", "demo/music_lobby.ogg"}, {"looping", true}}; }

// The 30 is written out here and again in on_authorize()'s log line, while the check itself uses
// kMaxNameLength; the three have to change together.
constexpr const char* kNameRule = "A name is one line of 1 to 30 characters.";

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The text serves both the rules viewer and the source side of the notes editor. Its key
// table repeats what on_keybind() and on_escape() do and must follow them when keys change.
const std::string& pig_rules_markdown() {
  static const std::string rules =
      "# Pig\n\n"
      "A dice game for two: you against **Dice Bot**.\n\n"
      "## Your turn\n\n"
      "- Roll the die as often as you like. Every roll adds its face to your *turn total*.\n"
      "- Roll a **1** and you lose the turn total; the turn passes.\n"
      "- Hold to bank the turn total into your score; the turn passes.\n\n"
      "## Keys at the table\n\n"
      "| Key | Action |\n|---|---|\n| R or Space | roll |\n| H | hold |\n| S | hear the score |\n"
      "| Escape | leave the table |\n\n"
      "The first to reach the target wins.\n";
  return rules;
}

DemoSession::DemoSession(DemoOptions options, Log log, Clock clock)
    : options_(std::move(options)), log_(std::move(log)), clock_(std::move(clock)) {
  // An empty clock is replaced here so that keybind_allowed() can call clock_ without a test. The
  // steady clock never runs backwards, which a measure of elapsed time relies on.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  // Players choose names and texts: nothing they send may break a log line.
  log_ = [log = std::move(log_)](const std::string& line) {
    // The caller may pass no Log at all. Testing for it inside the wrapper leaves log_ itself
    // callable in every case, so ignore() and the handlers need no check.
    if (log) log(loggable(line));
  };
}

// Shared by login and the change of name, so both hold to one rule. It does not trim: callers do
// that first, or blanks at the ends would count towards the length.
bool DemoSession::acceptable_name(const std::string& name) {
  const std::size_t length = code_points(name);
  return length >= 1 && length <= kMaxNameLength && !has_control_character(name);
}

// Only writes to the log: the client gets no answer to what is ignored, and the session goes on.
void DemoSession::ignore(const std::string& why) { log_("ignored: " + why); }

Outgoing DemoSession::receive(const std::string& text) {
  // Parsing with exceptions switched off yields a discarded value for bad input, and a text that
  // holds a NUL is given that same value without being parsed. One test below then covers both
  // cases.
  const json packet = holds_nul(text) ? json(json::value_t::discarded) : json::parse(text, nullptr, false);
  if (packet.is_discarded()) {
    ignore("a message that is not JSON (" + std::to_string(text.size()) + " bytes)");
    return {};
  }
  if (!packet.is_object()) {
    ignore("a JSON value that is not an object");
    return {};
  }
  // The contains() test has to come first: operator[] on a const json object is undefined for a
  // missing key. A missing type becomes null and fails the same way as a type that is not text.
  const auto type = fields::as_string(packet.contains("type") ? packet["type"] : json());
  if (!type) {
    ignore("a packet without a text type");
    return {};
  }
  try {
    // If a handler throws, the packets it had gathered are lost with its Outgoing, but changes
    // already made to members remain. Handlers should therefore check their input before they
    // change any state.
    return handle(packet, *type);
  } catch (const std::exception& error) {
    // The field readers never throw; this is the last guard against a slip.
    ignore("packet \"" + *type + "\": " + error.what());
    return {};
  }
}

// Each call starts with an empty Outgoing, and a handler that ignores its packet simply leaves it
// empty. Types answered above the authorized_ test work before login; those below it do not.
Outgoing DemoSession::handle(const json& packet, const std::string& type) {
  Outgoing out;
  if (type == "authorize") {
    on_authorize(packet, out);
    return out;
  }
  if (type == "refresh_session") {
    // This server keeps no sessions: the client falls back to its password.
    out.packets.push_back(json{{"type", "refresh_session_failure"}, {"message", "The demo server keeps no sessions."}});
    return out;
  }
  // Everything past this point may rely on name_ being set and acceptable. Even a ping gets no
  // pong before then.
  if (!authorized_) {
    ignore("\"" + type + "\" before authorize");
    return out;
  }
  if (type == "menu") {
    on_menu(packet, out);
  } else if (type == "keybind") {
    on_keybind(packet, out);
  } else if (type == "escape") {
    on_escape(out);
  } else if (type == "editbox") {
    on_editbox(packet, out);
  } else if (type == "document_editor") {
    on_document(packet, out);
  } else if (type == "chat") {
    on_chat(packet, out);
  } else if (type == "slash_command") {
    on_slash(packet, out);
  } else if (type == "ping") {
    out.packets.push_back(json{{"type", "pong"}});
  } else if (type == "list_online") {
    out.packets.push_back(speak("2 players online: " + name_ + " and " + kBot + "."));
  } else if (type == "list_online_with_games") {
    // The online list replaces the table menu on screen but leaves game_ running. Until Escape
    // brings the table back through on_escape(), the table's keys do nothing, because on_keybind()
    // asks for kTableMenu. The rows are plain strings without ids, so there is nothing in them to
    // choose.
    menu_id_ = kOnlineMenu;
    const std::string where = game_ ? "playing Pig" : "in the lobby";
    out.packets.push_back(json{{"type", "menu"},
                               {"menu_id", kOnlineMenu},
                               {"items", json::array({name_ + ", " + where, std::string(kBot) + ", " + where})},
                               {"escape_behavior", "escape_event"}});
  } else if (type == "client_options") {
    // The contains() test also protects the size() call below, which reads the key through
    // operator[] on a const object.
    if (!fields::get_object(packet, "options").is_object() || !packet.contains("options")) {
      ignore("client_options without an options map");
    } else {
      log_("client options received (" + std::to_string(packet["options"].size()) + " groups)");
    }
  } else if (type == "playlist_duration_response") {
    // The default of -1 lets one test refuse both a missing value and a negative one, while 0
    // passes. The value is divided by 1000 and rounded down, so 61500 is told as 61 seconds.
    const auto duration = fields::get_int(packet, "duration", -1);
    if (duration < 0) {
      ignore("playlist_duration_response without a whole duration");
    } else {
      out.packets.push_back(speak("The tunes last " + std::to_string(duration / 1000) + " seconds."));
    }
  } else {
    // The client chooses the type text and its length, so only the first kMaxEchoLength code
    // points are repeated in the log.
    ignore("unknown packet type \"" + cut_code_points(type, kMaxEchoLength) + "\"");
  }
  return out;
}

void DemoSession::on_authorize(const json& packet, Outgoing& out) {
  // A session keeps the login it has: a repeated authorize changes neither the name nor the menu
  // on screen.
  if (authorized_) {
    ignore("a second authorize");
    return;
  }
  std::string name = trim(fields::get_string(packet, "username"));
  // An empty name is only ignored, so the connection stays open and the client can send another
  // authorize. A name that breaks the rule below ends the connection instead.
  if (name.empty()) {
    ignore("authorize without a user name");
    return;
  }
  if (!acceptable_name(name)) {
    // The same rule as a change of name; the client goes back to its login.
    ignore("a name that is not one line of 1 to 30 characters (\"" + cut_code_points(name, kMaxEchoLength) + "\")");
    out.packets.push_back(json{{"type", "disconnect"},
                               {"show_message", true},
                               {"message", kNameRule},
                               {"return_to_login", true}});
    out.close = true;
    return;
  }
  // From here on the session counts as logged in. Both members are set before the packets are
  // built, as those take the name from name_.
  name_ = name;
  authorized_ = true;
  log_("authorized " + name_);
  out.packets.push_back(json{{"type", "authorize_success"}, {"username", name_}, {"version", options_.version}});
  out.packets.push_back(json{{"type", "update_options_lists"},
                             {"games", json::array({json{{"name", kGame}}})},
                             {"languages", json{{"en", "English"}, {"fr", "French"}}}});
  out.packets.push_back(speak("Welcome to the Tarvoss demo, " + name_ +
                              "! Choose Play to roll dice against Dice Bot."));
  out.packets.push_back(speak("News: the demo server now has a dice game.", "news"));
  out.packets.push_back(lobby_music());
  main_menu(out.packets);
}

// Takes a plain packet list rather than an Outgoing so that play() can place the menu in a later
// step. The optional select is the id of the row to land on, which lets a player come back to the
// row they left from. menu_id_ changes as soon as the packet is built.
void DemoSession::main_menu(std::vector<json>& packets, std::optional<std::string> select) {
  menu_id_ = kMainMenu;
  const std::string other = "demo/select_other.ogg";
  json menu{{"type", "menu"},
            {"menu_id", kMainMenu},
            {"items", json::array({
                          row("Play Pig against Dice Bot", "play", "demo/select_play.ogg"),
                          row("Read the rules", "rules", "demo/select_rules.ogg"),
                          row("Table notes", "notes", other),
                          row("Change your name", "name", other),
                          row("Write a letter to Dice Bot", "letter", other),
                          row("Dice faces", "faces", other),
                          row("Game list", "games", other),
                          row("Play the tunes", "tunes", other),
                          row("Stop the tunes", "stop_tunes", other),
                          row("Client options", "options", other),
                          row("Server status", "status", other),
                          row("Restart the server", "restart", other),
                          row("Log out", "logout", other),
                      })},
            {"multiletter_enabled", true},
            {"escape_behavior", "keybind"},
            {"grid_enabled", false},
            {"play_selection_sound", true}};
  if (select) menu["selection_id"] = *select;
  packets.push_back(std::move(menu));
}

void DemoSession::faces_menu(Outgoing& out) {
  menu_id_ = kFacesMenu;
  json items = json::array();
  for (int face = 1; face <= 6; ++face) items.push_back(row("Face " + std::to_string(face), "face" + std::to_string(face)));
  // Back has to stay the last row: with select_last_option, Escape chooses whatever stands last,
  // and on_menu() then receives "back".
  items.push_back(row("Back", "back"));
  out.packets.push_back(json{{"type", "menu"},
                             {"menu_id", kFacesMenu},
                             {"items", std::move(items)},
                             {"position", 0},
                             {"grid_enabled", true},
                             {"grid_width", 3},
                             {"escape_behavior", "select_last_option"}});
  out.packets.push_back(speak("Dice faces, three to a row. Enter rolls a face; Escape goes back."));
}

// Needs a running game to be of use, since both on_menu() and on_keybind() act on the table only
// while game_ is set. Its escape_event setting makes Escape arrive as a packet of its own, which
// on_escape() takes as leaving.
void DemoSession::table_menu(Outgoing& out) {
  menu_id_ = kTableMenu;
  out.packets.push_back(json{{"type", "menu"},
                             {"menu_id", kTableMenu},
                             {"items", json::array({row("Roll the die", "roll"), row("Hold", "hold"),
                                                    row("Hear the score", "score"), row("Leave the table", "leave")})},
                             {"multiletter_enabled", false},
                             {"escape_behavior", "escape_event"}});
}

// The ids compared here are those given to the rows in main_menu(), so a new row needs a branch
// here as well. Rows that ask for input only send the request; the answer arrives later in
// on_editbox() or on_document(), matched by the input_id or dialog_id set here.
void DemoSession::choose_main(const std::string& id, Outgoing& out) {
  if (id == "play") {
    start_game(out);
  } else if (id == "rules") {
    out.packets.push_back(json{{"type", "request_input"},
                               {"prompt", "Rules of Pig"},
                               {"input_id", "rules"},
                               {"default_value", pig_rules_markdown()},
                               {"read_only", true},
                               {"content_format", "markdown"}});
  } else if (id == "notes") {
    out.packets.push_back(json{{"type", "document_editor"},
                               {"dialog_id", "table_notes"},
                               {"prompt", "Table notes"},
                               {"content", notes_},
                               {"content_label", "Your notes"},
                               {"source_content", pig_rules_markdown()},
                               {"source_label", "Rules"}});
  } else if (id == "name") {
    out.packets.push_back(json{{"type", "request_input"},
                               {"prompt", "Your name at the table:"},
                               {"input_id", "name"},
                               {"default_value", name_}});
  } else if (id == "letter") {
    out.packets.push_back(json{{"type", "request_input"},
                               {"prompt", "A letter to Dice Bot:"},
                               {"input_id", "letter"},
                               {"multiline", true}});
  } else if (id == "faces") {
    faces_menu(out);
  } else if (id == "games") {
    out.packets.push_back(json{{"type", "game_list"},
                               {"games", json::array({json{{"id", "pig"},
                                                           {"name", kGame},
                                                           {"type", "dice"},
                                                           {"players", game_ ? 2 : 1},
                                                           {"max_players", 2}}})}});
  } else if (id == "tunes") {
    out.packets.push_back(json{{"type", "add_playlist"},
                               {"playlist_id", "demo_tunes"},
                               {"tracks", json::array({"demo/track1.ogg", "demo/track2.ogg"})},
                               {"audio_type", "music"},
                               {"shuffle_tracks", false},
                               {"repeats", 1},
                               {"auto_start", false},
                               {"auto_remove", true}});
    // The playlist was added with auto_start off, so it needs this packet to begin. The duration
    // request after it is answered by a playlist_duration_response, which handle() turns into a
    // spoken line.
    out.packets.push_back(json{{"type", "start_playlist"}, {"playlist_id", "demo_tunes"}});
    out.packets.push_back(json{{"type", "get_playlist_duration"},
                               {"playlist_id", "demo_tunes"},
                               {"duration_type", "total"},
                               {"request_id", "tunes-" + std::to_string(++duration_requests_)}});
  } else if (id == "stop_tunes") {
    out.packets.push_back(json{{"type", "remove_playlist"}, {"playlist_id", "demo_tunes"}});
    out.packets.push_back(speak("Tunes stopped."));
  } else if (id == "options") {
    out.packets.push_back(json{{"type", "open_client_options"}});
  } else if (id == "status") {
    out.packets.push_back(json{{"type", "server_status"},
                               {"message", "The demo server is up; this is how a maintenance notice sounds."},
                               {"resume_at", "whenever you like"}});
  } else if (id == "restart") {
    // Replaces the whole Outgoing, including its close flag. Nothing is lost, as no packet has
    // been added before this point.
    out = restart(2);
  } else if (id == "logout") {
    out.packets.push_back(json{{"type", "disconnect"},
                               {"show_message", true},
                               {"message", "Thanks for trying the Tarvoss demo."},
                               {"return_to_login", true}});
    out.close = true;
  } else {
    ignore("unknown main menu row \"" + cut_code_points(id, kMaxEchoLength) + "\"");
  }
}

void DemoSession::on_menu(const json& packet, Outgoing& out) {
  const auto menu_id = fields::get_optional_string(packet, "menu_id");
  const auto id = fields::get_optional_string(packet, "selection_id");
  // A selection can cross on the wire with a newer menu. Comparing with menu_id_ drops such late
  // answers, so an id is never looked up among the rows of another menu.
  if (!menu_id || *menu_id != menu_id_) {
    ignore("a selection in a menu that is not shown");
    return;
  }
  if (!id) {
    ignore("a menu selection without a row id");
    return;
  }
  if (menu_id_ == kMainMenu) {
    choose_main(*id, out);
  } else if (menu_id_ == kTableMenu && game_) {
    if (*id == "roll") {
      // The game makes its move first and returns the events by value; play() then only turns them
      // into packets. That is why play() can drop the game while it still holds the events.
      play(game_->roll(), out);
    } else if (*id == "hold") {
      play(game_->hold(), out);
    } else if (*id == "score") {
      announce_score(out);
    } else if (*id == "leave") {
      leave_table(out);
    } else {
      ignore("unknown table row");
    }
  } else if (menu_id_ == kFacesMenu) {
    if (*id == "back") {
      main_menu(out.packets, "faces");
    } else if (id->size() == 5 && id->starts_with("face") && (*id)[4] >= '1' && (*id)[4] <= '6') {
      // The tests above allow exactly "face1" to "face6", so taking '0' from the last character
      // gives 1 to 6.
      const int face = (*id)[4] - '0';
      // Faces sit in a grid of three: the left column is heard on the left.
      const double pan = ((face - 1) % 3 - 1) * 70.0;
      // Pan follows the column and pitch the face. Face 4 opens the second row: (3 % 3 - 1) * 70
      // is -70, on the left, and its pitch is 80 + 4 * 8 = 112. Face 6 is at the right, with pan
      // 70 and pitch 128.
      out.packets.push_back(sound("demo/roll.ogg", pan, 80 + face * 8));
      out.packets.push_back(speak("Face " + std::to_string(face) + "."));
    } else {
      ignore("unknown face row");
    }
  } else {
    ignore("a selection in the online list");
  }
}

// Counts keys in windows of one second; a new window opens with the first key that comes a second
// or more after the last one opened. Each call counts as a key, so call it once per packet.
bool DemoSession::keybind_allowed() {
  const auto now = clock_();
  if (now - keybind_window_ >= std::chrono::seconds(1)) {
    keybind_window_ = now;
    keybinds_in_window_ = 0;
  }
  if (++keybinds_in_window_ > kKeybindsPerSecond) {
    // Refused keys are counted too, so this equality holds once per window: a held key leaves one
    // log line, not one for each repeat.
    if (keybinds_in_window_ == kKeybindsPerSecond + 1) ignore("keybinds beyond " + std::to_string(kKeybindsPerSecond) + " a second");
    return false;
  }
  return true;
}

void DemoSession::on_keybind(const json& packet, Outgoing& out) {
  const auto key = fields::get_optional_string(packet, "key");
  if (!key) {
    ignore("a keybind without a key name");
    return;
  }
  // This comes after the test for a key name, so packets without one do not use up the allowance,
  // but before F1, whose help line counts like any other key.
  if (!keybind_allowed()) return;
  const bool modified = fields::get_bool(packet, "control", false) || fields::get_bool(packet, "alt", false);
  if (*key == "f1") {
    out.packets.push_back(speak(menu_id_ == kTableMenu
                                    ? "R or Space rolls, H holds, S tells the score, Escape leaves the table."
                                    : "Arrow keys move, Enter chooses. At the table R rolls and H holds."));
    return;
  }
  // The table keys need both the table menu on screen and a running game. With Control or Alt
  // held, R, H, S and Space are left alone; F1 was answered above whatever was held.
  if (menu_id_ != kTableMenu || !game_ || modified) return;  // other keys mean nothing here
  if (*key == "r" || *key == "space") {
    play(game_->roll(), out);
  } else if (*key == "h") {
    play(game_->hold(), out);
  } else if (*key == "s") {
    announce_score(out);
  }
}

// Covers the two menus sent with escape_event. The main menu and the faces grid use other escape
// behaviours, so an escape there is only logged. From the online list the player returns to the
// table if a game is running, otherwise to the main menu.
void DemoSession::on_escape(Outgoing& out) {
  if (menu_id_ == kTableMenu) {
    leave_table(out);
  } else if (menu_id_ == kOnlineMenu) {
    if (game_) {
      table_menu(out);
    } else {
      main_menu(out.packets);
    }
  } else {
    ignore("escape in a menu that has no escape event");
  }
}

void DemoSession::on_editbox(const json& packet, Outgoing& out) {
  const auto text = fields::get_optional_string(packet, "text");
  const std::string input_id = fields::get_string(packet, "input_id");
  if (!text) {
    ignore("an editbox answer without text");
    return;
  }
  // Must come before the test for empty text, or closing the rules would be answered with
  // "Cancelled."
  if (input_id == "rules") return;  // the rules viewer answers with empty text
  if (text->empty()) {
    out.packets.push_back(speak("Cancelled."));
    return;
  }
  if (input_id == "name") {
    const std::string name = trim(*text);
    // A name of blanks only passes the empty test above but trims to nothing, so it is refused
    // here and the rule is spoken. The old name stays, and unlike at login the connection stays
    // open.
    if (!acceptable_name(name)) {
      out.packets.push_back(speak(kNameRule));
      return;
    }
    name_ = name;
    out.packets.push_back(speak("You are now called " + name_ + "."));
  } else if (input_id == "letter") {
    // Counts line breaks and adds one: "a\nb" is 2 lines, and so is "a\n", because a break at the
    // end counts as well.
    const auto lines = 1 + std::count(text->begin(), text->end(), '\n');
    out.packets.push_back(chat("local", kBot,
                               "Thanks for your letter of " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
                                   ", " + name_ + "!"));
  } else {
    ignore("an answer to an input request this server never made");
  }
}

void DemoSession::on_document(const json& packet, Outgoing& out) {
  if (fields::get_string(packet, "dialog_id") != "table_notes") {
    ignore("a document this server never sent");
    return;
  }
  const std::string action = fields::get_string(packet, "action");
  if (action == "save") {
    std::string content = fields::get_string(packet, "content");
    // Text over the limit is refused whole rather than cut, and the notes saved before stay as
    // they were.
    if (content.size() > kMaxTextLength) {
      out.packets.push_back(speak("Notes are kept up to " + std::to_string(kMaxTextLength) + " characters."));
      return;
    }
    notes_ = std::move(content);
    out.packets.push_back(speak("Notes saved."));
  } else if (action == "cancel") {
    out.packets.push_back(speak("Notes unchanged."));
  } else {
    ignore("a document answer with an unknown action");
  }
}

void DemoSession::on_chat(const json& packet, Outgoing& out) {
  const std::string convo = fields::get_string(packet, "convo");
  std::string message = fields::get_string(packet, "message");
  // Trimming serves only to find messages made of blanks; the message itself is passed on with its
  // spaces.
  if ((convo != "local" && convo != "global") || trim(message).empty()) {
    ignore("a chat without a known convo or a message");
    return;
  }
  // Cut before it is echoed, so the echo and the text Dice Bot reacts to are the same. Cutting by
  // code points keeps a multi-byte character from being split.
  message = cut_code_points(message, kMaxChatLength);
  out.packets.push_back(chat(convo, name_, message));
  const std::string said = lower(message);
  std::string answer;
  // The order of the tests decides: "Hello, what are the rules?" gets the greeting, not the rules
  // or the answer to a question. "hi" counts only at the very start, so "this" does not set it
  // off.
  if (said.find("hello") != std::string::npos || said.find("hi") == 0) {
    answer = "Hello, " + name_ + "! Fancy a game of Pig?";
  } else if (said.find("rule") != std::string::npos) {
    answer = "Roll as long as you dare; a 1 loses the turn. F1 at the table tells the keys.";
  } else if (said.find('?') != std::string::npos) {
    answer = "Good question. Only the dice know.";
  } else {
    static const char* const lines[] = {"Nice one.", "I feel lucky today.", "Roll on!"};
    // Goes through the three lines in turn, and the counter moves on only when this branch is
    // taken.
    answer = lines[bot_line_++ % 3];
  }
  out.packets.push_back(chat(convo, kBot, answer));
}

void DemoSession::on_slash(const json& packet, Outgoing& out) {
  const std::string command = fields::get_string(packet, "command");
  if (command == "restart") {
    out = restart(2);
  } else if (command == "score" && game_) {
    // Without a running game /score falls through to the unknown-command answer below.
    announce_score(out);
  } else {
    out.packets.push_back(
        speak("Unknown command: /" + cut_code_points(command, kMaxEchoLength) + ". Try /restart or /score."));
  }
}

void DemoSession::start_game(Outgoing& out) {
  // The counter is added to the seed and then raised, so each game of a session starts from
  // another seed: with a seed of 7 the first game uses 7 and the second 8. The same options thus
  // give the same series of seeds in each new session.
  game_.emplace(options_.seed + static_cast<std::uint32_t>(games_started_++), options_.target);
  out.packets.push_back(json{{"type", "table_create"}, {"host", name_}, {"game", kGame}});
  out.packets.push_back(json{{"type", "play_ambience"},
                             {"intro", "demo/amb_intro.ogg"},
                             {"loop", "demo/amb_loop.ogg"},
                             {"outro", "demo/amb_outro.ogg"}});
  out.packets.push_back(speak(name_ + " sits down with Dice Bot. First to " + std::to_string(options_.target) +
                                  " wins. R rolls, H holds, S tells the score.",
                              "table"));
  out.packets.push_back(chat("local", kBot, "Good luck, " + name_ + "!"));
  table_menu(out);
}

// The events hold the player's move and any turn Dice Bot took after it, and the game has already
// moved past them all. Say the player holds and Dice Bot rolls a 4, then a 1: the hold goes into
// packets, and later gets four steps, for the turn notice, the 4, the bust and "Your turn".
void DemoSession::play(std::vector<PigEvent> events, Outgoing& out) {
  if (!game_) return;
  // The player's own move is answered at once; Dice Bot's turn follows one
  // step per pace, each roll's sound with its own line.
  std::vector<json>* step = &out.packets;
  // Opens a new step and points step at it. The pointer is taken anew after every emplace_back(),
  // because growing the list may move the steps already in it.
  const auto next_step = [&] {
    out.later.emplace_back();
    step = &out.later.back();
    out.pace = options_.bot_pace;
  };
  bool computer_started = false;
  for (const auto& e : events) {
    // Skipped before the check for Dice Bot's moves, so that a win does not open a step of its own
    // with nothing in it.
    if (e.kind == PigEvent::Kind::kWin) continue;  // told below
    const bool human = e.who == Player::kHuman;
    const std::string who = human ? "You" : kBot;
    // The player sits on the left, Dice Bot on the right.
    const double pan = human ? -40 : 40;
    if (!human) {
      if (!computer_started) {
        computer_started = true;
        next_step();
        step->push_back(sound("demo/turn.ogg", pan));
        step->push_back(speak("Dice Bot's turn.", "table"));
      }
      next_step();
    }
    switch (e.kind) {
      case PigEvent::Kind::kRoll:
        // Higher faces sound higher: a 2 is played at 88 + 2 * 4 = 96 and a 6 at 112.
        step->push_back(sound("demo/roll.ogg", pan, 88 + e.face * 4));
        step->push_back(speak(who + (human ? " roll a " : " rolls a ") + std::to_string(e.face) + ". Turn total " +
                                  std::to_string(e.turn_total) + ".",
                              "table"));
        break;
      case PigEvent::Kind::kBust:
        // The pitch of 92 is what the roll formula gives for a face of 1, 88 + 1 * 4.
        step->push_back(sound("demo/roll.ogg", pan, 92));
        step->push_back(sound("demo/bust.ogg", pan));
        step->push_back(
            speak(who + (human ? " roll a 1 and lose the turn total." : " rolls a 1 and loses the turn total."),
                  "table"));
        break;
      case PigEvent::Kind::kBank:
        step->push_back(sound("demo/bank.ogg", pan));
        step->push_back(speak(who + (human ? " hold and have " : " holds and has ") + points(e.score) + ".", "table"));
        break;
      case PigEvent::Kind::kWin:
        break;
    }
  }
  // What follows Dice Bot's last move gets a step of its own. If Dice Bot did not move, step still
  // points at out.packets, so a win by the player is told at once.
  if (computer_started) next_step();
  if (game_->over()) {
    const int you = game_->score(Player::kHuman);
    const int bot = game_->score(Player::kComputer);
    const bool won = game_->winner() == Player::kHuman;
    step->push_back(sound(won ? "demo/win.ogg" : "demo/lose.ogg"));
    step->push_back(speak(won ? "You win, " + std::to_string(you) + " to " + std::to_string(bot) + "!"
                              : "Dice Bot wins, " + std::to_string(bot) + " to " + std::to_string(you) + ".",
                          "table"));
    step->push_back(chat("local", kBot, won ? "Well played!" : "Better luck next time."));
    step->push_back(json{{"type", "stop_ambience"}});
    // The scores and the winner were copied above because they are gone after this line. The menu
    // has to follow clear_ui, which would otherwise wipe it from the screen.
    game_.reset();
    // Clearing the screen also stops the music: the lobby's comes back.
    step->push_back(json{{"type", "clear_ui"}});
    step->push_back(lobby_music());
    main_menu(*step, "play");
    return;
  }
  // Told only when the turn has come back from Dice Bot; after a plain roll the player is still on
  // turn and has already heard the turn total.
  if (computer_started) {
    step->push_back(speak("Your turn. You have " + points(game_->score(Player::kHuman)) + ", Dice Bot has " +
                              points(game_->score(Player::kComputer)) + ".",
                          "table"));
  }
}

void DemoSession::announce_score(Outgoing& out) {
  if (!game_) return;
  out.packets.push_back(speak("You have " + points(game_->score(Player::kHuman)) + ", Dice Bot has " +
                                  points(game_->score(Player::kComputer)) + ". Turn total " +
                                  std::to_string(game_->turn_total()) + ". Target " +
                                  std::to_string(game_->target()) + ".",
                              "table"));
}

// Ends the game without a winner; its scores are dropped. The main menu comes back with Play
// selected, ready for a new game.
void DemoSession::leave_table(Outgoing& out) {
  if (!game_) return;
  game_.reset();
  out.packets.push_back(json{{"type", "stop_ambience"}});
  out.packets.push_back(speak("You leave the table.", "table"));
  main_menu(out.packets, "play");
}

// The negated test is deliberate in effect: every comparison with NaN is false, so NaN becomes 1
// along with 0.2 and negative values. Positive infinity passes it and is brought down to
// kMaxRestartSeconds by the next test. Unlike stop(), this tells the client to reconnect.
Outgoing DemoSession::restart(double seconds) {
  // Infinity and NaN have no JSON form: the packet must stay a number.
  if (!(seconds >= 1)) seconds = 1;
  if (seconds > kMaxRestartSeconds) seconds = kMaxRestartSeconds;
  Outgoing out;
  out.packets.push_back(json{{"type", "disconnect"},
                             {"reconnect", true},
                             {"retry_after", seconds},
                             {"message", "The demo server restarts."}});
  out.close = true;
  return out;
}

Outgoing DemoSession::say(const std::string& text) {
  Outgoing out;
  // The text comes from the caller rather than from parsed JSON, so it may hold broken UTF-8, on
  // which json's dump() throws by default; valid_utf8() is applied first. Before login the result
  // is empty.
  if (authorized_) out.packets.push_back(speak(valid_utf8(text), "activity"));
  return out;
}

Outgoing DemoSession::stop() {
  Outgoing out;
  if (authorized_) {
    out.packets.push_back(json{{"type", "disconnect"},
                               {"show_message", true},
                               {"message", "The demo server has stopped."},
                               {"return_to_login", true}});
  }
  // Set for every connection: a client that has not logged in is closed without a message.
  out.close = true;
  return out;
}

}  // namespace tarvoss::demo
