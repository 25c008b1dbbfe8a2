/*
 * Lists what can be exported or imported, builds the export document and applies an import to the
 * store. import_entries compares a loaded document with the store and yields one entry per server
 * worth offering; import_profiles takes the chosen entries with the same document, since an entry
 * refers to its server by position. Importer makes the changes on a private copy of the identities
 * record, which reaches the store only when all entries went through. If saving fails, the earlier
 * record is put back and saved again; if that fails too, the credential store and the file are
 * read back to report what differs. The remaining functions word the results.
 */
#include "core/sharing/profile_import.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/common/i18n.h"
#include "core/common/json_file.h"
#include "core/common/packet_fields.h"
#include "core/config/config_manager.h"
#include "core/config/config_schemas.h"
#include "core/config/credential_store.h"
#include "core/sharing/export_file.h"

namespace tarvoss::sharing {
using config::ConfigManager;

namespace {

// The result is used as a reference, so the document has to outlive it.
const json& document_servers(const json& document) { return fields::get_array(document, "servers"); }

// The imported server as a complete record: the port as a number, the option
// profile without keys it does not keep. Its ids are never used.
json normalised(const json& imported) { return config::validate_server(imported); }

// Notes of a new server or account, kept as they are up to the cap.
std::string imported_notes(const json& record) {
  return capped_text(imported_text(record, "notes"), kMaxImportedNotesChars);
}

// Makes sure there is an object to insert into: a missing "servers" is created, and a value of
// another type is replaced by an empty object. The reference points into `record`.
json& servers_of(json& record) {
  json& servers = record["servers"];
  if (!servers.is_object()) servers = json::object();
  return servers;
}

json& accounts_of(json& server) {
  json& accounts = server["accounts"];
  if (!accounts.is_object()) accounts = json::object();
  return accounts;
}

// A fresh id that no stored server (or account of this server) uses, even
// should the random generator repeat itself.
template <typename Make>
json fresh_record(const json& taken, const char* id_key, Make&& make) {
  for (;;) {
    // `make` runs again after each clash, so it has to produce a new id every time and must not
    // move from what it captured.
    json record = make();
    if (!taken.contains(record[id_key].get<std::string>())) return record;
  }
}

// Applies chosen entries one after the other to its own copy of the identities record and counts
// what it did. An exception leaves that copy half changed, so the caller must then drop it. The
// description and timestamp are taken from the document once, for the headers of imported notes.
class Importer {
 public:
  Importer(json record, const json& document, const ConflictResolver& resolve)
      : record_(std::move(record)),
        resolve_(resolve),
        description_(export_description(document)),
        timestamp_(export_timestamp(document)) {}

  void import_new(const json& imported, const ShareEntry& entry) {
    // Validated before anything is added; a refusal throws and ends the whole import. Only the
    // port and the options are taken from this copy, the texts come from the imported record.
    const json full = normalised(imported);
    json& servers = servers_of(record_);
    // The record is built from name, host, port and notes alone, so ids, a last account or a
    // pinned certificate found in the file are not taken over.
    json server = fresh_record(servers, "server_id", [&] {
      return config::make_server_record(imported_name(imported), imported_text(imported, "host"), full["port"],
                                        imported_notes(imported));
    });
    ++counts_.new_servers;
    if (entry.accounts) {
      for (const auto& [key, account] : imported_accounts(imported).items()) {
        add_account(server, account);
      }
    }
    if (entry.options && has_options_profile_data(imported)) server["options_profile"] = full["options_profile"];
    // The id is copied out first because the record is moved from in the next line.
    const std::string id = server["server_id"];
    servers[id] = std::move(server);
  }

