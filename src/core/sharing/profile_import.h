#pragma once
// What the sharing dialog lists and what it does with the player's choices:
// the entries of the export and import lists, the export document of the
// chosen servers, and the import of chosen servers into the store with the
// account conflicts asked through a callback. An import either lands whole or
// leaves the store (file, memory and credential store) as it was.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace tarvoss::config {
class ConfigManager;
}

namespace tarvoss::sharing {

// One listed server and what the player chose for it.
struct ShareEntry {
  std::string server_id;       // export: the stored server's id
  size_t index = 0;            // import: position in the document's servers
  std::string name;            // for the list ("Unknown" when the record has none)
  size_t account_count = 0;    // export: its accounts; import: new + changed ones
  bool has_options = false;    // its option profile is not the default one
  bool is_new = false;         // import: no stored server has its host
  bool info_differs = false;   // import: name or port differ from the stored server
  std::optional<std::string> existing_id;  // the stored server it stands for
  // The player's choices.
  bool accounts = false;
  bool options = false;
  bool update_info = false;
  std::optional<bool> server_checked;
};

// Every stored server, in store order.
std::vector<ShareEntry> export_entries(config::ConfigManager& store);
// The document's servers that bring something: new ones, and matched ones
// with meaningful changes.
std::vector<ShareEntry> import_entries(const json& document, config::ConfigManager& store);

// The export document of the chosen entries (in the given order) from the
// store's records. Throws config::ValidationError.
json build_export(config::ConfigManager& store, const std::vector<ShareEntry>& chosen,
                  const std::string& description, int64_t timestamp);

// The player's answer to one account conflict.
enum class ConflictChoice { kUpdate, kSkip, kUpdateAll, kSkipAll };
// Asked with the imported username, the stored server's name and the names
// of the fields that differ.
using ConflictResolver = std::function<ConflictChoice(const std::string& username, const std::string& server_name,
                                                      const std::vector<std::string>& fields)>;

struct ImportCounts {
  int new_servers = 0;
  int updated_servers = 0;
  int new_accounts = 0;
  int updated_accounts = 0;
  int skipped_accounts = 0;
};

struct ImportResult {
  ImportCounts counts;
  std::optional<std::string> error;  // set when the import failed
  // When the import failed and putting the old state back failed too: what
  // the credential store and identities.json still hold that differs from
  // before the import, one sentence each. Empty when everything is as before.
  std::vector<std::string> left_over;
};

// Applies the chosen entries of `document` to the store. The changes are made
// on a copy of the store's record and saved once; when anything fails (a bad
// record, the file, the credential store), the store's record is put back and
// saved again, and the error is returned. When that second save fails as
// well, the credential store and the file are read back and what still
// differs from before the import is listed in `left_over`.
ImportResult import_profiles(config::ConfigManager& store, const json& document,
                             const std::vector<ShareEntry>& chosen, const ConflictResolver& resolve);

// What the player is told about a failed import: that it was rolled back, or
// exactly what could not be put back.
std::string import_failure_message(const ImportResult& result);

// "Imported 1 new server, 2 new accounts." or "No changes were made."
std::string import_summary(const ImportCounts& counts);
// "Successfully exported 2 servers."
std::string export_summary(size_t servers);
// "3 accounts", "1 account".
std::string count_text(size_t count, const std::string& singular);
// "3 accounts", "1 account", in the player's language.
std::string account_count_text(size_t count);

}  // namespace tarvoss::sharing
