// Packet checks against packet_schema.json: loading, the authorize rule, the
// shipped schema against the protocol's packets, and refusals on a live
// connection.
#include <fstream>

#include "core/net/packet_validator.h"
#include "net_test_support.h"
#include "support/error_capture.h"
#include "support/temp_dir.h"

namespace tarvoss::test {
namespace {

// TARVOSS_PACKET_SCHEMA is not defined in this file, so it must come from the build or an included
// header and name a real file. The tests below read it, copy it into a temporary tree and load it
// as the program would.
const std::filesystem::path kShippedSchema = TARVOSS_PACKET_SCHEMA;

// Parses the file afresh on each call, so a test gets its own copy to index. A missing or
// malformed file makes json::parse throw, which fails the calling test instead of handing it an
// empty schema.
json shipped_schema() {
  std::ifstream in(kShippedSchema);
  return json::parse(in);
}

// The function-local static loads and compiles the schema once, on first use, and later callers
// share it. That works because the validator is const and takes each packet as an argument. The
// shared_ptr lets a connection manager hold the same instance through make().
std::shared_ptr<const net::SchemaPacketValidator> shipped_validator() {
  static auto validator = std::make_shared<const net::SchemaPacketValidator>(kShippedSchema);
  return validator;
}

// Each row writes one candidate file, builds a validator on it and checks both the on/off state
// and the reason given. Validation needs both directions present and usable: one side missing, an
// empty server schema or an unsupported keyword turns the whole validator off, not just the side
// concerned.
TEST(PacketValidatorTest, LoadingSwitchesValidationOnOnlyForTwoUsableSchemas) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no file at all
    bool available;
    const char* diagnostic;  // expected in the error output, or empty
  };
  const std::string good = R"({"client_to_server": {"type": "object"}, "server_to_client": {"type": "object"}})";
  const Case cases[] = {
      {"no file", std::nullopt, false, ""},
      {"both schemas", good, true, ""},
      {"not JSON", "{nope", false, "cannot read"},
      {"not an object", "[1, 2]", false, "is not a JSON object"},
      {"client side only", R"({"client_to_server": {"type": "object"}})", false, "needs both"},
      {"empty server schema", R"({"client_to_server": {"type": "object"}, "server_to_client": {}})", false,
       "needs both"},
      {"a keyword that cannot be applied",
       R"({"client_to_server": {"type": "object"}, "server_to_client": {"$dynamicRef": "#meta"}})", false,
       "$dynamicRef is not supported"},
      {"unknown keywords and unevaluatedProperties",
       R"({"client_to_server": {"x-note": 1}, "server_to_client": {"unevaluatedProperties": false}})", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::path path = dir / "packet_schema.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // validator opens the path. In the row without text no file is created, and the path names
    // nothing.
    if (c.file) std::ofstream(path) << *c.file;
    // Must be in place before the validator is built, since the diagnostic is written while the
    // constructor loads the file.
    ErrorCapture log;
    net::SchemaPacketValidator validator(path);
    EXPECT_EQ(validator.available(), c.available);
    // Searching for an empty diagnostic succeeds on any text, so this line only constrains rows
    // that name one. The output is printed on failure to show what was said instead.
    EXPECT_NE(log.text().find(c.diagnostic), std::string::npos) << log.text();
    if (!c.available) {
      // Off: everything passes, even an authorize without a password.
      EXPECT_EQ(validator.validate_outgoing({{"type", "authorize"}}), std::nullopt);
      // A bare number is not even an object, so its passing shows that the incoming side checks
      // nothing at all while validation is off.
      EXPECT_EQ(validator.validate_incoming(json(5)), std::nullopt);
    }
  }
}

// Builds a small install tree for each row and asks find_packet_schema which file it picks. The
// file beside the program takes precedence. Otherwise the answer is the path in the data folder,
// whether or not a file exists there, so the caller gets a path in either case.
TEST(PacketValidatorTest, SchemaIsFoundBesideTheProgramElseInItsDataFolder) {
  struct Case {
    const char* what;
    bool beside, in_data;
    const char* found;  // relative to the tree
  };
  const Case cases[] = {
      {"installed: only in the data folder", false, true, "share/tarvoss/packet_schema.json"},
      {"build tree: beside the program", true, false, "games/packet_schema.json"},
      {"both: beside the program wins", true, true, "games/packet_schema.json"},
      {"neither: the data folder's, which is missing", false, false, "share/tarvoss/packet_schema.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    // Both folders exist in every row, so only the presence of the schema files can change the
    // answer.
    std::filesystem::create_directories(tree / "games");
    std::filesystem::create_directories(tree / "share/tarvoss");
    // An empty object is enough for the lookup, which the "both" row shows does not pass over a
    // file for being unusable. It has neither direction, so it could not switch validation on.
    if (c.beside) write_file(tree / "games/packet_schema.json", "{}");
    if (c.in_data) std::filesystem::copy_file(kShippedSchema, tree / "share/tarvoss/packet_schema.json");
    // The argument is the program's own folder. The data folder is found relative to it: from
    // games the result is share/tarvoss in the same parent folder.
    const std::filesystem::path found = net::find_packet_schema(tree / "games");
    // Paths compare element by element without touching the disk, so a result spelled
    // games/../share/tarvoss/packet_schema.json would fail here although it names the same file.
    EXPECT_EQ(found, tree / c.found);
    // Availability is checked only when the data folder's path was chosen, because the file beside
    // the program is the bare {} written above. In the "neither" row the path leads to no file,
    // and the validator must simply stay off.
    if (!c.beside) {
      EXPECT_EQ(net::SchemaPacketValidator(found).available(), c.in_data);
    }
  }
}

// An authorize packet needs a non-empty password or a non-empty session_token, and an empty string
// counts as absent. The refusal is compared in full because other tests expect the same words in
// the client's history.
TEST(PacketValidatorTest, AuthorizeNeedsAPasswordOrASessionToken) {
  // Complete except for the credentials, so a refusal in the rows below can only come from what
  // each row adds or leaves out.
  json authorize = {{"type", "authorize"},     {"username", "alice"},        {"major", 11},
                    {"minor", 0},              {"patch", 0},                 {"client_type", "Desktop"},
                    {"platform", "Linux 6 x86_64"}};
  struct Case {
    json extra;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {{{"password", "secret"}}, std::nullopt},
      {{{"session_token", "t"}}, std::nullopt},
      {{{"password", ""}}, "authorize requires password or session_token"},
      {json::object(), "authorize requires password or session_token"},
      {{{"password", ""}, {"session_token", ""}}, "authorize requires password or session_token"},
  };
  for (const Case& c : cases) {
    json packet = authorize;
    // update() merges the row's fields into a copy, so credentials from one row do not leak into
    // the next.
    packet.update(c.extra);
    EXPECT_EQ(shipped_validator()->validate_outgoing(packet), c.refusal) << packet.dump();
  }
  // A schema that accepts anything still gets the rule.
  net::SchemaPacketValidator lenient(json{{"client_to_server", true}, {"server_to_client", true}});
  // Both directions are the schema true here, which refuses nothing, so this message must come
  // from the validator's own code. Editing the schema file cannot remove the rule.
  EXPECT_EQ(lenient.validate_outgoing({{"type", "authorize"}}), "authorize requires password or session_token");
}

// Every packet shape of the protocol, in both directions.
const json kClientPackets = json::parse(R"([
  {"type": "authorize", "username": "a", "major": 11, "minor": 0, "patch": 0, "client_type": "Desktop",
   "platform": "Linux 6.1 x86_64", "password": "p"},
  {"type": "refresh_session", "refresh_token": "r", "username": "a", "client_type": "Desktop", "platform": "Linux"},
  {"type": "menu", "selection": 1},
  {"type": "menu", "selection": 3, "menu_id": "main", "selection_id": "row"},
  {"type": "menu", "menu_id": null, "selection": 2},
  {"type": "keybind", "key": "f1", "control": false, "alt": true, "shift": false, "menu_id": null,
   "menu_index": null, "menu_item_id": null},
  {"type": "keybind", "key": "a", "control": true, "alt": false, "shift": true, "menu_id": "m",
   "menu_index": 4, "menu_item_id": "x"},
  {"type": "escape", "menu_id": null},
  {"type": "editbox", "text": ""},
  {"type": "editbox", "text": "hello", "input_id": "name"},
  {"type": "document_editor", "dialog_id": "d", "action": "save", "content": "text"},
  {"type": "document_editor", "dialog_id": "", "action": "cancel", "content": ""},
  {"type": "chat", "convo": "local", "message": "hi", "language": "English"},
  {"type": "client_options", "options": {"audio": {"music_volume": 20}, "social": {}}},
  {"type": "ping"}, {"type": "list_online"}, {"type": "list_online_with_games"},
  {"type": "playlist_duration_response", "request_id": 7, "playlist_id": "music_playlist",
   "duration_type": "total", "duration": 0},
  {"type": "playlist_duration_response", "request_id": "r1", "playlist_id": "p", "duration_type": "odd",
   "duration": 1500},
  {"type": "slash_command", "command": "who", "args": ""},
  {"type": "admins_cmd"}, {"type": "broadcast_cmd", "message": "all of it"},
  {"type": "set_table_visibility_cmd", "state": null}, {"type": "set_table_visibility_cmd", "state": true},
  {"type": "check_table_visibility_cmd"}, {"type": "set_table_pw_cmd", "password": "pw"},
  {"type": "remove_table_pw_cmd"}, {"type": "check_table_pw_cmd"}
])");

// The incoming side is looser than the outgoing one: an unknown type, extra fields and menu rows
// such as 5, null or ["odd"] are all expected to pass. Like the client list, this is parsed during
// static initialization, so a typo in the JSON throws before the first test starts and ends the
// whole test program.
const json kServerPackets = json::parse(R"([
  {"type": "authorize_success", "username": "a", "version": "1.2", "session_token": "s",
   "session_expires_at": 1.7e9, "refresh_token": "r", "refresh_expires_at": 1700000000},
  {"type": "refresh_session_success"}, {"type": "refresh_session_failure", "message": "gone"},
  {"type": "speak", "text": "hi", "buffer": "table", "muted": true},
  {"type": "menu", "menu_id": "m", "items": ["a", {"text": "b", "id": "b", "sound": "x.ogg"}, 5, null, ["odd"]],
   "position": 0, "selection_id": "b", "multiletter_enabled": false, "escape_behavior": "escape_event",
   "grid_enabled": true, "grid_width": 3, "play_selection_sound": true},
  {"type": "request_input", "prompt": "Name", "input_id": "n", "default_value": "", "multiline": true,
   "read_only": false, "content_format": "markdown"},
  {"type": "document_editor", "dialog_id": "d", "prompt": "Edit", "content": "", "content_label": "Rules",
   "source_content": "old", "source_label": "Original"},
  {"type": "server_status", "message": "Down", "resume_at": "soon"},
  {"type": "disconnect", "reconnect": true, "retry_after": 2.5, "show_message": false, "return_to_login": false,
   "status_mode": "maintenance", "message": "bye"},
  {"type": "disconnect", "status_mode": false}, {"type": "disconnect", "status_mode": null},
  {"type": "play_sound", "name": "a.ogg", "sound": "b.ogg", "volume": 50, "pan": -100, "pitch": 120.5},
  {"type": "play_music", "music": "m.ogg", "looping": false},
  {"type": "play_ambience", "intro": "i.ogg", "loop": "l.ogg", "outro": "o.ogg"},
  {"type": "stop_ambience"}, {"type": "clear_ui"}, {"type": "pong"}, {"type": "open_client_options"},
  {"type": "add_playlist", "playlist_id": "p", "tracks": ["a.ogg"], "audio_type": "sound", "shuffle_tracks": true,
   "repeats": 0, "auto_start": false, "auto_remove": false},
  {"type": "start_playlist", "playlist_id": "p"}, {"type": "remove_playlist"},
  {"type": "get_playlist_duration", "playlist_id": "p", "duration_type": "elapsed", "request_id": "q"},
  {"type": "get_playlist_duration", "request_id": 3},
  {"type": "game_list", "games": [{"id": 1, "name": "Uno", "type": "cards", "players": 2, "max_players": 4}]},
  {"type": "table_create", "host": "bob", "game": "Uno"},
  {"type": "chat", "convo": "global", "sender": "bob", "message": "hi", "language": "English"},
  {"type": "update_options_lists", "games": [{"name": "Uno", "extra": 1}], "languages": {"en": "English"}},
  {"type": "update_options_lists", "languages": ["English", "Deutsch"]},
  {"type": "open_server_options", "options": {"a": 1}},
  {"type": "some_future_type", "anything": [1, 2]},
  {"type": "speak", "text": "extra fields are ignored", "shout": true}
])");

