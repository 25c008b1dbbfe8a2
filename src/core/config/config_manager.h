#pragma once
// The client's configuration store: the saved servers, accounts and trusted
// certificates (identities.json, private), the client option profiles
// (option_profiles.json, shareable) and, through a CredentialStore, the
// accounts' passwords and refresh tokens. Reads both files once when built and
// writes through on every change. Loading never fails outward.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "core/common/json.h"
#include "core/config/credential_store.h"
#include "core/config/option_paths.h"

namespace tarvoss::config {

// Fields update_server changes; each value given replaces the field as it is
// (no conversion or check).
struct ServerUpdate {
  std::optional<std::string> name{};
  std::optional<std::string> host{};
  std::optional<json> port{};
  std::optional<std::string> notes{};
};

// The optional values of a new account.
struct NewAccount {
  std::string email{};
  std::string notes{};
  std::string refresh_token{};
  std::optional<int64_t> refresh_expires_at{};
};

// Fields update_account changes; the expiry cannot be set back to null here.
struct AccountUpdate {
  std::optional<std::string> username{};
  std::optional<std::string> password{};
  std::optional<std::string> refresh_token{};
  std::optional<int64_t> refresh_expires_at{};
  std::optional<std::string> email{};
  std::optional<std::string> notes{};
};

// The user's home folder and the settings folder inside it (.tarvoss), where
// identities.json, option_profiles.json and preferences.json live.
std::filesystem::path home_dir();
std::filesystem::path default_settings_dir();

// A settings file that could not be written, and why.
struct SaveFailure {
  std::filesystem::path file;
  std::string reason;
};

// Why secrets of an account are not known: the credential store could not be
// read (it did not answer, or its collection is locked).
struct UnreadSecrets {
  std::string reason;
  bool locked = false;
};

// Where the secrets stand when the credential store does not take them.
struct SecretsStatus {
  bool kept_in_memory = false;      // what is written now lives in this process only
  bool some_unknown = false;        // entries the store holds could not be read
  bool locked = false;              // because its collection is locked
  std::string reason;
  bool clear_text_in_file = false;  // passwords left in identities.json stay there
};

// What the player is told about `status` (the "Passwords Not Stored" box),
// empty when there is nothing to tell.
std::string secrets_not_stored_message(const SecretsStatus& status);
// Why an account's password could not be used for a login.
std::string password_not_read_message(const UnreadSecrets& why);

// identities.json could not be used at load.
struct LoadFailure {
  std::filesystem::path file;
  std::string reason;
};

class ConfigManager {
 public:
  // `base_path` is the settings folder (default: .tarvoss in the home folder);
  // it is created by the first save, not here. `credentials` defaults to the
  // run's Secret Service store.
  explicit ConfigManager(std::optional<std::filesystem::path> base_path = std::nullopt,
                         std::shared_ptr<CredentialStore> credentials = nullptr);
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  const std::filesystem::path& settings_dir() const { return settings_dir_; }
  const std::filesystem::path& identities_path() const { return identities_path_; }
  const std::filesystem::path& profiles_path() const { return profiles_path_; }

  // Guards the in-memory records. Every operation holds it while it reads or
  // changes them, never while it writes the keyring or a file: a save copies
  // what it writes under the lock and writes it without. Callers that read or
  // change the live records or maps in place hold it too, and give it back
  // before calling an operation that saves.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const;

  // ---- identities -------------------------------------------------------
  std::optional<std::string> get_last_server_id() const;
  std::optional<std::string> get_last_account_id(const std::string& server_id) const;
  json* get_server_by_id(const std::string& server_id);  // live record or nullptr
  json& get_all_servers();                                // live servers map
  // Throws ValidationError when `port` is not a whole number (or text holding one).
  std::string add_server(const std::string& name, const std::string& host, const json& port,
                         const std::string& notes = "");
  void update_server(const std::string& server_id, const ServerUpdate& update);
  void delete_server(const std::string& server_id);
  std::string get_server_display_name(const std::string& server_id) const;
  std::optional<std::string> get_server_url(const std::string& server_id) const;
  void set_last_server(const std::string& server_id);
  std::optional<json> get_trusted_certificate(const std::string& server_id) const;  // a copy
  void set_trusted_certificate(const std::string& server_id, const json& entry);
  // Stores the entry only when the server has none (a trusted certificate is
  // written once); true when it was stored.
  bool add_trusted_certificate(const std::string& server_id, const json& entry);
  void clear_trusted_certificate(const std::string& server_id);
  // The live accounts map; for an unknown server an empty map that is not stored.
  json& get_server_accounts(const std::string& server_id);
  json* get_account_by_id(const std::string& server_id, const std::string& account_id);
  std::optional<std::string> add_account(const std::string& server_id, const std::string& username,
                                         const std::string& password, const NewAccount& extra = {});
  void update_account(const std::string& server_id, const std::string& account_id, const AccountUpdate& update);
  void delete_account(const std::string& server_id, const std::string& account_id);
  void set_last_account(const std::string& server_id, const std::string& account_id);
  void save_identities();
  // As save_identities, but also gives the first failure (of the file or of
  // the credential store), for callers that undo their change when it fails.
  std::optional<std::string> try_save_identities();
  void save();  // identities, then profiles