  void import_existing(const json& imported, const ShareEntry& entry) {
    json& servers = servers_of(record_);
    // The record is a snapshot taken after the list was shown, so the server may be gone by now.
    // The entry is then passed over without an error and counts nothing.
    if (!entry.existing_id || !servers.contains(*entry.existing_id)) return;
    json& stored = servers[*entry.existing_id];
    if (!stored.is_object()) return;
    const json full = normalised(imported);
    bool updated = false;

    // Server notes come along only with a name or port difference; notes alone do not set
    // info_differs.
    if (entry.update_info && entry.info_differs) {
      // The document is kept as parsed, so a field may be missing. A missing name would read as
      // empty text and wipe the stored one.
      if (imported.contains("name")) stored["name"] = imported_name(imported);
      if (imported.contains("port")) stored["port"] = full["port"];
      stored["notes"] = append_imported_notes(imported_text(stored, "notes"), imported_text(imported, "notes"),
                                              description_, timestamp_);
      updated = true;
    }

    if (entry.accounts) {
      // The comparison holds copies and ids, not pointers into `stored`, so accounts can be added
      // and changed below while it is in use.
      const AccountComparison comparison = find_changed_accounts(imported_accounts(imported), accounts_of(stored));
      for (const json& account : comparison.new_accounts) add_account(stored, account);
      // Read after the update above, so the questions show the new name if it was just taken over.
      const std::string server_name = stored.contains("name") ? imported_name(stored) : "Unknown";
      // Both flags last for this server only; the next server's conflicts are asked about again.
      bool update_all = false, skip_all = false;
      for (const ChangedAccount& changed : comparison.changed) {
        // Once an "all" answer was given, the resolver is not called again for this server. With
        // three changed accounts and the answers kUpdate and kSkipAll, the third is skipped
        // without a question: one updated, two skipped.
        ConflictChoice choice = skip_all     ? ConflictChoice::kSkip
                                : update_all ? ConflictChoice::kUpdate
                                             : resolve_(capped_text(imported_text(changed.imported, "username"),
                                                                    kMaxShownChars),
                                                        server_name, changed.changed_fields);
        if (choice == ConflictChoice::kUpdateAll) update_all = true;
        if (choice == ConflictChoice::kSkipAll) skip_all = true;
        if (choice == ConflictChoice::kUpdate || choice == ConflictChoice::kUpdateAll) {
          apply_account_update(accounts_of(stored)[changed.existing_id], changed);
          ++counts_.updated_accounts;
        } else {
          ++counts_.skipped_accounts;
        }
      }
      if (!comparison.new_accounts.empty() || !comparison.changed.empty()) updated = true;
    }

    if (entry.options && has_options_profile_data(imported)) {
      // The stored profile is replaced as a whole, not merged key by key.
      stored["options_profile"] = full["options_profile"];
      updated = true;
    }
    // Counts the server once, however many of its parts changed.
    if (updated) ++counts_.updated_servers;
  }

  // Not const, so that import_profiles can move the finished record out.
  json& record() { return record_; }
  const ImportCounts& counts() const { return counts_; }

 private:
  // Used for new servers and for existing ones. The refresh token is left empty and its expiry
  // unset, whatever the file holds.
  void add_account(json& server, const json& imported) {
    json& accounts = accounts_of(server);
    json account = fresh_record(accounts, "account_id", [&] {
      return config::make_account_record(imported_text(imported, "username"), imported_text(imported, "password"),
                                         "", std::nullopt, imported_text(imported, "email"),
                                         imported_notes(imported));
    });
    const std::string id = account["account_id"];
    accounts[id] = std::move(account);
    ++counts_.new_accounts;
  }

  // The stored username stays as it is, capitals included.
  void apply_account_update(json& stored, const ChangedAccount& changed) {
    for (const std::string& field : changed.changed_fields) {
      stored[field] = imported_text(changed.imported, field.c_str());
    }
    stored["notes"] = append_imported_notes(imported_text(stored, "notes"), imported_text(changed.imported, "notes"),
                                            description_, timestamp_);
  }

