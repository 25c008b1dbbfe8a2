// tarvoss-schema-check: checks JSON instances with the client's own
// validator, so server authors can test their packets against
// packet_schema.json before a player's client drops them.
//
//   tarvoss-schema-check [--direction server_to_client|client_to_server] SCHEMA [INSTANCE.json ...]
//
// With --direction, SCHEMA is a packet schema file and each instance is
// checked exactly as the client checks a packet of that direction (its
// nesting limit, and for client_to_server the authorize rule). Without it,
// SCHEMA is one plain JSON Schema. Without instance files, every non-empty
// line of standard input is one JSON instance. Prints "valid" or
// "invalid: <first violation>" per instance, in order; exits 1 when any
// instance is invalid, 2 on a usage or schema error.
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/json_file.h"
#include "core/net/json_schema.h"
#include "core/net/network_manager.h"
#include "core/net/packet_validator.h"

namespace {

using tarvoss::json;
using Checker = std::function<std::optional<std::string>(const json&)>;

constexpr const char* kUsage =
    "usage: tarvoss-schema-check [--direction server_to_client|client_to_server] SCHEMA [INSTANCE.json ...]\n"
    "With --direction, SCHEMA is a packet schema file (packet_schema.json) and packets are checked as\n"
    "the client checks them; without it, SCHEMA is a single JSON Schema.\n"
    "Without instance files, each line of standard input is one JSON instance.\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Prints the verdict; true when valid.
bool check(const Checker& checker, const std::string& text) {
  if (tarvoss::holds_nul(text)) {
    std::cout << "invalid: not JSON: it holds a NUL byte (the client ends the connection)\n";
    return false;
  }
  // The client ends a connection on a message nested this deeply.
  if (!tarvoss::json_nesting_within(text, tarvoss::net::kMaxMessageNesting)) {
    std::cout << "invalid: nested more than " << tarvoss::net::kMaxMessageNesting
              << " levels deep (the client ends the connection)\n";
    return false;
  }
  json instance;
  try {
    instance = json::parse(text);
  } catch (const json::exception& e) {
    std::cout << "invalid: not JSON: " << e.what() << "\n";
    return false;
  }
  if (auto error = checker(instance)) {
    std::cout << "invalid: " << *error << "\n";
    return false;
  }
  std::cout << "valid\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string direction;
  if (args.size() >= 2 && args[0] == "--direction") {
    direction = args[1];
    if (direction != "server_to_client" && direction != "client_to_server") return usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h") return usage();

  Checker checker;
  std::optional<tarvoss::net::JsonSchema> schema;
  std::optional<tarvoss::net::SchemaPacketValidator> packets;
  try {
    std::string text;
    if (!read_file(args[0], text)) {
      std::cerr << "Cannot read the schema " << args[0] << "\n";
      return 2;
    }
    json document = json::parse(text);
    const bool packet_file =
        document.is_object() && (document.contains("client_to_server") || document.contains("server_to_client"));
    if (direction.empty()) {
      if (packet_file) {
        std::cerr << args[0] << " holds the packet schemas of both directions: choose one with "
                     "--direction server_to_client or --direction client_to_server\n";
        return 2;
      }
      schema = tarvoss::net::JsonSchema::compile(document);
      checker = [&schema](const json& instance) { return schema->first_error(instance); };
    } else {
      if (!document.is_object() || !document.contains(direction)) {
        std::cerr << args[0] << " has no " << direction << " schema\n";
        return 2;
      }
      packets.emplace(document);
      if (!packets->available()) {
        std::cerr << "Cannot use the schema " << args[0] << ": " << packets->problem() << "\n";
        return 2;
      }
      const bool outgoing = direction == "client_to_server";
      checker = [&packets, outgoing](const json& instance) {
        return outgoing ? packets->validate_outgoing(instance) : packets->validate_incoming(instance);
      };
    }
  } catch (const std::exception& e) {
    std::cerr << "Cannot use the schema " << args[0] << ": " << e.what() << "\n";
    return 2;
  }

  bool all_valid = true;
  if (args.size() > 1) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::string text;
      if (!read_file(args[i], text)) {
        std::cout << "invalid: cannot read " << args[i] << "\n";
        all_valid = false;
        continue;
      }
      all_valid = check(checker, text) && all_valid;
    }
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      all_valid = check(checker, line) && all_valid;
    }
  }
  return all_valid ? 0 : 1;
}