// Sends each sample packet through the side of the schema it belongs to. When a packet gains a
// field or a new type is added, the sample lists must grow with it, since nothing here derives
// them from the protocol code.
TEST(PacketValidatorTest, ShippedSchemaAcceptsEveryProtocolPacket) {
  // A validator that is off accepts everything, so without this stop the two loops would pass
  // without having tested the schema.
  ASSERT_TRUE(shipped_validator()->available());
  for (const json& packet : kClientPackets) {
    EXPECT_EQ(shipped_validator()->validate_outgoing(packet), std::nullopt) << packet.dump();
  }
  for (const json& packet : kServerPackets) {
    EXPECT_EQ(shipped_validator()->validate_incoming(packet), std::nullopt) << packet.dump();
  }
}

// The fields of every server packet type the shipped schema describes, read
// from the schema itself: type -> the property names of its definition.
std::vector<std::pair<std::string, std::vector<std::string>>> described_server_fields() {
  // Copied, not referenced, because shipped_schema() returns a temporary. Being const, it cannot
  // gain entries through operator[], so the lookups below depend on the keys they name being
  // there.
  const json schema = shipped_schema()["server_to_client"];
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  // Relies on the layout of the shipped schema: each allOf entry tests the type with a const in
  // its "if" and points to a definition with a $ref in its "then". An entry written in another
  // form would break this reader even if it were valid JSON Schema.
  for (const json& rule : schema["allOf"]) {
    const std::string type = rule["if"]["properties"]["type"]["const"];
    const std::string ref = rule["then"]["$ref"];
    // Takes the text after the last slash, so a reference such as "#/$defs/menu" gives "menu",
    // which is then looked up among the definitions.
    const json& definition = schema["$defs"][ref.substr(ref.rfind('/') + 1)];
    // A definition without properties falls back to an empty object and yields a type with no
    // fields, where a plain lookup would fail.
    out.emplace_back(type, keys_of(definition.value("properties", json::object())));
  }
  return out;
}

