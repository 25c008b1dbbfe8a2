#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/i18n.h"
#include "core/common/json.h"

// Chat lines that begin with "/" are commands. The client carries out a few
// itself (input language, language subscriptions), turns a few into dedicated
// packets, and forwards every other word to the server as `slash_command`, so
// the server can add commands without a client update.
namespace tarvoss::shell {

// What the command processor needs of the main window.
class SlashCommandClient {
 public:
  virtual ~SlashCommandClient() = default;
  virtual void send_packet(const json& packet) = 0;
  // Speech through the screen reader, not interrupting.
  virtual void speak(const std::string& text) = 0;
  // Stores an option of the current server ("social/chat_input_language");
  // does nothing without a configuration store or server id.
  virtual void modify_option_value(const std::string& key_path, const json& value) = 0;
  // The merged client options of the current server (a nested map).
  virtual const json& client_options() const = 0;
  // The server's language table: code -> name, in the server's order.
  virtual const json& lang_codes() const = 0;
};

struct SlashCommand {
  std::string_view name;
  std::vector<std::string_view> aliases;
  int min_args;
  int max_args;
};

// The command whose aliases hold the word (exact match, case counts), or null.
const SlashCommand* get_command_func(std::string_view word);

// Runs a known command or forwards the word and its argument text.
void process_command(SlashCommandClient& client, const std::string& command,
                     const std::string& args);

// Splits the argument text for a command; speaks and returns nothing when the
// count is outside the command's range.
std::optional<std::vector<std::string>> parse_arguments(SlashCommandClient& client,
                                                        const SlashCommand& command,
                                                        const std::string& args);

// A state word. `valid` false: the reason was spoken. A missing state is
// `value` nothing when allowed, else the message is spoken.
struct StateValue {
  bool valid = false;
  std::optional<bool> value;
};
StateValue convert_to_bool(SlashCommandClient& client, const std::string& state, bool allow_no_value = false,
                           const std::string& missing_message = N_("The state parameter is required."));

// Language lookups over the client's lang_codes. Empty text means the option
// social/chat_input_language ("English" when missing). get_language_name
// accepts a code (any case) or a name (any case); an unknown one is spoken
// about and gives empty text.
std::string get_language_name(SlashCommandClient& client, const std::string& text = "");
std::string get_language_code(SlashCommandClient& client, const std::string& name = "");

// A line typed in the chat box. Except for `empty`, the box is emptied.
struct ChatLine {
  enum class Kind {
    empty,        // only white space: nothing happens, the box keeps its text
    table_chat,   // message
    global_chat,  // message (empty for "." alone: nothing is sent)
    command,       // command word (without "/") and argument text
  };
  Kind kind = Kind::empty;
  std::string message;  // chats
  std::string command;
  std::string args;
};
ChatLine parse_chat_line(std::string_view text);

// `chat` with convo "local" or "global"; nothing for an empty message or an
// empty language name.
std::optional<json> chat_packet(std::string_view convo, const std::string& message,
                                const std::string& language);

}  // namespace tarvoss::shell
