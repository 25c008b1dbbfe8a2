#pragma once
// The records saved in identities.json and in export files: which fields they
// have, their kinds and defaults. Validating a raw document gives a complete
// record: every field present in a fixed order, unknown keys dropped, empty ids
// generated. Records stay plain ordered JSON maps everywhere else.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/common/json.h"

namespace tarvoss::config {

// A document that breaks a record's rules. what() names the place
// ("servers/K/port: ...") and the rule.
class ValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The small option profile kept in each server, in the root and in exports:
// local_table {}, social {}, audio {music_volume 20, ambience_volume 20},
// interface {invert_multiline_enter_behavior false, play_typing_sounds true}.
json default_options_profile();

// The empty identities root: last_server_id null, the default profile, no servers.
json default_identities();

struct IdentitiesValidation {
  json value;                         // the validated root, or default_identities()
  std::optional<std::string> error;   // set when the document was rejected
};

// Never throws: a document that fails anywhere gives the default root and the
// reason.
IdentitiesValidation validate_identities(const json& raw);

// Validates one export document (description, timestamp, non-empty list of
// servers) and returns it complete. Throws ValidationError; the messages
// "description cannot be empty" and "servers cannot be empty" are used as is.
json validate_exported_identities(const json& raw);

// Single records, for importers that hold a server or account on its own.
json validate_server(const json& raw);
json validate_account(const json& raw);

// New records from named values; the id is generated, every other field takes
// its default. `port` follows the port rule (a whole number, or text holding
// one); anything else throws ValidationError.
json make_server_record(const std::string& name, const std::string& host, const json& port,
                        const std::string& notes = "");
json make_account_record(const std::string& username, const std::string& password,
                         const std::string& refresh_token = "",
                         std::optional<int64_t> refresh_expires_at = std::nullopt,
                         const std::string& email = "", const std::string& notes = "");

// Compares two JSON values the way the file is judged for rewriting: map keys
// in any order, numbers by value.
bool json_equal_ignoring_order(const json& a, const json& b);

}  // namespace tarvoss::config