// Keeps the schema from being stricter than the code that reads the packets. The first part takes
// its field names from the schema itself, so a field added there is covered without editing this
// test.
TEST(PacketValidatorTest, ShippedSchemaTakesWhatTheHandlersTake) {
  // The handlers read null as absent, so null passes in every field.
  const auto described = described_server_fields();
  // Guards against an empty or shortened list, with which the loops below would pass while
  // checking little or nothing.
  ASSERT_GE(described.size(), 20u);
  for (const auto& [type, names] : described) {
    for (const std::string& name : names) {
      // Each packet holds the type and one null field, nothing more. The check therefore also
      // fails if another field of that type becomes required.
      json packet = {{"type", type}, {name, nullptr}};
      EXPECT_EQ(shipped_validator()->validate_incoming(packet), std::nullopt) << packet.dump();
    }
  }
  // Kinds the handlers give a meaning beyond the field tables.
  const json taken = json::parse(R"([
    {"type": "disconnect", "status_mode": 1}, {"type": "disconnect", "status_mode": {"reason": "update"}},
    {"type": "disconnect", "status_mode": ["x"]}, {"type": "disconnect", "status_mode": 0.5},
    {"type": "server_status", "message": "Down", "resume_at": 1700000000},
    {"type": "menu", "items": [{"text": "Seven", "id": 7}, null, {"text": null, "id": null, "sound": null}]},
    {"type": "get_playlist_duration", "request_id": null},
    {"type": "update_options_lists", "games": [{"name": null}], "languages": null}
  ])");
  for (const json& packet : taken) {
    EXPECT_EQ(shipped_validator()->validate_incoming(packet), std::nullopt) << packet.dump();
  }
}

