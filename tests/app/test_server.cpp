// A small game server for trying the client by hand and for the end-to-end
// test: it accepts any login, greets the player, shows a menu, and takes
// orders on its standard input. Everything it sees is written to its standard
// output, one line per event, so a driver can follow along.
//
//   tarvoss_test_server [--port N] [--version TEXT] [--speech-socket PATH [--speech-only]] [--tls]
//
// Orders (one per line): "say TEXT", "lobby TEXT" (a new menu with TEXT
// spoken right behind it, as games do on every turn), "restart SECONDS" (asks the client to
// reconnect later and closes its connection), "kick TEXT" (shows TEXT and
// sends the player back to the login dialog), "menu ID COUNT" (a menu with
// that id of COUNT rows "ID row 0", "ID row 1", ...), "options" (opens the
// client options dialog), "document TITLE" (a Markdown document to read,
// titled TITLE: a heading, a paragraph, a list, a link and a table), "quit".
// Output: "listening PORT", "received JSON", "speech EVENT" (with
// --speech-socket, the client's speech reaches a stand-in speech daemon there;
// point SPEECHD_ADDRESS at "unix_socket:PATH"). With --speech-only it runs
// just that stand-in, so speech outlives a restart of the game server.
// With --tls it serves wss:// with a self-signed certificate made at start and
// writes "certificate FINGERPRINT" (SHA-256, upper-case hex) before listening.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/json.h"
#include "support/fake_ssip.h"
#include "support/ws_test_peer.h"

namespace {

std::mutex output_mutex;

void report(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

tarvoss::json main_menu() {
  return tarvoss::json{{"type", "menu"},
                       {"menu_id", "main_menu"},
                       {"items", tarvoss::json::array({tarvoss::json{{"text", "Play a game"}, {"id", "play"}},
                                                       tarvoss::json{{"text", "Read the news"}, {"id", "news"}},
                                                       tarvoss::json{{"text", "Log out"}, {"id", "logout"}}})}};
}

tarvoss::json lobby_menu() {
  return tarvoss::json{{"type", "menu"},
                       {"menu_id", "lobby"},
                       {"items", tarvoss::json::array({tarvoss::json{{"text", "Join table one"}, {"id", "table1"}},
                                                       tarvoss::json{{"text", "Join table two"}, {"id", "table2"}},
                                                       tarvoss::json{{"text", "Back"}, {"id", "back"}}})}};
}

tarvoss::json long_menu(const std::string& argument) {
  const auto space = argument.find(' ');
  const std::string id = argument.substr(0, space);
  const int count = space == std::string::npos ? 0 : std::atoi(argument.c_str() + space + 1);
  tarvoss::json items = tarvoss::json::array();
  for (int i = 0; i < count; ++i) {
    const std::string row = std::to_string(i);
    items.push_back(tarvoss::json{{"text", id + " row " + row}, {"id", row}});
  }
  return tarvoss::json{{"type", "menu"}, {"menu_id", id}, {"items", items}};
}

tarvoss::json speak(const std::string& text) { return tarvoss::json{{"type", "speak"}, {"text", text}}; }

// A short rules page with what a player moves through by line and by heading.
tarvoss::json document_request(const std::string& title) {
  const std::string markdown =
      "# " + title + "\n"
      "\n"
      "Roll the die as often as you like.\n"
      "\n"
      "- A one ends your turn.\n"
      "- Hold to keep your points.\n"
      "\n"
      "## Scoring\n"
      "\n"
      "See [the full rules](https://example.org/pig) online.\n"
      "\n"
      "| Roll | Points |\n"
      "|---|---|\n"
      "| One | 0 |\n";
  return tarvoss::json{{"type", "request_input"}, {"prompt", title}, {"input_id", "document"},
                       {"content_format", "markdown"}, {"default_value", markdown}};
}

}  // namespace

int main(int argc, char** argv) {
  using tarvoss::json;
  // A write to a player, or to the operator's pipe, that has gone fails
  // with EPIPE instead of ending the server.
  std::signal(SIGPIPE, SIG_IGN);
  unsigned short port = 8000;
  std::string version = "test";
  std::optional<std::string> speech_socket;
  bool speech_only = false;
  bool tls = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--speech-only") {
      speech_only = true;
      continue;
    }
    if (option == "--tls") {
      tls = true;
      continue;
    }
    if (i + 1 == argc) {
      std::cerr << option << " needs a value\n";
      return 2;
    }
    ++i;
    if (option == "--port") {
      port = static_cast<unsigned short>(std::atoi(argv[i]));
    } else if (option == "--version") {
      version = argv[i];
    } else if (option == "--speech-socket") {
      speech_socket = argv[i];
    } else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }

  std::unique_ptr<tarvoss::test::FakeSsipServer> speech;
  if (speech_socket) {
    speech = std::make_unique<tarvoss::test::FakeSsipServer>(
        *speech_socket, [](const std::string& event) { report("speech " + event); });
  }

  if (speech_only) {
    if (!speech) {
      std::cerr << "--speech-only needs --speech-socket\n";
      return 2;
    }
    report("listening speech");
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    return 0;
  }

  tarvoss::test::WsTestPeerOptions options;
  options.port = port;
  options.tls = tls;
  tarvoss::test::WsTestPeer peer(options);
  if (tls) report("certificate " + peer.certificate().fingerprint_hex);
  peer.set_responder([&](const json& packet) -> std::vector<json> {
    report("received " + (packet.is_null() ? std::string("null") : packet.dump()));
    if (!packet.is_object()) return {};
    const std::string type = packet.value("type", "");
    const std::string user = packet.contains("username") && packet["username"].is_string()
                                 ? packet["username"].get<std::string>()
                                 : "Guest";
    if (type == "authorize") {
      return {json{{"type", "authorize_success"}, {"username", user}, {"version", version}},
              speak("Welcome to the test server, " + user + "."), main_menu()};
    }
    if (type == "refresh_session") return {json{{"type", "refresh_session_failure"}}};
    if (type == "menu") {
      const std::string id = packet.contains("selection_id") && packet["selection_id"].is_string()
                                 ? packet["selection_id"].get<std::string>()
                                 : "";
      if (id == "play") return {speak("There are no games on the test server yet.")};
      if (id == "news") return {speak("No news today.")};
      if (id == "logout") {
        return {json{{"type", "disconnect"}, {"show_message", true}, {"message", "You logged out."},
                     {"return_to_login", true}}};
      }
    }
    if (type == "chat") {
      return {json{{"type", "chat"}, {"convo", "global"}, {"sender", user},
                   {"message", packet.value("message", "")}}};
    }
    return {};
  });
  report("listening " + std::to_string(peer.port()));

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string order = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (order == "say") {
      peer.send(speak(argument));
    } else if (order == "lobby") {
      peer.send(lobby_menu());
      peer.send(speak(argument));
    } else if (order == "restart") {
      peer.send(json{{"type", "disconnect"}, {"reconnect", true}, {"retry_after", std::atof(argument.c_str())}});
      peer.close_client();
    } else if (order == "kick") {
      peer.send(json{{"type", "disconnect"}, {"show_message", true}, {"message", argument}, {"return_to_login", true}});
    } else if (order == "menu") {
      peer.send(long_menu(argument));
    } else if (order == "options") {
      peer.send(json{{"type", "open_client_options"}});
    } else if (order == "document") {
      peer.send(document_request(argument));
    } else if (order == "quit") {
      break;
    } else {
      report("unknown order " + order);
    }
    report("done " + order);
  }
  return 0;
}
