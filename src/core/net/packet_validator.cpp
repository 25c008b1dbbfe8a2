/*
 * Checks packets against two compiled JSON schemas, one per direction, and locates the schema file
 * for the running program. Both constructors go through load, which either compiles both schemas
 * and sets _available or leaves the reason in _problem. The validate functions only read that
 * state and accept the packet while _available is false. program_packet_validator joins the steps:
 * program folder, schema path, one shared validator.
 */
#include "core/net/packet_validator.h"

#include <system_error>

#include "core/common/json_file.h"
#include "core/common/logging.h"
#include "core/common/packet_fields.h"

namespace tarvoss::net {

namespace {
bool has_schema(const json& document, const char* key) {
  if (!document.contains(key)) return false;
  const json& schema = document[key];
  // An empty object (or an empty anything) counts as missing.
  return schema.is_boolean() || (schema.is_object() && !schema.empty());
}
}  // namespace

SchemaPacketValidator::SchemaPacketValidator(const std::filesystem::path& schema_file) {
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be examined counts as missing, and
  // _problem stays empty.
  if (!std::filesystem::exists(schema_file, ec)) return;
  json document;
  try {
    document = json::parse(read_text_file(schema_file));
  } catch (const std::exception& e) {
    _problem = "cannot read " + schema_file.string() + ": " + e.what();
  }
  // After a failed parse the document is still null, and loading it would replace the parse error
  // with "is not a JSON object".
  if (_problem.empty()) load(document, schema_file.string());
  if (!_problem.empty()) logging::error("Packet validation is off: " + _problem);
}

SchemaPacketValidator::SchemaPacketValidator(const json& schema_file) { load(schema_file, "the packet schema"); }

void SchemaPacketValidator::load(const json& document, const std::string& origin) {
  if (!document.is_object()) {
    _problem = origin + " is not a JSON object.";
    return;
  }
  if (!has_schema(document, "client_to_server") || !has_schema(document, "server_to_client")) {
    _problem = origin + " needs both client_to_server and server_to_client.";
    return;
  }
  try {
    _client_validator = JsonSchema::compile(document["client_to_server"]);
    _server_validator = JsonSchema::compile(document["server_to_client"]);
    _available = true;
  } catch (const SchemaError& e) {
    // The client schema may have compiled before the server one failed. Dropping both keeps the
    // pair all or nothing.
    _client_validator.reset();
    _server_validator.reset();
    _problem = origin + " cannot be checked: " + e.what();
  }
}

std::optional<std::string> SchemaPacketValidator::validate_outgoing(const json& packet) const {
  if (!_available) return std::nullopt;
  if (auto error = _client_validator->first_error(packet)) return error;
  // Reached only when the schema has accepted the packet. One non-empty credential is enough; the
  // authorize is refused when both strings are empty.
  if (packet.is_object() && fields::get_string(packet, "type") == "authorize" &&
      fields::get_string(packet, "password").empty() && fields::get_string(packet, "session_token").empty()) {
    return "authorize requires password or session_token";
  }
  return std::nullopt;
}

std::optional<std::string> SchemaPacketValidator::validate_incoming(const json& packet) const {
  if (!_available) return std::nullopt;
  return _server_validator->first_error(packet);
}

std::filesystem::path program_folder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::filesystem::path find_packet_schema(const std::filesystem::path& program_folder) {
  const std::filesystem::path beside = program_folder / kPacketSchemaFileName;
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  // For a program in /opt/app/bin this gives /opt/app/share/tarvoss/packet_schema.json. Its
  // existence is not checked here; the validator's constructor copes with a missing file.
  return (program_folder.parent_path() / "share" / "tarvoss" / kPacketSchemaFileName).lexically_normal();
}

std::shared_ptr<const PacketValidator> program_packet_validator() {
  // A static local is initialised once, even when two threads make the first call together.
  // Without a program folder the accept-everything base class is used.
  static const std::shared_ptr<const PacketValidator> validator = [] {
    std::filesystem::path folder = program_folder();
    if (folder.empty()) return std::make_shared<const PacketValidator>();
    return std::shared_ptr<const PacketValidator>(
        std::make_shared<const SchemaPacketValidator>(find_packet_schema(folder)));
  }();
  return validator;
}

}  // namespace tarvoss::net