// Pins the exact wording and the JSON pointer of each refusal. The pointer names the offending
// value, with array positions counted from 0, so /items/1/text is the text of the second row. A
// missing property is reported at the object that lacks it, which for a top-level field is the
// empty pointer.
TEST(PacketValidatorTest, ShippedSchemaRefusesWrongShapesWithThePlace) {
  struct Case {
    bool outgoing;
    json packet;
    std::string message;
  };
  // A braced list becomes a JSON object only if each element is a pair that starts with a string.
  // So {"a.ogg", 2} is an array, and its second element is refused at /tracks/1, while {{"a", 1}}
  // is an object. Keep this in mind when adding rows, or the packet tested may not be the one
  // intended.
  const Case cases[] = {
      {false, json::array({1}), "expected object, found array (at \"\")"},
      {false, json::object(), "missing required property \"type\" (at \"\")"},
      {false, {{"type", 5}}, "expected string, found integer (at \"/type\")"},
      {false, {{"type", "speak"}, {"text", {{"a", 1}}}}, "expected string or null, found object (at \"/text\")"},
      {false, {{"type", "menu"}, {"items", {"a", {{"text", 3}}}}}, "expected string or null, found integer (at \"/items/1/text\")"},
      {false, {{"type", "menu"}, {"position", 1.5}}, "expected integer or null, found number (at \"/position\")"},
      {false, {{"type", "disconnect"}, {"retry_after", "soon"}},
       "expected number or null, found string (at \"/retry_after\")"},
      {false, {{"type", "menu"}, {"items", {{{"id", true}}}}},
       "expected number or string or null, found boolean (at \"/items/0/id\")"},
      {false, {{"type", "add_playlist"}, {"tracks", {"a.ogg", 2}}}, "expected string, found integer (at \"/tracks/1\")"},
      {false, {{"type", "update_options_lists"}, {"languages", "en"}},
       "expected object or array or null, found string (at \"/languages\")"},
      {true, {{"type", "no_such_packet"}}, "\"no_such_packet\" is not one of the allowed values (at \"/type\")"},
      {true, {{"type", "menu"}}, "missing required property \"selection\" (at \"\")"},
      {true, {{"type", "menu"}, {"selection", 0}}, "must be at least 1 (at \"/selection\")"},
      {true, {{"type", "chat"}, {"convo", "local"}, {"message", ""}, {"language", "English"}},
       "must be at least 1 characters long (at \"/message\")"},
      {true, {{"type", "keybind"}, {"key", "a"}, {"control", false}, {"alt", false}, {"shift", false},
              {"menu_id", nullptr}, {"menu_index", nullptr}},
       "missing required property \"menu_item_id\" (at \"\")"},
      {true, {{"type", "document_editor"}, {"dialog_id", "d"}, {"action", "publish"}, {"content", ""}},
       "\"publish\" is not one of the allowed values (at \"/action\")"},
  };
  for (const Case& c : cases) {
    auto refusal = c.outgoing ? shipped_validator()->validate_outgoing(c.packet)
                              : shipped_validator()->validate_incoming(c.packet);
    EXPECT_EQ(refusal.value_or("(accepted)"), c.message) << c.packet.dump();
  }
}

