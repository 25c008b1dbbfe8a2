/*
 * Turns a typed chat line into an action: parse_chat_line sorts it into table chat, global chat or
 * a command, and process_command carries the command out. A word found among the aliases has its
 * arguments split and counted by parse_arguments, then run_command changes an option or sends a
 * dedicated packet; an unknown word is forwarded with its text untouched. Problems are spoken
 * where they are found, so callers that get an empty or invalid result just stop. The functions
 * keep no state of their own: options and the language table are read through the client on each
 * call.
 */
#include "core/shell/slash_commands.h"

#include <algorithm>
#include <array>
#include <exception>

#include "core/common/i18n.h"

namespace tarvoss::shell {

namespace {

// The name in each entry selects the branch in run_command, so a new entry needs a branch there
// too, or the command is accepted and does nothing. The two numbers are the least and the most
// arguments. The table is static because get_command_func hands out pointers into it.
const std::vector<SlashCommand>& command_table() {
  static const std::vector<SlashCommand> table = {
      {"admins",
       {"adm", "dev", "adms", "devs", "admin", "admins", "admlist", "devlist", "admslist",
        "devslist", "adminlist", "adminslist"},
       0, 0},
      {"broadcast", {"alert", "bcast", "notify", "announce", "broadcast", "announcement"}, 1, 1},
      {"inlang", {"ilang", "inlang", "input_lang"}, 0, 1},
      {"langsub", {"langsub"}, 1, 2},
      {"set_table_visibility", {"setvisible", "setvis"}, 0, 1},
      {"check_table_visibility", {"checkvisible", "checkvis"}, 0, 0},
      {"set_table_pw", {"setpw"}, 1, 1},
      {"remove_table_pw", {"removepw"}, 0, 0},
      {"check_table_pw", {"checkpw"}, 0, 0},
  };
  return table;
}

constexpr std::array<std::string_view, 8> kTrueWords = {"1",   "t",    "y",      "on",
                                                        "yes", "true", "enable", "enabled"};
constexpr std::array<std::string_view, 8> kFalseWords = {"0",  "f",     "n",       "no",
                                                         "off", "false", "disable", "disabled"};

// Changes only the letters A to Z, whatever the locale, so the bytes of UTF-8 characters pass
// through unharmed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

std::string capitalized(const std::string& text) {
  std::string out = lower(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string join(const std::array<std::string_view, 8>& words) {
  std::string out;
  for (auto word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// Splits at single blanks; at most `max_parts` parts (0: no limit).
std::vector<std::string> split_blanks(const std::string& text, std::size_t max_parts) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Stops one part short of the limit, and the last part takes the rest with its blanks: "a b c"
  // with a limit of 2 gives "a" and "b c". Two blanks in a row give an empty part.
  while (max_parts == 0 || parts.size() + 1 < max_parts) {
    const std::size_t blank = text.find(' ', start);
    if (blank == std::string::npos) break;
    parts.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string input_language_option(const SlashCommandClient& client) {
  const json& options = client.client_options();
  if (options.is_object()) {
    auto social = options.find("social");
    if (social != options.end() && social->is_object()) {
      auto lang = social->find("chat_input_language");
      if (lang != social->end() && lang->is_string()) return lang->get<std::string>();
    }
  }
  return "English";
}

void send_plain(SlashCommandClient& client, std::string_view type) {
  client.send_packet(json{{"type", type}});
}

void run_inlang(SlashCommandClient& client, const std::vector<std::string>& args) {
  if (args.empty()) {
    const std::string lang = get_language_name(client);
    client.speak(i18n::fill(i18n::tr("Input language is currently %s (%s)."), {lang, get_language_code(client, lang)}));
    return;
  }
  const std::string lang = get_language_name(client, args[0]);
  // get_language_name has already spoken about the unknown language, so nothing is added here.
  if (lang.empty()) return;
  client.modify_option_value("social/chat_input_language", lang);
  client.speak(i18n::fill(i18n::tr("Input language set to %s (%s)."), {lang, get_language_code(client, lang)}));
}

void run_langsub(SlashCommandClient& client, const std::vector<std::string>& args) {
  // args[0] exists because the table asks for at least one argument. The language is looked up
  // before the state, so when both are wrong only the language is spoken about.
  const std::string lang = get_language_name(client, args[0]);
  if (lang.empty()) return;
  const StateValue state = convert_to_bool(client, args.size() > 1 ? args[1] : std::string());
  if (!state.valid || !state.value) return;
  client.modify_option_value("social/language_subscriptions/" + lang, *state.value);
  client.speak(i18n::fill(
      *state.value ? i18n::tr("Enabled incoming chats in %s.") : i18n::tr("Disabled incoming chats in %s."), {lang}));
}

void run_command(SlashCommandClient& client, const SlashCommand& command,
                 const std::vector<std::string>& args, const std::string& arg_text) {
  const std::string_view name = command.name;
  if (name == "admins") {
    send_plain(client, "admins_cmd");
  } else if (name == "broadcast") {
    // The whole argument text is sent, so blanks inside the message are kept.
    client.send_packet(json{{"type", "broadcast_cmd"}, {"message", arg_text}});
  } else if (name == "inlang") {
    run_inlang(client, args);
  } else if (name == "langsub") {
    run_langsub(client, args);
  } else if (name == "set_table_visibility") {
    // The state has three forms: "setvis off" sends false, "setvis" alone sends null, and an
    // unknown word is spoken about and sends nothing.
    const StateValue state = convert_to_bool(client, args.empty() ? std::string() : args[0], true);
    if (!state.valid) return;
    client.send_packet(json{{"type", "set_table_visibility_cmd"},
                            {"state", state.value ? json(*state.value) : json(nullptr)}});
  } else if (name == "check_table_visibility") {
    send_plain(client, "check_table_visibility_cmd");
  } else if (name == "set_table_pw") {
    client.send_packet(json{{"type", "set_table_pw_cmd"}, {"password", arg_text}});
  } else if (name == "remove_table_pw") {
    send_plain(client, "remove_table_pw_cmd");
  } else if (name == "check_table_pw") {
    send_plain(client, "check_table_pw_cmd");
  }
}

}  // namespace

const SlashCommand* get_command_func(std::string_view word) {
  for (const auto& command : command_table())
    for (auto alias : command.aliases)
      if (alias == word) return &command;
  return nullptr;
}

std::optional<std::vector<std::string>> parse_arguments(SlashCommandClient& client,
                                                        const SlashCommand& command,
                                                        const std::string& args) {
  const int min = command.min_args;
  const int max = std::max(command.max_args, min);
  std::vector<std::string> parts;
  // Empty text must give no parts, as splitting it would give one empty part and satisfy a minimum
  // of 1. A maximum of 0 means no limit to split_blanks, so "checkpw a b" gives 2 parts and is
  // refused below; with a maximum of 1 or more the extra words stay in the last part, and the
  // count cannot exceed it.
  if (!args.empty()) parts = split_blanks(args, static_cast<std::size_t>(max));
  const int count = static_cast<int>(parts.size());
  if (count < min) {
    client.speak(i18n::fill(i18n::tr("%s requires at least %s arguments."), {command.name, std::to_string(min)}));
    return std::nullopt;
  }
  if (count > max) {
    client.speak(i18n::fill(i18n::tr("%s takes at most %s arguments."), {command.name, std::to_string(max)}));
    return std::nullopt;
  }
  return parts;
}

StateValue convert_to_bool(SlashCommandClient& client, const std::string& state,
                           bool allow_no_value, const std::string& missing_message) {
  if (state.empty()) {
    // Valid without a value: the caller can tell a missing state from a wrong one.
    if (allow_no_value) return {true, std::nullopt};
    client.speak(i18n::tr(missing_message.c_str()));
    return {};
  }
  const std::string word = lower(state);
  for (auto w : kTrueWords)
    if (word == w) return {true, true};
  for (auto w : kFalseWords)
    if (word == w) return {true, false};
  client.speak(i18n::fill(i18n::tr("Invalid state value.\nPositive values: %s.\nNegative values: %s."),
                          {join(kTrueWords), join(kFalseWords)}));
  return {};
}

std::string get_language_name(SlashCommandClient& client, const std::string& text) {
  if (text.empty()) return input_language_option(client);
  const json& table = client.lang_codes();
  const std::string code = lower(text);
  if (!table.is_object()) {
    client.speak(i18n::fill(i18n::tr("%s is not a valid language name or ISO code."), {code}));
    return {};
  }
  // Codes are tried before names. Both ways return the name as the table spells it, so "EN" and
  // "english" both give "English" when the table maps "en" to it.
  auto hit = table.find(code);
  if (hit != table.end() && hit->is_string()) return hit->get<std::string>();
  const std::string name = capitalized(text);
  for (const auto& [key, value] : table.items())
    if (value.is_string() && value.get<std::string>() == name) return name;
  client.speak(i18n::fill(i18n::tr("%s is not a valid language name or ISO code."), {code}));
  return {};
}

std::string get_language_code(SlashCommandClient& client, const std::string& name) {
  const std::string wanted = name.empty() ? input_language_option(client) : name;
  const json& table = client.lang_codes();
  if (!table.is_object()) return {};
  // The comparison is exact, which suits names that came from get_language_name. If several codes
  // share a name, the first one in the table's order is returned; an unknown name gives empty text
  // without speech.
  for (const auto& [key, value] : table.items())
    if (value.is_string() && value.get<std::string>() == wanted) return key;
  return {};
}

void process_command(SlashCommandClient& client, const std::string& command,
                     const std::string& args) {
  const SlashCommand* found = get_command_func(command);
  if (!found) {
    client.send_packet(json{{"type", "slash_command"}, {"command", command}, {"args", args}});
    return;
  }
  // An exception from a command, such as one thrown by the JSON library, is spoken here and does
  // not reach the chat box code. Forwarding an unknown word happens outside this guard.
  try {
    // Nothing returned means the wrong count was already spoken. The unsplit text goes along for
    // commands that send it whole.
    if (auto parts = parse_arguments(client, *found, args)) run_command(client, *found, *parts, args);
  } catch (const std::exception& e) {
    client.speak(i18n::fill(i18n::tr("Error processing slash command %s."), {command}));
    client.speak(e.what());
  }
}

ChatLine parse_chat_line(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Both ends are trimmed, so the text is not empty from here on and front() is valid: " hi " has
  // its first character at 1 and its last at 2, giving length 2.
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);

  ChatLine line;
  if (text.front() != '/' && text.front() != '.') {
    line.kind = ChatLine::Kind::table_chat;
    line.message = std::string(text);
    return line;
  }
  const std::size_t blank = text.find(' ');
  const std::string_view prefix = text.substr(0, blank);
  const std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  if (prefix.front() == '.') {
    line.kind = ChatLine::Kind::global_chat;
    line.message = std::string(rest);
  } else {
    line.kind = ChatLine::Kind::command;
    line.command = std::string(prefix.substr(1));
    line.args = std::string(rest);
  }
  return line;
}

std::optional<json> chat_packet(std::string_view convo, const std::string& message,
                                const std::string& language) {
  if (message.empty() || language.empty()) return std::nullopt;
  return json{{"type", "chat"}, {"convo", convo}, {"message", message}, {"language", language}};
}

}  // namespace tarvoss::shell