  // The failure of the last save that failed to write its file, cleared by
  // the next save that succeeds. Dialogs that save show it to the player.
  std::optional<SaveFailure> last_save_failure() const;
  // Set when identities.json existed but could not be read or used, so the
  // store started empty.
  std::optional<LoadFailure> identities_load_failure() const;
  // Moves the unusable identities.json out of the way now (it would be moved
  // by the first save anyway) and answers where it went; nothing when there
  // is nothing to move or the move failed.
  std::optional<std::filesystem::path> set_aside_unusable_identities();
  // True while passwords or refresh tokens live only in this process because
  // the credential store did not answer.
  bool secrets_kept_in_memory() const;
  // Secrets the credential store could not read at load are unknown, not
  // empty: a save never deletes their entries, until the player sets or
  // clears them (update_account) or deletes the account. These ask the
  // store again and fill in what it now answers; they answer why some
  // secret (of the account, or of any account) is still unknown.
  std::optional<UnreadSecrets> read_unknown_secrets(const std::string& server_id, const std::string& account_id);
  std::optional<UnreadSecrets> read_unknown_secrets();
  SecretsStatus secrets_status() const;
  bool is_secret_unknown(const std::string& server_id, const std::string& account_id, const std::string& kind) const;
  const std::shared_ptr<CredentialStore>& credential_store() const { return credentials_; }

  // The whole in-memory identities record (with real secrets). The sharing
  // dialog copies it before an import and puts the copy back on failure.
  json& identities();
  void set_identities(json record);

  // ---- option profiles ---------------------------------------------------
  // A fresh copy of the defaults with the server's overrides merged over them.
  json get_client_options(const std::optional<std::string>& server_id = std::nullopt) const;
  // Sets an option in the defaults (no server id) or in the server's
  // overrides, then saves. Key-path errors are thrown and nothing is saved.
  void set_client_option(const KeyPath& path, json value, const std::optional<std::string>& server_id = std::nullopt,
                         bool create = false);
  // Removes a server override so the default applies again; saves when
  // something was removed and returns whether it was.
  bool clear_server_override(const std::string& server_id, const KeyPath& path, bool delete_empty_layers = true);
  void save_profiles();
  // The whole in-memory profiles map (client_options_defaults, server_options).
  json& profiles();

 private:
  // Both answer whether the file should be written again at once.
  bool load_identities();
  bool load_profiles();
  // True when every secret and then the file were written; otherwise the
  // first failure goes to `error` when given. The file is written only when
  // the keyring took every secret.
  bool write_identities(std::string* error = nullptr);
  using SecretKey = std::tuple<std::string, std::string, std::string>;
  // Writes the non-empty secrets of `record`; keys of `unknown` that were
  // written are taken out of it, and the record's pairs join `known`. The
  // first failure, or "".
  std::string store_secrets(const json& record, std::set<SecretKey>& unknown,
                            std::set<std::pair<std::string, std::string>>& known);
  // Once the file is written: removes the entries of empty secrets (but not
  // of unknown ones) and of pairs in `known` that are gone; `known` becomes
  // what the keyring may hold. The first failure, or "".
  std::string remove_secrets(const json& record, std::set<std::pair<std::string, std::string>>& known,
                             const std::set<SecretKey>& unknown);
  std::optional<UnreadSecrets> read_unknown(const std::optional<std::pair<std::string, std::string>>& only);
  bool write_profiles();
  // One save at a time: begin_save waits (without the lock) until no other
  // save runs and returns the lock held; end_save lets the next one go.
  std::unique_lock<std::recursive_mutex> begin_save();
  void end_save(std::unique_lock<std::recursive_mutex>& lock);
  const json* find_server(const std::string& server_id) const;
  json* find_server(const std::string& server_id);

  mutable std::recursive_mutex mutex_;
  std::condition_variable_any save_done_;
  bool saving_ = false;
  std::filesystem::path settings_dir_, identities_path_, profiles_path_;
  std::shared_ptr<CredentialStore> credentials_;
  json identities_;
  json profiles_;
  std::set<std::pair<std::string, std::string>> known_pairs_;
  // Secrets the credential store could not read, and the last reason.
  std::set<SecretKey> unknown_secrets_;
  UnreadSecrets unread_reason_;
  json unknown_server_accounts_ = json::object();
  // A file that could not be used at load is moved aside before the first
  // save replaces it.
  bool identities_bad_ = false;
  bool profiles_bad_ = false;
  std::optional<LoadFailure> identities_load_failure_;
  std::optional<SaveFailure> last_save_failure_;
  // Secrets found in clear in identities.json at load, by (server, account,
  // kind). They stay in the file until the credential store holds them for
  // good, so the one lasting copy is never thrown away.
  std::map<std::tuple<std::string, std::string, std::string>, std::string> clear_text_secrets_;
};

}  // namespace tarvoss::config