  json record_;
  // Only a reference: the resolver must outlive the importer.
  const ConflictResolver& resolve_;
  std::string description_;
  int64_t timestamp_;
  ImportCounts counts_;
};

// ---- what a failed rollback left behind ----------------------------------

constexpr std::pair<const char*, const char*> kSecretKinds[] = {{config::kPasswordKind, N_("password")},
                                                                {config::kRefreshTokenKind, N_("refresh token")}};

// One account as seen from both sides of the import. An account the import added has no `before`,
// and one known only from the earlier record has no `imported`.
struct AccountPlace {
  std::string server_name, username;
  json before;    // the account before the import, or null
  json imported;  // the account the import saved, or null
};

std::string quoted_place(const AccountPlace& place) {
  return "account '" + place.username + "' on server '" + place.server_name + "'";
}

// Every account of `before` and of `imported`, by server id and account id.
// Servers are named as the player knows them: by their name before the import.
std::map<std::pair<std::string, std::string>, AccountPlace> account_places(const json& before, const json& imported) {
  std::map<std::pair<std::string, std::string>, AccountPlace> places;
  const json& servers_before = fields::get_object(before, "servers");
  auto collect = [&](const json& record, bool is_before) {
    const json& servers = fields::get_object(record, "servers");
    for (const auto& [server_id, server] : servers.items()) {
      const json& known = servers_before.contains(server_id) ? servers_before.at(server_id) : server;
      for (const auto& [account_id, account] : fields::get_object(server, "accounts").items()) {
        // Creates the place on the first visit and finds it again on the second, so an account in
        // both records ends up with both sides filled.
        AccountPlace& place = places[{server_id, account_id}];
        if (place.username.empty()) place.username = capped_text(imported_text(account, "username"), kMaxShownChars);
        if (place.server_name.empty()) place.server_name = display_name(known);
        (is_before ? place.before : place.imported) = account;
      }
    }
  };
  // The earlier record has to go first: names are set only while empty, so this pass decides the
  // username shown for an account that existed before.
  collect(before, true);
  collect(imported, false);
  return places;
}

// Reads each secret of each account back and reports those that differ from the state before the
// import. For an added account nothing is expected; if the store holds the password the import
// saved, the line says it still holds the imported one.
std::vector<std::string> secrets_left(config::CredentialStore& secrets, const json& before, const json& imported) {
  std::vector<std::string> lines;
  for (const auto& [ids, place] : account_places(before, imported)) {
    for (const auto& [kind, word] : kSecretKinds) {
      // The kind serves both as the key in the credential store and as the field name in the
      // account record.
      const std::string expected = place.before.is_object() ? imported_text(place.before, kind) : "";
      std::optional<std::string> actual;
      try {
        actual = secrets.read_secret(ids.first, ids.second, kind);
      } catch (const std::exception&) {
        lines.push_back(i18n::fill(i18n::tr("The %s of %s could not be read back from the credential store."),
                                   {i18n::tr(word), quoted_place(place)}));
        // A failed read is reported and the loop goes on, so the other secrets are still checked.
        continue;
      }
      // A secret that is absent counts the same as an empty one.
      const std::string held = actual.value_or("");
      if (held == expected) continue;
      const std::string imported_value = place.imported.is_object() ? imported_text(place.imported, kind) : "";
      // A secret that is gone although one was expected is not called imported; it gets the
      // general line below.
      if (!held.empty() && held == imported_value) {
        lines.push_back(i18n::fill(i18n::tr("The credential store still holds the imported %s of %s."),
                                   {i18n::tr(word), quoted_place(place)}));
      } else {
        lines.push_back(
            i18n::fill(i18n::tr("The %s of %s in the credential store is not the one it held before the import."),
                       {i18n::tr(word), quoted_place(place)}));
      }
    }
  }
  return lines;
}

// A server record as the file holds it: secrets are never compared.
json without_secrets(json server) {
  if (server.is_object() && server.contains("accounts") && server["accounts"].is_object()) {
    for (json& account : server["accounts"]) {
      if (!account.is_object()) continue;
      // Works on a by-value copy, so the caller's record keeps its secrets. Erasing a key that is
      // not there does nothing.
      for (const auto& [kind, word] : kSecretKinds) account.erase(kind);
    }
  }
  return server;
}

std::vector<std::string> file_left(const std::filesystem::path& path, const json& before) {
  const std::string file = path.filename().string();
  const json& servers_before = fields::get_object(before, "servers");
  json on_disk = json::object();
  try {
    // A missing file counts as one without servers, so each server known before is reported as no
    // longer held.
    if (std::filesystem::exists(path)) on_disk = parse_settings_json(read_text_file(path));
  } catch (const std::exception&) {
    return {file + " could not be read back."};
  }
  const json& servers_after = fields::get_object(on_disk, "servers");
  std::vector<std::string> lines;
  for (const auto& [id, server] : servers_after.items()) {
    if (!servers_before.contains(id)) {
      lines.push_back(file + " still holds the imported server '" + display_name(server) + "'.");
    } else if (without_secrets(server) != without_secrets(servers_before.at(id))) {
      lines.push_back(file + " still holds imported changes to server '" + display_name(servers_before.at(id)) + "'.");
    }
  }
  // The loop above sees only servers that are in the file; this one finds those that vanished from
  // it.
  for (const auto& [id, server] : servers_before.items()) {
    if (!servers_after.contains(id)) lines.push_back(file + " no longer holds server '" + display_name(server) + "'.");
  }
  return lines;
}

}  // namespace

// Offers every stored server with its full account count. The lock is held for the whole walk over
// the store's records.
std::vector<ShareEntry> export_entries(ConfigManager& store) {
  auto guard = store.lock();
  std::vector<ShareEntry> entries;
  for (const auto& [id, server] : store.get_all_servers().items()) {
    ShareEntry entry;
    entry.server_id = id;
    entry.existing_id = id;
    entry.name = display_name(server);
    entry.account_count = imported_accounts(server).size();
    entry.has_options = has_options_profile_data(server);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<ShareEntry> import_entries(const json& document, ConfigManager& store) {
  auto guard = store.lock();
  const json& stored_servers = store.get_all_servers();
  const json& imported = document_servers(document);
  const auto matches = match_servers(imported, stored_servers);
  std::vector<ShareEntry> entries;
  for (size_t i = 0; i < imported.size(); ++i) {
    const json& server = imported[i];
    ShareEntry entry;
    // The position in the document, not in the list returned: if the second of three servers has
    // nothing new, the entries carry 0 and 2.
    entry.index = i;
    entry.name = display_name(server);
    entry.has_options = has_options_profile_data(server);
    const std::optional<std::string>& match = matches.at(i);
    if (!match) {
      entry.is_new = true;
      entry.account_count = imported_accounts(server).size();
    } else {
      // The id came from this same map under the same lock, so at() finds it.
      const json& stored = stored_servers.at(*match);
      if (!has_meaningful_changes(server, stored)) continue;
      entry.existing_id = match;
      entry.info_differs = server_info_differs(server, stored);
      const AccountComparison accounts = find_changed_accounts(imported_accounts(server), imported_accounts(stored));
      // For a known server only accounts that are new or changed are counted; for a new server,
      // all of them.
      entry.account_count = accounts.new_accounts.size() + accounts.changed.size();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

json build_export(ConfigManager& store, const std::vector<ShareEntry>& chosen, const std::string& description,
                  int64_t timestamp) {
  std::vector<json> servers;
  {
    auto guard = store.lock();
    for (const ShareEntry& entry : chosen) {
      const json* server = store.get_server_by_id(entry.server_id);
      // The lock covers just the copying; validation then works on the copies. A server removed
      // since the list was made is left out, so the document may hold fewer servers than were
      // chosen.
      if (server) servers.push_back(build_export_server(*server, entry.accounts, entry.options));
    }
  }
  return build_export_document(description, timestamp, std::move(servers));
}

ImportResult import_profiles(ConfigManager& store, const json& document, const std::vector<ShareEntry>& chosen,
                             const ConflictResolver& resolve) {
  json snapshot;
  {
    auto guard = store.lock();
    snapshot = store.identities();
  }
  ImportResult result;
  // The importer gets its own copy; `snapshot` stays untouched for the rollback and for the
  // comparison after it.
  Importer importer(snapshot, document, resolve);
  try {
    const json& servers = document_servers(document);
    // The entries share one working record, so a later entry that matches the same stored server
    // sees what an earlier one changed.
    for (const ShareEntry& entry : chosen) {
      // Catches an entry made from another document: index 2 is refused when the file holds two
      // servers.
      if (entry.index >= servers.size()) throw std::runtime_error("the file has no server " + std::to_string(entry.index));
      const json& imported = servers[entry.index];
      if (!imported.is_object()) throw std::runtime_error("a server of the file is not a record");
      if (entry.is_new) {
        importer.import_new(imported, entry);
      } else {
        importer.import_existing(imported, entry);
      }
    }
  } catch (const std::exception& e) {
    // Nothing reached the store yet.
    result.error = e.what();
    return result;
  }
  result.counts = importer.counts();
  // Copied before the record is moved into the store; secrets_left needs it to recognise imported
  // secrets.
  const json imported = importer.record();
  store.set_identities(std::move(importer.record()));
  if (auto error = store.try_save_identities()) {
    // Put back the record, the secrets and, where it was replaced, the file.
    store.set_identities(snapshot);
    result.error = *error;
    // Nothing counts as imported after a failed save.
    result.counts = {};
    // An empty result means the earlier state was saved again, and left_over stays empty.
    if (store.try_save_identities()) {
      // The credential store or the file refused again: find out, by reading
      // them back, what they hold that differs from before.
      const std::shared_ptr<config::CredentialStore> secrets = store.credential_store();
      result.left_over = secrets_left(*secrets, snapshot, imported);
      for (std::string& line : file_left(store.identities_path(), snapshot)) result.left_over.push_back(std::move(line));
    }
  }
  return result;
}

std::string import_failure_message(const ImportResult& result) {
  const std::string error = result.error.value_or("");
  // An empty left_over reads as a complete rollback. That also fits an import that failed before
  // it reached the store.
  if (result.left_over.empty()) return i18n::fill(i18n::tr("Import failed and changes were rolled back: %s"), {error});
  std::string message = i18n::fill(i18n::tr("Import failed: %s"), {error}) + "\n\n" +
                        i18n::tr("The changes could not all be rolled back:");
  for (const std::string& line : result.left_over) message += "\n" + line;
  return message;
}

std::string count_text(size_t count, const std::string& singular) {
  // Adds a plain "s", so 0 gives "0 servers" and 1 gives "1 server"; only for words with a regular
  // English plural.
  return std::to_string(count) + " " + singular + (count == 1 ? "" : "s");
}

std::string account_count_text(size_t count) {
  return i18n::fill(i18n::tr_n("%s account", "%s accounts", count), {std::to_string(count)});
}

std::string import_summary(const ImportCounts& counts) {
  std::string parts;
  // Takes a plain function pointer, which the lambdas below convert to because they capture
  // nothing. Zero counts are left out: one new server and three new accounts give "Imported 1 new
  // server, 3 new accounts."
  auto add = [&parts](int count, const char* (*text)(unsigned long)) {
    if (count == 0) return;
    if (!parts.empty()) parts += ", ";
    parts += i18n::fill(text(static_cast<unsigned long>(count)), {std::to_string(count)});
  };
  add(counts.new_servers, [](unsigned long n) { return i18n::tr_n("%s new server", "%s new servers", n); });
  add(counts.updated_servers, [](unsigned long n) { return i18n::tr_n("%s updated server", "%s updated servers", n); });
  add(counts.new_accounts, [](unsigned long n) { return i18n::tr_n("%s new account", "%s new accounts", n); });
  add(counts.updated_accounts,
      [](unsigned long n) { return i18n::tr_n("%s updated account", "%s updated accounts", n); });
  add(counts.skipped_accounts,
      [](unsigned long n) { return i18n::tr_n("%s skipped account", "%s skipped accounts", n); });
  return parts.empty() ? std::string(i18n::tr("No changes were made.")) : i18n::fill(i18n::tr("Imported %s."), {parts});
}

std::string export_summary(size_t servers) {
  // The count is passed twice: as a number to choose the plural form and as text to fill the
  // placeholder.
  return i18n::fill(i18n::tr_n("Successfully exported %s server.", "Successfully exported %s servers.", servers),
                    {std::to_string(servers)});
}

}  // namespace tarvoss::sharing
