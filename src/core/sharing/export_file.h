#pragma once
// The export file that carries saved servers (optionally with their accounts
// and their small option profile) to another installation, and the rules that
// compare an imported server with the stored ones. Nothing here touches the
// store or a window.
//
// The file holds account passwords in the clear (that is what makes it useful
// for moving accounts), so it is written with mode 0600. Refresh tokens and
// pinned certificates never leave the installation.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/json.h"

namespace tarvoss::sharing {

// The file name the exporter offers and the login dialog looks for in the
// working directory, and the file-type filter of both file dialogs.
inline constexpr const char* kExportFileName = "identities-export.json";
inline constexpr const char* kExportFileFilter = "JSON files (*.json)|*.json";

// Files larger than this, or nested deeper than kMaxExportDepth, are refused
// before they are parsed: no real export comes anywhere near either.
inline constexpr std::uintmax_t kMaxExportFileBytes = 8u * 1024u * 1024u;
inline constexpr int kMaxExportDepth = 32;

// A copy of a stored server record for the file: accounts (with passwords,
// empty refresh token, null expiry) only when `include_accounts`, the stored
// option profile only when `include_options` (else the default one), and
// last_account_id and trusted_certificate always null.
json build_export_server(const json& server, bool include_accounts, bool include_options);

// The document {description, timestamp, servers}, checked against the export
// record. Throws config::ValidationError with a readable description.
json build_export_document(const std::string& description, int64_t timestamp, std::vector<json> servers);

// Writes the document through the one settings writer (temp file + rename),
// mode 0600. Throws std::runtime_error with a readable description.
void write_export_file(const std::filesystem::path& path, const json& document);

// The parsed document when the file can be read, parsed and validated as an
// export; nothing otherwise (missing, too large, too deep, duplicate keys in
// one map, not JSON, not an export, a credential field longer than
// kMaxCredentialBytes). Never throws. The document is returned as
// parsed: unknown keys stay, missing fields stay missing.
std::optional<json> try_load_export_file(const std::filesystem::path& path);

// "%B %d, %Y at %I:%M %p" in local time, or "Unknown date".
std::string format_export_timestamp(int64_t seconds);

// The description (empty when missing; capped) and timestamp (0 when
// missing) of a loaded document, as the questions and note headers use them.
std::string export_description(const json& document);
int64_t export_timestamp(const json& document);

// For each imported server (by position), the id of the stored server with
// the same host (lower-cased, exact; later stored servers win), or nothing
// for a new server. An empty host never matches.
std::map<size_t, std::optional<std::string>> match_servers(const json& imported_servers,
                                                           const json& stored_servers);

struct ChangedAccount {
  json imported;
  json existing;
  std::string existing_id;
  std::vector<std::string> changed_fields;  // "password", "email", in that order
};

struct AccountComparison {
  std::vector<json> new_accounts;
  std::vector<ChangedAccount> changed;
};

// Imported accounts against a server's stored ones, matched by username
// without regard to case.
AccountComparison find_changed_accounts(const json& imported_accounts, const json& stored_accounts);

bool server_info_differs(const json& imported, const json& stored);
// "Name: old -> new" and "Port: old -> new" lines for what differs.
std::string build_server_info_display(const json& imported, const json& stored);
bool has_options_profile_data(const json& server);
bool has_meaningful_changes(const json& imported, const json& stored);

// Stored notes with the imported ones appended under a header naming the
// export; the stored notes unchanged when nothing was imported, or when they
// already hold that very block (the same file imported again). The imported
// notes and the description are capped; the stored notes are never cut.
std::string append_imported_notes(const std::string& stored, const std::string& imported,
                                  const std::string& description, int64_t timestamp);

// Text from a file is capped where it is shown or stored, since one field
// of a file may hold megabytes: names and usernames in lists and questions,
// the description, and each block of imported notes. What is cut ends in "…".
inline constexpr size_t kMaxShownChars = 200;
inline constexpr size_t kMaxImportedNotesChars = 4000;
// Hosts, usernames, passwords and e-mail addresses cannot be cut without
// breaking them: a file holding a longer one is refused by the loader.
inline constexpr size_t kMaxCredentialBytes = 1024;
// `text` cut after `max_chars` characters (code points), with "…" added.
std::string capped_text(const std::string& text, size_t max_chars);
// A server's name as it is shown and as an import stores it.
std::string imported_name(const json& server);

// Readers of an imported record with the fall-backs of the file format.
std::string imported_text(const json& record, const char* key);
const json& imported_accounts(const json& server);
// The record's name for a list: "Unknown" when missing; control characters
// (a hostile file's line breaks, escapes) become blanks.
std::string display_name(const json& server);

}  // namespace tarvoss::sharing
