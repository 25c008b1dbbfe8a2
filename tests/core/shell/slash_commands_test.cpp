/*
 * Tests of what a typed chat line does. parse_chat_line sorts the text into table chat, global
 * chat or a command, and process_command checks the arguments and acts through a
 * SlashCommandClient: it sends a packet, speaks a message or stores an option. A recording client
 * takes the place of a real one, so a test can compare exactly what was done. Language lookups and
 * chat packets are tested directly.
 */
#include "core/shell/slash_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvoss::shell {
namespace {

// Keeps each call in memory, in order, instead of acting on it. Packets and option values are
// stored as dumped JSON, so comparisons cover key order and tell the text "1" from the number 1.
class RecordingClient : public SlashCommandClient {
 public:
  void send_packet(const json& packet) override { sent.push_back(packet.dump()); }
  void speak(const std::string& text) override { spoken.push_back(text); }
  void modify_option_value(const std::string& key_path, const json& value) override {
    // Throwing before the push means a failed store leaves no trace in stored.
    if (fail_on_store) throw std::runtime_error("disk full");
    stored.push_back(key_path + "=" + value.dump());
  }
  const json& client_options() const override { return options; }
  const json& lang_codes() const override { return languages; }

  json options = {{"social", {{"chat_input_language", "English"}}}};
  json languages = {{"en", "English"}, {"fr", "French"}, {"pt-br", "Portuguese (Brazil)"}};
  bool fail_on_store = false;
  std::vector<std::string> sent, spoken, stored;
};

// Runs a typed line the way the chat box does.
void type_line(RecordingClient& client, const std::string& line) {
  const ChatLine parsed = parse_chat_line(line);
  // This assertion ends the helper only; the calling test goes on after a failure.
  ASSERT_EQ(parsed.kind, ChatLine::Kind::command) << line;
  process_command(client, parsed.command, parsed.args);
}

const std::string kInvalidState =
    "Invalid state value.\nPositive values: 1, t, y, on, yes, true, enable, enabled.\n"
    "Negative values: 0, f, n, no, off, false, disable, disabled.";

TEST(SlashCommands, TypedLinesGiveTheirPacketsSpeechAndOptions) {
  struct Case {
    std::string line;
    // The empty defaults are expectations as well: a case that lists a packet alone also demands
    // that nothing is spoken or stored.
    std::vector<std::string> sent = {}, spoken = {}, stored = {};
  };
  // An unknown command goes to the server as typed, so "/ADMINS" is passed on while "adminslist"
  // is an alias handled here. Errors about the number of arguments use the main name: "/bcast" is
  // reported as broadcast. The last argument takes the rest of the line, which keeps both spaces
  // in "server  restart soon".
  const std::vector<Case> cases = {
      {"/ADMINS", {R"({"type":"slash_command","command":"ADMINS","args":""})"}},
      {"/dance with me", {R"({"type":"slash_command","command":"dance","args":"with me"})"}},
      {"/", {R"({"type":"slash_command","command":"","args":""})"}},
      {"/adminslist", {R"({"type":"admins_cmd"})"}},
      {"/admins now", {}, {"admins takes at most 0 arguments."}},
      {"/bcast", {}, {"broadcast requires at least 1 arguments."}},
      {"/announce server  restart soon", {R"({"type":"broadcast_cmd","message":"server  restart soon"})"}},
      {"/setpw two words", {R"({"type":"set_table_pw_cmd","password":"two words"})"}},
      {"/setvis", {R"({"type":"set_table_visibility_cmd","state":null})"}},
      {"/setvisible ON", {R"({"type":"set_table_visibility_cmd","state":true})"}},
      {"/setvis disabled", {R"({"type":"set_table_visibility_cmd","state":false})"}},
      {"/setvis maybe", {}, {kInvalidState}},
      {"/setvis a b", {}, {kInvalidState}},  // one argument: the whole text
      {"/checkvis", {R"({"type":"check_table_visibility_cmd"})"}},
      {"/removepw", {R"({"type":"remove_table_pw_cmd"})"}},
      {"/checkpw", {R"({"type":"check_table_pw_cmd"})"}},
      {"/langsub", {}, {"langsub requires at least 1 arguments."}},
      {"/langsub fr", {}, {"The state parameter is required."}},
      {"/langsub fr yes", {}, {"Enabled incoming chats in French."},
       {"social/language_subscriptions/French=true"}},
      {"/langsub FRENCH off", {}, {"Disabled incoming chats in French."},
       {"social/language_subscriptions/French=false"}},
      {"/langsub fr sometimes", {}, {kInvalidState}},
      {"/langsub Klingon yes", {}, {"klingon is not a valid language name or ISO code."}},
      {"/inlang", {}, {"Input language is currently English (en)."}},
      {"/ilang FR", {}, {"Input language set to French (fr)."},
       {"social/chat_input_language=\"French\""}},
      {"/input_lang pt-BR", {}, {"Input language set to Portuguese (Brazil) (pt-br)."},
       {"social/chat_input_language=\"Portuguese (Brazil)\""}},
      {"/inlang xx", {}, {"xx is not a valid language name or ISO code."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new client per case keeps the records from running together.
    RecordingClient client;
    type_line(client, c.line);
    EXPECT_EQ(client.sent, c.sent);
    EXPECT_EQ(client.spoken, c.spoken);
    EXPECT_EQ(client.stored, c.stored);
  }
}

TEST(SlashCommands, InputLanguageBeforeTheLanguageTableAndFailures) {
  RecordingClient client;
  // With both tables empty the name falls back to English, but no code can be found, which leaves
  // the brackets empty.
  client.languages = json::object();
  client.options = json::object();
  type_line(client, "/inlang");
  EXPECT_EQ(client.spoken, std::vector<std::string>{"Input language is currently English ()."});

  RecordingClient failing;
  failing.fail_on_store = true;
  type_line(failing, "/inlang fr");
  // The exception does not reach the caller: the command as typed is named first, then the
  // exception's own text is spoken.
  EXPECT_EQ(failing.spoken,
            (std::vector<std::string>{"Error processing slash command inlang.", "disk full"}));

  RecordingClient odd;  // damaged tables do not throw
  odd.languages = json::array({"en"});
  odd.options = {{"social", 5}};
  EXPECT_EQ(get_language_name(odd), "English");
  EXPECT_EQ(get_language_code(odd), "");
  EXPECT_EQ(get_language_name(odd, "en"), "");
}

TEST(SlashCommands, LanguageLookups) {
  RecordingClient client;
  client.options["social"]["chat_input_language"] = "French";
  EXPECT_EQ(get_language_name(client), "French");
  EXPECT_EQ(get_language_code(client), "fr");
  // get_language_name ignores case for both codes and names, unlike get_language_code further
  // down.
  EXPECT_EQ(get_language_name(client, "EN"), "English");
  EXPECT_EQ(get_language_name(client, "english"), "English");
  EXPECT_EQ(get_language_code(client, "english"), "");  // exact names only
  EXPECT_TRUE(client.spoken.empty());
  // Names used as their own codes (a plain list of languages from the server).
  client.languages = {{"English", "English"}, {"Deutsch", "Deutsch"}};
  EXPECT_EQ(get_language_name(client, "deutsch"), "Deutsch");
  EXPECT_EQ(get_language_code(client, "Deutsch"), "Deutsch");
}

TEST(SlashCommands, ChatLines) {
  struct Case { const char* text; ChatLine::Kind kind; const char* message; const char* command;
                const char* args; };
  using K = ChatLine::Kind;
  // Everything up to the first space after the dot is dropped, so ".x hello" sends "hello". A
  // command is split at one space: in "/langsub  fr" the second space stays in args, while blanks
  // at the end of the line are removed.
  const std::vector<Case> cases = {
      {"   ", K::empty, "", "", ""},
      {"", K::empty, "", "", ""},
      {"  hello there ", K::table_chat, "hello there", "", ""},
      {". hello there", K::global_chat, "hello there", "", ""},
      {".x hello", K::global_chat, "hello", "", ""},
      {".", K::global_chat, "", "", ""},
      {"/langsub", K::command, "", "langsub", ""},
      {"/langsub  fr", K::command, "", "langsub", " fr"},
      {"/setpw a b\t", K::command, "", "setpw", "a b"},
  };
  for (const auto& c : cases) {
    const ChatLine line = parse_chat_line(c.text);
    EXPECT_EQ(line.kind, c.kind) << c.text;
    EXPECT_EQ(line.message, c.message) << c.text;
    EXPECT_EQ(line.command, c.command) << c.text;
    EXPECT_EQ(line.args, c.args) << c.text;
  }
  EXPECT_EQ(chat_packet("local", "hi", "English")->dump(),
            R"({"type":"chat","convo":"local","message":"hi","language":"English"})");
  // No packet is made without a message or without a language.
  EXPECT_EQ(chat_packet("global", "", "English"), std::nullopt);
  EXPECT_EQ(chat_packet("global", "hi", ""), std::nullopt);
}

}  // namespace
}  // namespace tarvoss::shell
