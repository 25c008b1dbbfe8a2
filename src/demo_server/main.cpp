// tarvoss-demo-server: a small game server to try the client with. It plays
// Pig (a dice game) against the player and shows off every kind of packet the
// client understands.
//
//   tarvoss-demo-server [--host ADDRESS] [--port N] [--cert FILE --key FILE | --self-signed]
//                       [--seed N] [--target POINTS] [--bot-pace MS]
//
// It listens on 127.0.0.1 unless --host says otherwise, writes "listening
// PORT" on its standard output when it is ready, and logs to its error output.
// Orders on its standard input, one per line: "say TEXT", "restart SECONDS"
// (clients reconnect after that many seconds, 1 to 3600), "quit". "quit",
// SIGINT and SIGTERM tell every player that the server stops before it does.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "demo_server/demo_server.h"
#include "demo_server/safe_text.h"

namespace {

std::mutex log_mutex;

void log_line(const std::string& line) {
  std::lock_guard lock(log_mutex);
  std::cerr << "tarvoss-demo-server: " << tarvoss::demo::loggable(line) << std::endl;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int usage() {
  std::cerr << "usage: tarvoss-demo-server [--host ADDRESS] [--port N] [--cert FILE --key FILE | --self-signed]\n"
               "                           [--seed N] [--target POINTS] [--bot-pace MS]\n";
  return 2;
}

bool whole_number(const std::string& text, long min, long max, long& out) {
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && out >= min && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvoss::demo;
  // A write to a player, or to the operator's pipe, that has gone fails
  // with EPIPE instead of ending the server.
  std::signal(SIGPIPE, SIG_IGN);
  ServerOptions options;
  options.demo.seed = static_cast<std::uint32_t>(std::random_device{}());
  std::string cert_file, key_file;
  bool self_signed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--self-signed") {
      self_signed = true;
      continue;
    }
    if (option == "--help") return usage(), 0;
    if (i + 1 == argc) return usage();
    const std::string value = argv[++i];
    long number = 0;
    if (option == "--host") {
      options.host = value;
    } else if (option == "--port" && whole_number(value, 0, 65535, number)) {
      options.port = static_cast<unsigned short>(number);
    } else if (option == "--seed" && whole_number(value, 0, 0x7fffffff, number)) {
      options.demo.seed = static_cast<std::uint32_t>(number);
    } else if (option == "--target" && whole_number(value, 1, 1000, number)) {
      options.demo.target = static_cast<int>(number);
    } else if (option == "--bot-pace" && whole_number(value, 0, 10000, number)) {
      options.demo.bot_pace = std::chrono::milliseconds(number);
    } else if (option == "--cert") {
      cert_file = value;
    } else if (option == "--key") {
      key_file = value;
    } else {
      std::cerr << "bad option or value: " << option << " " << value << "\n";
      return usage();
    }
  }
  if (cert_file.empty() != key_file.empty() || (self_signed && !cert_file.empty())) return usage();

  try {
    if (self_signed) {
      options.tls = make_self_signed();
    } else if (!cert_file.empty()) {
      options.tls = PemPair{read_whole(cert_file), read_whole(key_file)};
    }
    const bool tls = options.tls.has_value();
    const std::string host = options.host;
    DemoServer server(std::move(options), log_line);
    const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    log_line(std::string("serving ") + (tls ? "wss" : "ws") + "://" + bracketed + ":" + std::to_string(server.port()) +
             "/");
    std::cout << "listening " << server.port() << std::endl;

    // Orders come on their own thread and are applied on the server's.
    std::thread([&server] {
      std::string line;
      while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string order = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (order == "quit") {
          server.stop();
          return;
        }
        if (order == "say") {
          server.post([argument](DemoSession& s) { return s.say(argument); });
        } else if (order == "restart") {
          // The session keeps the delay within its range (also for "inf").
          const double seconds = std::atof(argument.c_str());
          server.post([seconds](DemoSession& s) { return s.restart(seconds); });
        } else if (!order.empty()) {
          log_line("unknown order: " + order);
        }
      }
    }).detach();
    server.run();
  } catch (const std::exception& error) {
    log_line(error.what());
    return 1;
  }
  return 0;
}
