// A line typed in the chat box: the split into chat or command, then the
// slash-command processor. Input: the server's language table as JSON on the
// first line (anything else leaves it empty), the typed line after it.
#include <algorithm>

#include "core/config/option_paths.h"
#include "core/shell/slash_commands.h"
#include "fuzz_support.h"

namespace {

using tarvoss::json;
namespace shell = tarvoss::shell;

// Stands in for the real client while a command runs: packets collect in sent and option changes
// in options, for the checks that follow. The checks inside the overrides abort at the very call
// that broke a rule.
class RecordingClient : public shell::SlashCommandClient {
 public:
  void send_packet(const json& packet) override {
    // The order of the tests matters: operator[] on a const object needs the key to exist, so
    // contains has to come first.
    FUZZ_CHECK(packet.is_object() && packet.contains("type") && packet["type"].is_string(), packet.dump());
    sent.push_back(packet);
  }
  void speak(const std::string& text) override { FUZZ_CHECK(!text.empty(), "nothing to say"); }
  void modify_option_value(const std::string& key_path, const json& value) override {
    // rfind with position 0 matches only at the start, so "social/x" passes and "a/social/x"
    // fails.
    FUZZ_CHECK(key_path.rfind("social/", 0) == 0, "commands only touch social options: " + key_path);
    tarvoss::config::set_item_in_dict(options, key_path, value, true);
  }
  const json& client_options() const override { return options; }
  const json& lang_codes() const override { return languages; }

  json options = json::object();
  json languages = json::object();
  std::vector<json> sent;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvoss::fuzz::Input in(data, size);
  RecordingClient client;
  json languages;
  // Parsed into a separate variable because parse_json overwrites its target even when it fails;
  // the client then keeps its empty map. Valid JSON of another type, such as 5, is passed on as it
  // is.
  if (tarvoss::fuzz::parse_json(in.line(), languages)) client.languages = languages;
  const std::string text = in.rest();

  const shell::ChatLine line = shell::parse_chat_line(text);
  // Space and the codes 9 to 13 (tab to carriage return), independent of locale. Bytes above 0x7F
  // never match, whether char is signed or not.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string trimmed = text;
  while (!trimmed.empty() && blank(trimmed.back())) trimmed.pop_back();
  trimmed.erase(0, std::find_if_not(trimmed.begin(), trimmed.end(), blank) - trimmed.begin());

  // The split loses nothing but the surrounding white space.
  switch (line.kind) {
    case shell::ChatLine::Kind::empty:
      FUZZ_CHECK(trimmed.empty(), "only white space is empty");
      return 0;
    case shell::ChatLine::Kind::table_chat:
      FUZZ_CHECK(line.message == trimmed && trimmed[0] != '/' && trimmed[0] != '.', "table chat");
      break;
    case shell::ChatLine::Kind::global_chat: {
      const std::size_t space = trimmed.find(' ');
      FUZZ_CHECK(trimmed[0] == '.', "global chat starts with a dot");
      // The first word goes with the dot: ". hi all" gives "hi all", ".x hi" gives "hi", and ".hi"
      // gives an empty message.
      FUZZ_CHECK(line.message == (space == std::string::npos ? "" : trimmed.substr(space + 1)), "global chat");
      break;
    }
    case shell::ChatLine::Kind::command: {
      std::string joined = "/" + line.command;
      // Only a space separates the arguments: "/roll 2 6" splits into "roll" and "2 6", and a
      // second space in a row stays at the front of args.
      if (trimmed.find(' ') != std::string::npos) joined += " " + line.args;
      FUZZ_CHECK(joined == trimmed, "command and arguments rebuild the line");
      FUZZ_CHECK(line.command.find(' ') == std::string::npos, "the command is one word");

      shell::process_command(client, line.command, line.args);
      // Only unknown commands have a fixed outcome here; a known one may send any number of
      // packets.
      if (!shell::get_command_func(line.command)) {
        FUZZ_CHECK(client.sent.size() == 1, "an unknown command is forwarded once");
        FUZZ_CHECK(client.sent[0] == (json{{"type", "slash_command"}, {"command", line.command}, {"args", line.args}}),
                   "forwarded as typed");
      }
      for (const json& packet : client.sent) {
        // What goes out must serialise, whatever bytes were typed.
        json back;
        // The replace handler swaps invalid UTF-8 for U+FFFD, where the default one would throw.
        FUZZ_CHECK(tarvoss::fuzz::parse_json(packet.dump(-1, ' ', false, json::error_handler_t::replace), back),
                   "sent packet serialises");
      }
      break;
    }
  }
  if (line.kind != shell::ChatLine::Kind::command) {
    for (const char* convo : {"local", "global"}) {
      // Both conversations are tried whichever prefix was typed; chat_packet may also return
      // nothing, and then there is nothing to compare.
      const auto packet = shell::chat_packet(convo, line.message, shell::get_language_name(client));
      if (packet) FUZZ_CHECK((*packet)["message"] == line.message, "chat text sent as typed");
    }
  }
  return 0;
}
