#pragma once
// One player's connection to the demo server, without the socket: packets
// in, packets out. Everything a client sends is checked field by field;
// anything malformed or out of place is ignored with a log line, so no input
// can make the server throw or send a malformed packet.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "demo_server/pig_game.h"

namespace tarvoss::demo {

struct DemoOptions {
  std::uint32_t seed = 1;   // seeds every game of this session, one after another
  int target = 50;          // points to win a game of Pig
  std::string version = "demo";
  // Time between the steps of Dice Bot's turn, so each roll's sound is heard
  // with its own line instead of all of them at once.
  std::chrono::milliseconds bot_pace{1000};
};

// What to send, in order, and whether to close the connection afterwards.
// `later` follows `packets`: one group every `pace`, each group at once.
struct Outgoing {
  std::vector<json> packets;
  std::vector<std::vector<json>> later;
  std::chrono::milliseconds pace{0};
  bool close = false;
};

class DemoSession {
 public:
  using Log = std::function<void(const std::string&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Keybinds beyond this many within one second are dropped.
  static constexpr int kKeybindsPerSecond = 20;
  static constexpr std::size_t kMaxTextLength = 10000;
  // Limits in code points: a name, a chat message (longer ones are cut), and
  // the part of an unknown command that is repeated back.
  static constexpr std::size_t kMaxNameLength = 30;
  static constexpr std::size_t kMaxChatLength = 1000;
  static constexpr std::size_t kMaxEchoLength = 64;
  // A restart asks clients to come back after 1 to this many seconds.
  static constexpr double kMaxRestartSeconds = 3600;

  DemoSession(DemoOptions options, Log log, Clock clock = {});

  // One text message from the client.
  Outgoing receive(const std::string& text);
  // Orders from the server's operator.
  Outgoing restart(double seconds);
  Outgoing say(const std::string& text);
  // The server stops: a player is told so, and the connection closes.
  Outgoing stop();

  bool authorized() const { return authorized_; }
  const std::string& player_name() const { return name_; }

  // The menu ids this server shows.
  static constexpr const char* kMainMenu = "main_menu";
  static constexpr const char* kTableMenu = "pig_table";
  static constexpr const char* kFacesMenu = "dice_faces";
  static constexpr const char* kOnlineMenu = "online_users";

 private:
  Outgoing handle(const json& packet, const std::string& type);
  void on_authorize(const json& packet, Outgoing& out);
  void on_menu(const json& packet, Outgoing& out);
  void on_keybind(const json& packet, Outgoing& out);
  void on_escape(Outgoing& out);
  void on_editbox(const json& packet, Outgoing& out);
  void on_document(const json& packet, Outgoing& out);
  void on_chat(const json& packet, Outgoing& out);
  void on_slash(const json& packet, Outgoing& out);
  bool keybind_allowed();

  void main_menu(std::vector<json>& packets, std::optional<std::string> select = std::nullopt);
  void faces_menu(Outgoing& out);
  void table_menu(Outgoing& out);
  void start_game(Outgoing& out);
  void play(std::vector<PigEvent> events, Outgoing& out);
  void announce_score(Outgoing& out);
  void leave_table(Outgoing& out);
  void choose_main(const std::string& id, Outgoing& out);

  void ignore(const std::string& why);
  static bool acceptable_name(const std::string& name);

  DemoOptions options_;
  Log log_;
  Clock clock_;
  bool authorized_ = false;
  std::string name_ = "Guest";
  std::string menu_id_;
  std::optional<PigGame> game_;
  int games_started_ = 0;
  std::string notes_;
  int bot_line_ = 0;
  int duration_requests_ = 0;
  std::chrono::steady_clock::time_point keybind_window_{};
  int keybinds_in_window_ = 0;
};

// The rules of Pig as a Markdown document.
const std::string& pig_rules_markdown();

}  // namespace tarvoss::demo