// Checks the shipped file in two steps, first the schema compiler alone and then the full loading
// path, so a failure shows which of the two is at fault.
TEST(PacketValidatorTest, SchemaFileIsValidJsonSchemaWithBothDirections) {
  json schema = shipped_schema();
  EXPECT_TRUE(schema.contains("client_to_server"));
  EXPECT_TRUE(schema.contains("server_to_client"));
  // Compiling each side by itself lets the exception name the keyword or reference at fault. The
  // validator does not throw for such a schema; it only reports itself unavailable.
  EXPECT_NO_THROW(net::JsonSchema::compile(schema["client_to_server"]));
  EXPECT_NO_THROW(net::JsonSchema::compile(schema["server_to_client"]));
  // Loaded the way the program loads it, with nothing on the diagnostic output.
  ErrorCapture log;
  net::SchemaPacketValidator validator(kShippedSchema);
  EXPECT_TRUE(validator.available());
  // On success both channels stay silent: problem() holds no reason and nothing is written to the
  // error output. The table of loading cases does not check the second point, so it is checked
  // here.
  EXPECT_EQ(validator.problem(), "");
  EXPECT_EQ(log.text(), "");
}

// Uses a small schema of its own to show how "then" and unevaluatedProperties interact. A property
// counts as evaluated only if a subschema that applied to this packet describes it, and the rest
// are refused.
TEST(PacketValidatorTest, KeywordsOfTheDraftThatChangeNothingHereKeepValidationOn) {
  // Unknown keywords and annotations are ignored, as draft 2020-12 says;
  // the keywords it defines are applied.
  const json server = json::parse(R"({
    "type": "object", "required": ["type"], "x-generated-by": "tool", "dependencies": {"a": ["b"]},
    "$anchor": "packet", "properties": {"type": {"type": "string"}},
    "if": {"properties": {"type": {"const": "speak"}}},
    "then": {"properties": {"text": {"type": "string"}}}, "unevaluatedProperties": false})");
  // The client side is a reference to a local definition that is true, which shows that "#/..."
  // references load. The checks that follow concern the server side.
  net::SchemaPacketValidator validator(json{{"client_to_server", {{"$ref", "#/$defs/any"}, {"$defs", {{"any", true}}}}},
                                            {"server_to_client", server}});
  ASSERT_TRUE(validator.available()) << validator.problem();
  // The type is "speak", so "if" matches and "then" applies. That evaluates text, and no property
  // is left over for unevaluatedProperties to refuse.
  EXPECT_EQ(validator.validate_incoming({{"type", "speak"}, {"text", "hi"}}), std::nullopt);
  // Neither "properties" nor "then" mentions shout, so it stays unevaluated and is refused at its
  // own place.
  EXPECT_EQ(validator.validate_incoming({{"type", "speak"}, {"text", "hi"}, {"shout", true}}).value_or(""),
            "property \"shout\" is not allowed (at \"/shout\")");
  EXPECT_EQ(validator.validate_incoming({{"type", "menu"}}), std::nullopt);
  // The same text field that passed for "speak" is refused here. For "menu" the "if" fails, "then"
  // is skipped, and text is left unevaluated.
  EXPECT_EQ(validator.validate_incoming({{"type", "menu"}, {"text", "hi"}}).value_or(""),
            "property \"text\" is not allowed (at \"/text\")");
  // What the validator cannot apply still switches validation off, with the reason.
  net::SchemaPacketValidator remote(json{{"client_to_server", true},
                                         {"server_to_client", {{"$ref", "https://example.org/packets.json"}}}});
  EXPECT_FALSE(remote.available());
  // The reason is available from problem() as well as in the log, so a caller can show why
  // validation is off. Only the telling part of the message is matched, not its full wording.
  EXPECT_NE(remote.problem().find("only local references"), std::string::npos) << remote.problem();
}

