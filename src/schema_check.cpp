// tarvoss-schema-check: checks JSON instances against a JSON Schema with the
// client's own validator, so server authors can test their packets against
// packet_schema.json before a player's client drops them.
//
//   tarvoss-schema-check [--direction server_to_client|client_to_server] SCHEMA [INSTANCE.json ...]
//
// Without instance files, every non-empty line of standard input is one JSON
// instance. Prints "valid" or "invalid: <first violation>" per instance, in
// order; exits 1 when any instance is invalid, 2 on a usage or schema error.
#include <fstream>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/net/json_schema.h"

namespace {

using tarvoss::json;

int usage() {
  std::cerr << "usage: tarvoss-schema-check [--direction server_to_client|client_to_server] SCHEMA "
               "[INSTANCE.json ...]\n"
               "Without instance files, each line of standard input is one JSON instance.\n";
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
bool check(const tarvoss::net::JsonSchema& schema, const std::string& text) {
  json instance;
  try {
    instance = json::parse(text);
  } catch (const json::exception& e) {
    std::cout << "invalid: not JSON: " << e.what() << "\n";
    return false;
  }
  if (auto error = schema.first_error(instance)) {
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

  std::optional<tarvoss::net::JsonSchema> schema;
  try {
    std::string text;
    if (!read_file(args[0], text)) {
      std::cerr << "Cannot read the schema " << args[0] << "\n";
      return 2;
    }
    json document = json::parse(text);
    if (!direction.empty()) {
      if (!document.is_object() || !document.contains(direction)) {
        std::cerr << args[0] << " has no " << direction << " schema\n";
        return 2;
      }
      document = document[direction];
    }
    schema = tarvoss::net::JsonSchema::compile(document);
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
      all_valid = check(*schema, text) && all_valid;
    }
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      all_valid = check(*schema, line) && all_valid;
    }
  }
  return all_valid ? 0 : 1;
}
