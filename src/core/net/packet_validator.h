#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/common/json.h"
#include "core/net/json_schema.h"

namespace tarvoss::net {

// Checks packets in both directions. This base accepts everything (validation
// off); SchemaPacketValidator checks against packet_schema.json. Both checks
// are called from the UI thread and the connection thread at the same time,
// so implementations must not change state after loading.
class PacketValidator {
 public:
  virtual ~PacketValidator() = default;
  // Nothing when the packet is acceptable, else the reason it is refused.
  virtual std::optional<std::string> validate_outgoing(const json& packet) const {
    (void)packet;
    return std::nullopt;
  }
  virtual std::optional<std::string> validate_incoming(const json& packet) const {
    (void)packet;
    return std::nullopt;
  }
  // Whether checks are switched on.
  virtual bool available() const { return false; }
};

// The file's name. It lies beside the program (the build tree), or in the
// data folder beside the program's folder, `../share/tarvoss/` (where the
// package installs it, as it does the sounds).
inline constexpr const char* kPacketSchemaFileName = "packet_schema.json";

// Validation against the two schemas of packet_schema.json:
// `client_to_server` for what we send, `server_to_client` for what we receive.
class SchemaPacketValidator : public PacketValidator {
 public:
  // Reads the file once. A missing file switches validation off silently; an
  // unreadable or malformed file, a file without both schemas, or a schema
  // the validator cannot apply switch it off with the reason written to
  // the diagnostic output. Never throws.
  explicit SchemaPacketValidator(const std::filesystem::path& schema_file);
  // From a parsed file (tests, the command-line checker); writes nothing,
  // the reason validation is off is in problem().
  explicit SchemaPacketValidator(const json& schema_file);

  std::optional<std::string> validate_outgoing(const json& packet) const override;
  std::optional<std::string> validate_incoming(const json& packet) const override;
  bool available() const override { return _available; }
  // Why validation is off; empty when it is on (or the file is missing).
  const std::string& problem() const { return _problem; }

 private:
  void load(const json& document, const std::string& origin);

  bool _available = false;
  std::string _problem;
  std::optional<JsonSchema> _client_validator;
  std::optional<JsonSchema> _server_validator;
};

// The folder of the running program (empty when it cannot be found).
std::filesystem::path program_folder();

// The schema file for a program in `program_folder`: beside the program when
// it is there, else the one in the data folder (which may be missing too).
std::filesystem::path find_packet_schema(const std::filesystem::path& program_folder);

// The program's one validator: created on the first call from the schema
// found for the program's folder, never reloaded.
std::shared_ptr<const PacketValidator> program_packet_validator();

}  // namespace tarvoss::net