// Sends one bad packet in each direction over a live session. Both are dropped and recorded, and
// the connection stays usable afterwards.
TEST_F(NetTest, InvalidServerPacketNeverReachesItsHandlerAndTheRunGoesOn) {
  WsTestPeer peer;
  make({}, shipped_validator());
  ASSERT_TRUE(authorize(peer));
  // The bad menu goes first on purpose. Packets on one connection arrive in order, so once the
  // speak handler has run the menu has been dealt with, and a count of 0 for its handler is final.
  peer.send({{"type", "menu"}, {"items", "not a list"}});
  peer.send({{"type", "speak"}, {"text", "still here"}});
  ASSERT_TRUE(ui_until([&] { return client.count("on_server_speak") == 1; }));
  EXPECT_EQ(client.count("on_server_menu"), 0);
  EXPECT_TRUE(manager->connected());
  // A blocked packet makes send_packet return false, but the connection is kept, as the ping on
  // the next line shows.
  EXPECT_FALSE(manager->send_packet({{"type", "chat"}, {"convo", "table"}, {"message", "x"}, {"language", "en"}}));
  ASSERT_TRUE(manager->send_packet({{"type", "ping"}}));
  ASSERT_TRUE(peer.wait_for_type("ping"));
  // No waiting is needed: the ping was sent later on the same connection and has arrived, so a
  // chat that had slipped through would be here already.
  EXPECT_FALSE(peer.wait_for_type("chat", std::chrono::milliseconds(0)));
  // Runs the work still queued for the UI, so that the history is complete before its lines are
  // counted.
  ui->drain();
  ASSERT_EQ(client.history.size(), 2u);
  EXPECT_EQ(client.history[0].first,
            "Ignored invalid server packet #1: expected array or null, found string (at \"/items\")");
  EXPECT_EQ(client.history[1].first,
            "Blocked invalid outgoing packet #2: \"table\" is not one of the allowed values (at \"/convo\")");
  // One counter serves both directions, which is why the incoming refusal is numbered #1 and the
  // outgoing one #2.
  EXPECT_EQ(manager->validation_errors(), 2);
  // The player hears plain words; the details stay in the history.
  EXPECT_EQ(client.heard, (std::vector<std::string>{"Ignored an invalid menu packet from the server.",
                                                    "Did not send an invalid chat packet."}));
  // These refusals came after the login had succeeded, so they must not be reported as a failed
  // login.
  EXPECT_TRUE(client.login_refusals.empty());
}

// During login an invalid packet cannot simply be skipped, because the session would never start.
// Both rows therefore expect an explanation through login_refusals, with the technical reason in
// the history.
TEST_F(NetTest, ALoginThatCannotGoOnIsReportedAsSuch) {
  struct Case {
    const char* what;
    std::string password;
    // Left null in the row without a password, where the authorize packet is blocked on the
    // client's side and the peer has nothing to answer.
    json reply;  // the server's answer to authorize
    std::string refusal;
    std::string history;
  };
  const Case cases[] = {
      {"a session reply of the wrong kind", "secret", {{"type", "authorize_success"}, {"refresh_expires_at", "x"}},
       "The server's answer to the login was not valid, so the client could not log in. The server may be running "
       "a version this client does not understand.",
       "Ignored invalid server packet #1: expected number or null, found string (at \"/refresh_expires_at\")"},
      {"no password", "", json(),
       "This account has no saved password, so the client cannot log in. In the login dialog, edit the account, "
       "enter its password, and log in again.",
       "Blocked invalid outgoing packet #1: authorize requires password or session_token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder belongs to the fixture and outlives a row. Without a fresh one, the wait below
    // would be satisfied at once by the refusal left from the row before.
    client = RecordingClient();
    WsTestPeerOptions options;
    // Turns off the peer's own session replies, so the row's reply is the only answer to
    // authorize.
    options.answer_session = false;
    WsTestPeer peer(options);
    const json reply = c.reply;
    peer.set_responder([reply](const json& packet) {
      return packet.value("type", "") == "authorize" ? std::vector<json>{reply} : std::vector<json>{};
    });
    // A new manager for each row starts its error count again, so both rows expect #1 although
    // they share one validator.
    make({}, shipped_validator());
    // connect() returns true even with an empty password. The packet is checked later, when the
    // run tries to send it, and the refusal arrives through the client callbacks.
    ASSERT_TRUE(manager->connect(peer.url(), "alice", c.password));
    ASSERT_TRUE(ui_until([&] { return !client.login_refusals.empty() && !client.history.empty(); }));
    EXPECT_EQ(client.login_refusals, std::vector<std::string>{c.refusal});
    ASSERT_FALSE(client.history.empty());
    EXPECT_EQ(client.history[0].first, c.history);
    // The box says it; the line is not spoken over it.
    EXPECT_TRUE(client.heard.empty());
    EXPECT_TRUE(client.authorized.empty());
    // The manager is a fixture member, but the peer is local to this iteration. Resetting the
    // manager here ends its use of the peer before the peer is destroyed.
    manager.reset();
  }
}

TEST(PacketValidatorTest, HostileServerPacketsWithWrongKindsAreRefused) {
  // The hostile packets of the routing tests. Wrong kinds are refused; a
  // menu row of any other kind, huge text and text that is not UTF-8 are the
  // handlers' business, and pass.
  const std::vector<json> packets = hostile_packet_values();
  // Matched to hostile_packet_values() by position, so a packet inserted there needs its entry at
  // the same index here. The packets at 10, 13, 15 and 16 pass; the other fourteen are refused.
  const bool refused[] = {true, true, true, true, true, true, true, true, true,
                          true, false, true, true, false, true, false, false, true};
  // Has to stop the test, not merely record a failure, because the loop would otherwise read past
  // the end of the table when there are more packets than entries.
  ASSERT_EQ(packets.size(), std::size(refused));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The failure text is built with the replacing error handler because a plain dump() throws on
    // text that is not UTF-8. It is cut to 80 bytes because some of these packets are huge.
    EXPECT_EQ(shipped_validator()->validate_incoming(packets[i]).has_value(), refused[i])
        << i << ": " << packets[i].dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 80);
  }
  // Unknown extra fields on every known type pass: the client ignores them.
  EXPECT_EQ(shipped_validator()->validate_incoming({{"type", "menu"}, {"junk", nested(50)}}), std::nullopt);
}

}  // namespace
}  // namespace tarvoss::test
