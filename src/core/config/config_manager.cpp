/*
 * Keeps the servers, accounts and option profiles in memory as JSON and saves them to two files in
 * the settings folder, while passwords and refresh tokens go to a credential store. The
 * constructor loads both records and fills in the secrets; after that, the methods that change
 * something edit the record under a recursive mutex, let go of it, and then save. A save runs
 * between begin_save and end_save, works on a copy of the record and merges its bookkeeping back
 * afterwards. Two sets guide what a save may do to the keyring: secrets that could not be read,
 * and accounts that may have entries there. Methods that return references or pointers hand out
 * parts of the live record, so their users need lock().
 */
#include "core/config/config_manager.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/common/i18n.h"
#include "core/common/json_file.h"
#include "core/common/logging.h"
#include "core/common/packet_fields.h"
#include "core/config/config_schemas.h"
#include "core/config/host_field.h"
#include "core/config/option_profiles.h"

namespace tarvoss::config {
namespace fs = std::filesystem;

namespace {

// Each kind serves twice: as the key given to the credential store and as the name of the field in
// the account record.
constexpr const char* kSecretKinds[] = {kPasswordKind, kRefreshTokenKind};

}  // namespace

// Tries a non-empty HOME first, then the user's entry in the password database, then the current
// folder.
fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid_r puts the entry's strings into this buffer, so pw_dir points into it. The return
  // statement builds a path of its own before the buffer goes. If the buffer were too small, the
  // call would report an error and the current folder would be used.
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return fs::current_path();
}

fs::path default_settings_dir() { return home_dir() / ".tarvoss"; }

namespace {

// A missing field and one that is not a string both read as empty, so callers need no type checks
// of their own.
std::string text_or_empty(const json& record, const char* key) {
  return fields::get_string(record, key, "");
}

// Calls `fn(server_id, account_id, account)` for every account record.
template <typename Record, typename Fn>
void for_each_account(Record& identities, Fn&& fn) {
  // Levels that are missing or of the wrong type are skipped, so a damaged server does not stop
  // the walk over the others. The callback gets a reference into the record and may change the
  // account's fields, but must not add or remove accounts or servers while the loop runs.
  auto servers = identities.find("servers");
  if (servers == identities.end() || !servers->is_object()) return;
  for (auto& [server_id, server] : servers->items()) {
    if (!server.is_object()) continue;
    auto accounts = server.find("accounts");
    if (accounts == server.end() || !accounts->is_object()) continue;
    for (auto& [account_id, account] : accounts->items()) {
      if (account.is_object()) fn(server_id, account_id, account);
    }
  }
}

// Moves a file that could not be used at load out of the way of the first save.
void keep_bad_file_aside(bool& bad, const fs::path& path) {
  // The flag drops before the move is tried. A caller that still finds it set afterwards knows
  // that this step was not reached.
  if (!bad) return;
  bad = false;
  if (auto aside = keep_aside(path)) {
    logging::note("Kept the unusable " + path.filename().string() + " as " + aside->string());
  } else {
    // The overload with an error code does not throw. A file that no longer exists needs no note,
    // because there was nothing to keep.
    std::error_code ec;
    if (fs::exists(path, ec)) logging::note("Could not keep the unusable " + path.string() + " aside");
  }
}

}  // namespace

// Without a base path the default folder is used, and a null credential store is replaced by the
// default one, so credentials_ can be used without a check. Both file paths are built from
// settings_dir_, which therefore has to be initialised before them.
ConfigManager::ConfigManager(std::optional<fs::path> base_path, std::shared_ptr<CredentialStore> credentials)
    : settings_dir_(base_path ? *base_path : default_settings_dir()),
      identities_path_(settings_dir_ / "identities.json"),
      profiles_path_(settings_dir_ / "option_profiles.json"),
      credentials_(credentials ? std::move(credentials) : default_credential_store()) {
  // Nobody else can reach the store yet: no lock while reading the files and
  // the keyring. A save cut short earlier (the program killed before its
  // rename) left a temporary file behind: it holds nothing the real file
  // lacks that can still be trusted, so it goes.
  for (const fs::path& file : {identities_path_, profiles_path_}) {
    if (remove_interrupted_writes(file) > 0) {
      logging::note("Removed what an interrupted save of " + file.filename().string() + " left behind.");
    }
  }
  // The load answers whether the file needs writing again. A failed load answers false, so an
  // unusable file is not replaced merely by starting the program.
  if (load_identities() && write_identities()) logging::note("Identities validated and saved.");
  if (load_profiles() && write_profiles()) logging::note("Profile migration completed and saved to disk.");
}

// For callers that use a returned reference or make several calls that belong together. The mutex
// is recursive, so methods that lock it themselves can be called while this is held.
std::unique_lock<std::recursive_mutex> ConfigManager::lock() const { return std::unique_lock(mutex_); }

// ---- identities: load and save ---------------------------------------------

bool ConfigManager::load_identities() {
  // Starting from the defaults means that every early return below leaves a complete record in
  // memory.
  identities_ = default_identities();
  std::error_code ec;
  // Only a file that is definitely missing counts as a first start. If the check itself fails, for
  // instance for lack of access to the folder, reading goes on and the failure is recorded below.
  if (!fs::exists(identities_path_, ec) && !ec) return false;
  json parsed;
  try {
    parsed = parse_settings_json(read_text_file(identities_path_));
  } catch (const std::exception& e) {
    logging::note(std::string("Error loading identities: ") + e.what());
    // The flag makes the next save move the file aside first; the failure record keeps the path
    // and reason for whoever asks later.
    identities_bad_ = true;
    identities_load_failure_ = LoadFailure{identities_path_, e.what()};
    return false;
  }
  // Text that parses as JSON can still have the wrong structure. It is treated like an unreadable
  // file: the defaults stay and the file is marked.
  IdentitiesValidation validated = validate_identities(parsed);
  if (validated.error) {
    logging::note("Error loading identities: " + *validated.error);
    identities_bad_ = true;
    identities_load_failure_ = LoadFailure{identities_path_, *validated.error};
    return false;
  }
  // Compares what validation produced with what the file held. A mere difference in key order is
  // no reason to write the file.
  bool rewrite = !json_equal_ignoring_order(validated.value, parsed);
  identities_ = std::move(validated.value);

  for_each_account(identities_, [&](const std::string& server_id, const std::string& account_id, json& account) {
    for (const char* kind : kSecretKinds) {
      // get_ref throws when the field is not a string, so this loop depends on validation having
      // left a string for both kinds.
      json& value = account[kind];
      if (!value.get_ref<const std::string&>().empty()) {
        // A secret left in the file from an older version: use it, and move
        // it to the credential store now rather than leave it in clear.
        clear_text_secrets_[{server_id, account_id, kind}] = value.get<std::string>();
        // Text from the file wins: the credential store is not asked for this kind.
        continue;
      }
      std::optional<std::string> secret;
      // Each read has its own try, so one failing entry does not keep the remaining secrets from
      // being read.
      try {
        secret = credentials_->read_secret(server_id, account_id, kind);
      } catch (const std::exception& e) {
        // Unknown, not empty: no save may delete what the keyring holds.
        unknown_secrets_.emplace(server_id, account_id, kind);
        unread_reason_ = {e.what(), says_locked(e)};
      }
      // The field ends up empty both when the store has no entry and when reading failed. Only
      // unknown_secrets_ tells the two apart, and remove_secrets relies on it before deleting
      // anything.
      value = secret.value_or("");
    }
    // Recorded even when both secrets are empty or unread. If the account later disappears from
    // the record, this pair is what tells a save to delete its keyring entries.
    known_pairs_.emplace(server_id, account_id);
  });

  // Secrets found in clear move to the keyring at once when it lasts; with
  // none, the save would write the same file again at every start.
  return rewrite || (!clear_text_secrets_.empty() && credentials_->lasting());
}

namespace {

// Runs keyring operations, keeping the first failure and going on with the rest.
class FirstError {
 public:
  // Answers whether this one operation succeeded, while `error` covers the whole run. If the first
  // fails with "locked", the second succeeds and the third fails with "timeout", the answers are
  // false, true, false and `error` stays "locked".
  template <typename Operation>
  bool operator()(Operation&& operation) {
    try {
      operation();
      return true;
    } catch (const std::exception& e) {
      if (error.empty()) error = e.what();
      return false;
    }
  }
  std::string error;
};

}  // namespace

// Both sets are the caller's copies and are updated in place, so no lock is needed here. The
// result is the first failure, or empty when every write went through.
std::string ConfigManager::store_secrets(const json& record, std::set<SecretKey>& unknown,
                                         std::set<std::pair<std::string, std::string>>& known) {
  FirstError guarded;
  for_each_account(record, [&](const std::string& server_id, const std::string& account_id, const json& account) {
    // From now on the keyring may hold entries of this pair: a later save
    // whose record lacks it removes them.
    known.emplace(server_id, account_id);
    for (const char* kind : kSecretKinds) {
      const std::string value = text_or_empty(account, kind);
      // An empty value is not a request to delete at this point. Deleting waits for
      // remove_secrets, after the file has been written.
      if (value.empty()) continue;
      if (guarded([&] { credentials_->write_secret(server_id, account_id, kind, value); })) {
        // What was just written is now known. After a failed write the key stays as it was.
        unknown.erase({server_id, account_id, kind});
      }
    }
  });
  return guarded.error;
}

// Works in two passes. Say `known` holds accounts 1 and 2, and the record holds only account 1,
// with a password and a refresh token that is empty and not unknown. The first pass deletes the
// refresh token of 1, the second deletes both kinds of 2, and `known` ends as account 1 alone.
std::string ConfigManager::remove_secrets(const json& record, std::set<std::pair<std::string, std::string>>& known,
                                          const std::set<SecretKey>& unknown) {
  FirstError guarded;
  std::set<std::pair<std::string, std::string>> pairs;
  for_each_account(record, [&](const std::string& server_id, const std::string& account_id, const json& account) {
    for (const char* kind : kSecretKinds) {
      // An unknown secret is empty in memory only because it was not read.
      if (!text_or_empty(account, kind).empty() || unknown.count({server_id, account_id, kind})) continue;
      guarded([&] { credentials_->delete_secret(server_id, account_id, kind); });
    }
    pairs.emplace(server_id, account_id);
  });
  // Pairs that were known but are no longer in the record belong to deleted accounts. `unknown` is
  // not consulted here: with the account gone, a secret that was never read goes too.
  for (const auto& [server_id, account_id] : known) {
    if (pairs.count({server_id, account_id})) continue;
    for (const char* kind : kSecretKinds) {
      guarded([&] { credentials_->delete_secret(server_id, account_id, kind); });
    }
  }
  if (guarded.error.empty()) {
    // Everything obsolete is gone, so the accounts in the record are the only ones that can still
    // have entries.
    known = std::move(pairs);
  } else {
    // Entries that may still be in the keyring stay known, so that a later
    // save removes them.
    known.insert(pairs.begin(), pairs.end());
  }
  return guarded.error;
}

// Returns with the mutex held and saving_ set. Every call must be matched by end_save, or the next
// save waits forever. The flag, not the mutex, keeps saves apart, because the mutex is released
// while the disk is written.
std::unique_lock<std::recursive_mutex> ConfigManager::begin_save() {
  std::unique_lock lock(mutex_);
  // One save at a time, in the order they began, so an older record never
  // lands over a newer one. The wait gives the lock back meanwhile.
  save_done_.wait(lock, [this] { return !saving_; });
  saving_ = true;
  return lock;
}

void ConfigManager::end_save(std::unique_lock<std::recursive_mutex>& lock) {
  // Takes the lock back if the caller had released it, since saving_ may change only under the
  // mutex; otherwise a waiting save could miss the change.
  if (!lock.owns_lock()) lock.lock();
  saving_ = false;
  save_done_.notify_all();
}

// Succeeds once the secrets are stored and the file is written; old keyring entries that could not
// be removed do not make it fail. `error` may be null and is set only on failure.
bool ConfigManager::write_identities(std::string* error) {
  // The record is copied under the lock; the keyring and the file are
  // written without it, so readers (the connection thread looking up a
  // trusted certificate) never wait for D-Bus or the disk.
  std::unique_lock lock = begin_save();
  const json record = identities_;
  std::set<std::pair<std::string, std::string>> known = known_pairs_;
  std::set<SecretKey> unknown = unknown_secrets_;
  const auto clear_text = clear_text_secrets_;
  // This save takes over the duty of moving the bad file aside, so that
  // set_aside_unusable_identities does not try the same move meanwhile.
  bool set_aside = std::exchange(identities_bad_, false);
  lock.unlock();

  // New and changed secrets first, then the file, and only then the removal
  // of entries: when the keyring fails, identities.json stays as it was; when
  // the file fails, the keyring keeps every entry the old file still needs.
  const std::string secret_error = store_secrets(record, unknown, known);
  std::string file_error;
  std::string removal_error;
  // Storing without an error is not enough: a store that keeps secrets in memory accepts them too,
  // and they would be gone after a restart.
  const bool lasting = secret_error.empty() && credentials_->lasting();
  if (secret_error.empty()) {
    try {
      keep_bad_file_aside(set_aside, identities_path_);
      // Clear text found in the file stays there, unchanged, until the
      // credential store holds the secrets for good.
      json on_disk = record;
      for_each_account(on_disk, [&](const std::string& server_id, const std::string& account_id, json& account) {
        for (const char* kind : kSecretKinds) {
          if (!account.contains(kind)) continue;
          auto found = clear_text.find({server_id, account_id, kind});
          // Suppose the file held "abc" in clear and the store does not last. While memory still
          // says "abc", it stays in the file. Once the player changes it to "xyz", the comparison
          // fails and the field is blanked, so neither the old nor the new password is written.
          const bool keep = !lasting && found != clear_text.end() && account[kind] == found->second;
          if (!keep) account[kind] = "";
        }
      });
      save_settings_json(identities_path_, on_disk, {.mode = 0600, .private_dir = true});
    } catch (const std::exception& e) {
      file_error = e.what();
    }
    if (file_error.empty()) removal_error = remove_secrets(record, known, unknown);
  }

  lock.lock();
  known_pairs_ = std::move(known);
  // What was written while this save ran is no longer unknown; keys the
  // player set or cleared meanwhile were taken out already.
  for (auto it = unknown_secrets_.begin(); it != unknown_secrets_.end();) {
    it = unknown.count(*it) ? std::next(it) : unknown_secrets_.erase(it);
  }
  if (set_aside) identities_bad_ = true;  // not moved yet: the next save tries again
  std::string failure;
  if (!secret_error.empty()) {
    failure = "the keyring did not store the passwords (" + secret_error + "); identities.json was left as it was";
  } else if (!file_error.empty()) {
    failure = file_error;
  }
  if (failure.empty()) {
    last_save_failure_.reset();
    // While the store does not last, the clear text must be remembered, or the next save would
    // blank it in the file.
    if (lasting) clear_text_secrets_.clear();
  } else {
    last_save_failure_ = SaveFailure{identities_path_, failure};
  }
  // The state is complete before the next save may start. The mutex is released before the notes,
  // so a note sink does not run while it is held.
  end_save(lock);
  lock.unlock();
  if (!removal_error.empty()) {
    logging::note("Could not remove old entries from the keyring (" + removal_error + "); the next save tries again.");
  }
  if (failure.empty()) return true;
  logging::note("Error saving identities: " + (secret_error.empty() ? file_error : secret_error));
  // The caller gets the bare reason; the longer sentence about the keyring is kept only in
  // last_save_failure_.
  if (error) *error = secret_error.empty() ? file_error : secret_error;
  return false;
}

std::optional<SaveFailure> ConfigManager::last_save_failure() const {
  std::lock_guard guard(mutex_);
  return last_save_failure_;
}

// Describes what went wrong at load. Setting the file aside clears only the bad flag, so this
// still answers afterwards.
std::optional<LoadFailure> ConfigManager::identities_load_failure() const {
  std::lock_guard guard(mutex_);
  return identities_load_failure_;
}

// The flag is claimed under the lock and the file is moved without it, so a save running at the
// same time does not move the file as well. Nothing is returned both when no file was marked
// unusable and when the move failed.
std::optional<fs::path> ConfigManager::set_aside_unusable_identities() {
  {
    std::lock_guard guard(mutex_);
    if (!identities_bad_) return std::nullopt;
    identities_bad_ = false;
  }
  auto aside = keep_aside(identities_path_);
  if (aside) logging::note("Kept the unusable " + identities_path_.filename().string() + " as " + aside->string());
  return aside;
}

bool ConfigManager::secrets_kept_in_memory() const { return !credentials_->lasting(); }

namespace {

// N_ only marks the text for the translation catalogue; the translation happens where i18n::tr is
// called with it.
constexpr const char* kUnlockHowTo =
    N_("Unlock it with your desktop's password manager (Passwords and Keys), or log out and in again.");

// The sentence for a keyring that is locked or did not answer, with the reason in brackets when there is one.
std::string keyring_state(bool locked, const std::string& reason) {
  if (locked) {
    return reason.empty() ? i18n::tr("The system keyring is locked.")
                          : i18n::fill(i18n::tr("The system keyring is locked (%s)."), {reason});
  }
  return reason.empty() ? i18n::tr("The system keyring did not answer.")
                        : i18n::fill(i18n::tr("The system keyring did not answer (%s)."), {reason});
}

}  // namespace

std::string secrets_not_stored_message(const SecretsStatus& status) {
  // Clear text in the file is not a reason for a message by itself. It only adds a paragraph when
  // secrets are kept in memory or some could not be read.
  if (!status.kept_in_memory && !status.some_unknown) return {};
  std::string text = keyring_state(status.locked, status.reason);
  if (status.locked) text += std::string(" ") + i18n::tr(kUnlockHowTo);
  if (status.some_unknown) {
    text += std::string("\n\n") +
            i18n::tr("Passwords and refresh tokens already in the keyring are not lost: Tarvoss leaves them there and "
                     "reads them again when you log in.");
  }
  if (status.kept_in_memory) {
    text += std::string("\n\n") +
            i18n::tr("Passwords and refresh tokens you enter or receive now are kept in memory only: they are lost "
                     "when Tarvoss closes, unless the keyring answers before then.");
  }
  if (status.clear_text_in_file) {
    text += std::string("\n\n") +
            i18n::tr("Passwords still written in identities.json stay there and keep working after a restart.");
  }
  return text;
}

std::string password_not_read_message(const UnreadSecrets& why) {
  std::string text;
  if (why.locked) {
    text = why.reason.empty()
               ? i18n::tr("The password of this account could not be read from the system keyring, which is locked. "
                          "Tarvoss does not log in without it.")
               : i18n::fill(i18n::tr("The password of this account could not be read from the system keyring, which "
                                     "is locked (%s). Tarvoss does not log in without it."),
                            {why.reason});
  } else {
    text = why.reason.empty()
               ? i18n::tr("The password of this account could not be read from the system keyring, which did not "
                          "answer. Tarvoss does not log in without it.")
               : i18n::fill(i18n::tr("The password of this account could not be read from the system keyring, which "
                                     "did not answer (%s). Tarvoss does not log in without it."),
                            {why.reason});
  }
  text += "\n\n";
  text += why.locked ? i18n::tr("Unlock it with your desktop's password manager (Passwords and Keys), or log out and in "
                                "again. Then log in again.")
                     : i18n::tr("Try again in a moment, or edit the account and type its password.");
  return text;
}

// A current failure of the store takes precedence over the reason remembered from an earlier read.
// That older reason is used only while some secret is still unknown, so it drops out once
// everything has been read or replaced.
SecretsStatus ConfigManager::secrets_status() const {
  SecretsStatus status;
  // The store is asked before the lock is taken: it answers only between its
  // own calls to the keyring, which may wait for an unlock prompt.
  status.kept_in_memory = !credentials_->lasting();
  const std::string current = credentials_->failure();
  // Asked only when there is a failure, so `locked` stays false without one.
  const bool locked_now = !current.empty() && credentials_->locked();
  std::lock_guard guard(mutex_);
  status.some_unknown = !unknown_secrets_.empty();
  status.clear_text_in_file = !clear_text_secrets_.empty();
  if (!current.empty()) {
    status.reason = current;
    status.locked = locked_now;
  } else if (status.some_unknown) {
    status.reason = unread_reason_.reason;
    status.locked = unread_reason_.locked;
  }
  return status;
}

// True means that the empty field in the record says nothing about whether a secret exists.
bool ConfigManager::is_secret_unknown(const std::string& server_id, const std::string& account_id,
                                      const std::string& kind) const {
  std::lock_guard guard(mutex_);
  return unknown_secrets_.count({server_id, account_id, kind}) > 0;
}

std::optional<UnreadSecrets> ConfigManager::read_unknown_secrets(const std::string& server_id,
                                                                 const std::string& account_id) {
  return read_unknown(std::make_pair(server_id, account_id));
}

std::optional<UnreadSecrets> ConfigManager::read_unknown_secrets() { return read_unknown(std::nullopt); }

// Without `only` it tries every unknown secret, otherwise those of one account. Returns nothing
// when no read failed, which includes having nothing to read. What it reads goes into the record
// in memory; no file is written here.
std::optional<UnreadSecrets> ConfigManager::read_unknown(
    const std::optional<std::pair<std::string, std::string>>& only) {
  // A copy of the keys, because the set may change as soon as the lock is released.
  std::vector<SecretKey> keys;
  {
    std::lock_guard guard(mutex_);
    for (const SecretKey& key : unknown_secrets_) {
      if (!only || (std::get<0>(key) == only->first && std::get<1>(key) == only->second)) keys.push_back(key);
    }
  }
  std::optional<UnreadSecrets> still;
  for (const SecretKey& key : keys) {
    // Asked without the lock: the keyring may take its time.
    std::optional<std::string> value;
    try {
      value = credentials_->read_secret(std::get<0>(key), std::get<1>(key), std::get<2>(key));
    } catch (const std::exception& e) {
      // The remaining keys are still tried; if several fail, the last reason is the one reported.
      still = UnreadSecrets{e.what(), says_locked(e)};
      continue;
    }
    std::lock_guard guard(mutex_);
    // Set or cleared by the player meanwhile: what they gave stands.
    if (!unknown_secrets_.erase(key)) continue;
    json* account = get_account_by_id(std::get<0>(key), std::get<1>(key));
    // The account may have been deleted during the read. Without a value the store has no entry,
    // so the field stays empty, but now as a known fact.
    if (account && value) (*account)[std::get<2>(key)] = *value;
  }
  std::lock_guard guard(mutex_);
  if (still) unread_reason_ = *still;
  return still;
}

void ConfigManager::save_identities() { write_identities(); }

// The result is the error, so nothing returned means that the save succeeded.
std::optional<std::string> ConfigManager::try_save_identities() {
  std::string error;
  if (write_identities(&error)) return std::nullopt;
  return error;
}

void ConfigManager::save() {
  write_identities();
  write_profiles();
}

// The lock ends with this call but the reference does not, so hold lock() for as long as it is
// used.
json& ConfigManager::identities() {
  std::lock_guard guard(mutex_);
  return identities_;
}

// Replaces the record in memory only. known_pairs_ stays as it is, so the next successful save
// removes the keyring entries of accounts that the new record lacks.
void ConfigManager::set_identities(json record) {
  std::lock_guard guard(mutex_);
  identities_ = std::move(record);
}

// ---- identities: operations ------------------------------------------------

const json* ConfigManager::find_server(const std::string& server_id) const {
  // Takes no lock: the caller must hold the mutex. An entry that is not an object counts as
  // missing.
  auto servers = identities_.find("servers");
  if (servers == identities_.end() || !servers->is_object()) return nullptr;
  auto it = servers->find(server_id);
  return it == servers->end() || !it->is_object() ? nullptr : &*it;
}

json* ConfigManager::find_server(const std::string& server_id) {
  // Dropping const is valid because this overload runs only on a ConfigManager that is not const.
  return const_cast<json*>(std::as_const(*this).find_server(server_id));
}

std::optional<std::string> ConfigManager::get_last_server_id() const {
  std::lock_guard guard(mutex_);
  return fields::get_optional_string(identities_, "last_server_id");
}

std::optional<std::string> ConfigManager::get_last_account_id(const std::string& server_id) const {
  std::lock_guard guard(mutex_);
  const json* server = find_server(server_id);
  if (!server) return std::nullopt;
  return fields::get_optional_string(*server, "last_account_id");
}

// The pointer leads into the live record and becomes invalid when the server is deleted or the
// record is replaced.
json* ConfigManager::get_server_by_id(const std::string& server_id) {
  std::lock_guard guard(mutex_);
  return find_server(server_id);
}

// Puts an empty object in place of a missing or malformed list, so callers can insert directly.
json& ConfigManager::get_all_servers() {
  std::lock_guard guard(mutex_);
  json& servers = identities_["servers"];
  if (!servers.is_object()) servers = json::object();
  return servers;
}

std::string ConfigManager::add_server(const std::string& name, const std::string& host, const json& port,
                                      const std::string& notes) {
  json record = make_server_record(name, host, port, notes);
  // Copied out before the record is moved into the list, as the id is needed as its key and as the
  // result.
  std::string server_id = record["server_id"];
  {
    std::lock_guard guard(mutex_);
    get_all_servers()[server_id] = std::move(record);
  }
  // The block above has to end first. The save releases only its own hold on the recursive mutex,
  // so a guard still alive here would make other threads wait for the keyring and the disk. The
  // other methods that change the record follow the same pattern.
  write_identities();
  return server_id;
}

// Fields left unset in the update keep their value. An unknown server is ignored and causes no
// save.
void ConfigManager::update_server(const std::string& server_id, const ServerUpdate& update) {
  {
    std::lock_guard guard(mutex_);
    json* server = find_server(server_id);
    if (!server) return;
    if (update.name) (*server)["name"] = *update.name;
    if (update.host) (*server)["host"] = *update.host;
    if (update.port) (*server)["port"] = *update.port;
    if (update.notes) (*server)["notes"] = *update.notes;
  }
  write_identities();
}

void ConfigManager::delete_server(const std::string& server_id) {
  {
    std::lock_guard guard(mutex_);
    if (!find_server(server_id)) return;
    // The server's accounts go with it. Their keyring entries are deleted by the save below, which
    // finds them in known_pairs_ but not in the record.
    identities_["servers"].erase(server_id);
    if (fields::get_optional_string(identities_, "last_server_id") == server_id) {
      identities_["last_server_id"] = nullptr;
    }
  }
  write_identities();
}

std::string ConfigManager::get_server_display_name(const std::string& server_id) const {
  std::lock_guard guard(mutex_);
  const json* server = find_server(server_id);
  if (!server) return i18n::tr("Unknown Server");
  auto name = server->find("name");
  if (name == server->end()) return i18n::tr("Unknown Server");
  // A name that is not a string is shown as its JSON text: the number 42 appears as 42.
  return name->is_string() ? name->get<std::string>() : name->dump();
}

std::optional<std::string> ConfigManager::get_server_url(const std::string& server_id) const {
  std::lock_guard guard(mutex_);
  const json* server = find_server(server_id);
  if (!server) return std::nullopt;
  const std::string host = text_or_empty(*server, "host");
  auto port_it = server->find("port");
  // The port may be stored as text or as a number. Text is taken directly because dump() would put
  // quotes around it; the number 9000 becomes 9000. A missing port counts as 8000.
  const std::string port = port_it == server->end() ? "8000"
                           : port_it->is_string()   ? port_it->get<std::string>()
                                                    : port_it->dump();
  if (auto reading = read_host_field(host, HostPaths::kept); reading.field) return host_field_url(*reading.field, port);
  // Text that is no host at all is passed on as it is: the connection then
  // reports what it cannot open.
  const size_t sep = host.find("://");
  if (sep == std::string::npos) return "ws://" + host + ":" + port;
  std::string scheme = host.substr(0, sep);
  // Changes only ASCII letters, whatever the locale: "WSS" becomes "wss".
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme + "://" + host.substr(sep + 3) + ":" + port;
}

void ConfigManager::set_last_server(const std::string& server_id) {
  {
    std::lock_guard guard(mutex_);
    identities_["last_server_id"] = server_id;
  }
  write_identities();
}

// Returns a copy, so the caller can go on using it without the lock. A stored null means the same
// as no entry.
std::optional<json> ConfigManager::get_trusted_certificate(const std::string& server_id) const {
  std::lock_guard guard(mutex_);
  const json* server = find_server(server_id);
  if (!server) return std::nullopt;
  auto cert = server->find("trusted_certificate");
  if (cert == server->end() || cert->is_null()) return std::nullopt;
  return *cert;
}

// Replaces an entry that is already there, unlike add_trusted_certificate.
void ConfigManager::set_trusted_certificate(const std::string& server_id, const json& entry) {
  {
    std::lock_guard guard(mutex_);
    json* server = find_server(server_id);
    if (!server) return;
    (*server)["trusted_certificate"] = entry;
  }
  write_identities();
}

// Checking and storing happen under one lock, so of two threads adding at once only the first
// succeeds. False means an unknown server or an existing entry; true says nothing about whether
// the save worked.
bool ConfigManager::add_trusted_certificate(const std::string& server_id, const json& entry) {
  {
    std::lock_guard guard(mutex_);
    json* server = find_server(server_id);
    if (!server) return false;
    auto stored = server->find("trusted_certificate");
    if (stored != server->end() && !stored->is_null()) return false;
    (*server)["trusted_certificate"] = entry;
  }
  write_identities();
  return true;
}

void ConfigManager::clear_trusted_certificate(const std::string& server_id) {
  {
    std::lock_guard guard(mutex_);
    json* server = find_server(server_id);
    if (!server) return;
    (*server)["trusted_certificate"] = nullptr;
  }
  write_identities();
}

json& ConfigManager::get_server_accounts(const std::string& server_id) {
  std::lock_guard guard(mutex_);
  json* server = find_server(server_id);
  if (server) {
    auto accounts = server->find("accounts");
    if (accounts != server->end() && accounts->is_object()) return *accounts;
  }
  // A reference has to be returned even for an unknown server. This stand-alone object is emptied
  // on each such call and is not part of the record, so whatever is put into it is not saved.
  unknown_server_accounts_ = json::object();
  return unknown_server_accounts_;
}

// Null when the server, its account list or the account is missing or not an object. The pointer
// leads into the record and must be used under the lock.
json* ConfigManager::get_account_by_id(const std::string& server_id, const std::string& account_id) {
  std::lock_guard guard(mutex_);
  json* server = find_server(server_id);
  if (!server) return nullptr;
  auto accounts = server->find("accounts");
  if (accounts == server->end() || !accounts->is_object()) return nullptr;
  auto it = accounts->find(account_id);
  return it == accounts->end() || !it->is_object() ? nullptr : &*it;
}

std::optional<std::string> ConfigManager::add_account(const std::string& server_id, const std::string& username,
                                                      const std::string& password, const NewAccount& extra) {
  json record = make_account_record(username, password, extra.refresh_token, extra.refresh_expires_at,
                                    extra.email, extra.notes);
  std::string account_id = record["account_id"];
  {
    std::lock_guard guard(mutex_);
    json* server = find_server(server_id);
    // The new record is simply dropped here, and nothing is saved.
    if (!server) return std::nullopt;
    json& accounts = (*server)["accounts"];
    // The lookup above creates a null when the server has no account list; it has to become an
    // object before the insertion.
    if (!accounts.is_object()) accounts = json::object();
    accounts[account_id] = std::move(record);
  }
  write_identities();
  return account_id;
}

void ConfigManager::update_account(const std::string& server_id, const std::string& account_id,
                                   const AccountUpdate& update) {
  {
    std::lock_guard guard(mutex_);
    json* account = get_account_by_id(server_id, account_id);
    if (!account) return;
    if (update.username) (*account)["username"] = *update.username;
    // A secret the player sets or clears is known from now on.
    if (update.password) {
      (*account)["password"] = *update.password;
      // This matters most for a cleared password. remove_secrets spares unknown secrets, so
      // without this line the empty field would be taken for an unread one and the old entry would
      // stay in the keyring.
      unknown_secrets_.erase({server_id, account_id, kPasswordKind});
    }
    if (update.refresh_token) {
      (*account)["refresh_token"] = *update.refresh_token;
      unknown_secrets_.erase({server_id, account_id, kRefreshTokenKind});
    }
    if (update.refresh_expires_at) (*account)["refresh_expires_at"] = *update.refresh_expires_at;
    if (update.email) (*account)["email"] = *update.email;
    if (update.notes) (*account)["notes"] = *update.notes;
  }
  write_identities();
}

void ConfigManager::delete_account(const std::string& server_id, const std::string& account_id) {
  {
    std::lock_guard guard(mutex_);
    // Finding the account proves that its server exists, so find_server below cannot return null.
    if (!get_account_by_id(server_id, account_id)) return;
    json& server = *find_server(server_id);
    server["accounts"].erase(account_id);
    if (fields::get_optional_string(server, "last_account_id") == account_id) server["last_account_id"] = nullptr;
  }
  write_identities();
}

void ConfigManager::set_last_account(const std::string& server_id, const std::string& account_id) {
  {
    std::lock_guard guard(mutex_);
    // The server id is remembered even if no such server exists; the account id needs a server
    // record to be stored in.
    identities_["last_server_id"] = server_id;
    if (json* server = find_server(server_id)) (*server)["last_account_id"] = account_id;
  }
  write_identities();
}

// ---- option profiles ---------------------------------------------------------

bool ConfigManager::load_profiles() {
  // As with the identities, an early return leaves the defaults in place, and only a file known to
  // be missing is passed over silently.
  profiles_ = default_profiles();
  std::error_code ec;
  if (!fs::exists(profiles_path_, ec) && !ec) return false;
  try {
    // Migration works on a local value that replaces profiles_ only when every step has succeeded,
    // so an exception cannot leave a half-migrated record in use.
    json parsed = parse_settings_json(read_text_file(profiles_path_));
    const bool migrated = migrate_profiles(parsed);
    complete_client_options_defaults(parsed);
    profiles_ = std::move(parsed);
    // Options filled in from the defaults do not count as a migration: they take effect in memory
    // and reach the file with the next save.
    return migrated;
  } catch (const std::exception& e) {
    logging::note(std::string("Error loading profiles: ") + e.what());
    profiles_ = default_profiles();
    profiles_bad_ = true;
    return false;
  }
}

bool ConfigManager::write_profiles() {
  // Copied under the lock, written without it.
  std::unique_lock lock = begin_save();
  const json profiles = profiles_;
  bool set_aside = std::exchange(profiles_bad_, false);
  lock.unlock();
  std::string failure;
  try {
    keep_bad_file_aside(set_aside, profiles_path_);
    // The folder also holds identities.json, so it is private whoever makes it.
    save_settings_json(profiles_path_, profiles, {.mode = 0644, .private_dir = true});
  } catch (const std::exception& e) {
    failure = e.what();
  }
  lock.lock();
  if (set_aside) profiles_bad_ = true;
  if (failure.empty()) {
    last_save_failure_.reset();
  } else {
    last_save_failure_ = SaveFailure{profiles_path_, failure};
  }
  end_save(lock);
  lock.unlock();
  if (!failure.empty()) logging::note("Error saving profiles: " + failure);
  return failure.empty();
}

void ConfigManager::save_profiles() { write_profiles(); }

json& ConfigManager::profiles() {
  std::lock_guard guard(mutex_);
  return profiles_;
}

// Returns an independent copy: the stored defaults with the server's overrides merged over them.
// No server, an empty id, or overrides that are missing or malformed give the defaults alone.
json ConfigManager::get_client_options(const std::optional<std::string>& server_id) const {
  std::lock_guard guard(mutex_);
  auto defaults = profiles_.find("client_options_defaults");
  // The built-in options step in when the stored defaults are missing or not an object.
  const json base = defaults != profiles_.end() && defaults->is_object() ? *defaults : default_client_options();
  if (!server_id || server_id->empty()) return base;
  auto server_options = profiles_.find("server_options");
  if (server_options == profiles_.end() || !server_options->is_object()) return base;
  auto overrides = server_options->find(*server_id);
  if (overrides == server_options->end() || !overrides->is_object()) return base;
  return deep_merge(base, *overrides);
}

void ConfigManager::set_client_option(const KeyPath& path, json value, const std::optional<std::string>& server_id,
                                      bool create) {
  // A unique_lock because it is released by hand: `target` points into profiles_ and needs the
  // lock until the value is set, while the save must start without it. If an exception is thrown
  // before that, the lock is released on the way out and nothing is saved.
  std::unique_lock guard(mutex_);
  json* target;
  if (server_id) {
    json& server_options = profiles_["server_options"];
    // A missing key has just been created as null and becomes an empty object. A value of another
    // type is refused rather than overwritten.
    if (server_options.is_null()) server_options = json::object();
    if (!server_options.is_object()) throw KeyTypeError("Expected a dictionary at server_options but found " + std::string(server_options.type_name()) + ".");
    json& overrides = server_options[*server_id];
    if (overrides.is_null()) overrides = json::object();
    target = &overrides;
  } else {
    target = &profiles_["client_options_defaults"];
    if (target->is_null()) *target = json::object();
  }
  set_item_in_dict(*target, path, std::move(value), create);
  guard.unlock();
  write_profiles();
}

// False means that there was nothing to remove, and no save is made. True means the override is
// gone from memory; a failed save shows up in last_save_failure().
bool ConfigManager::clear_server_override(const std::string& server_id, const KeyPath& path,
                                          bool delete_empty_layers) {
  {
    std::lock_guard guard(mutex_);
    auto server_options = profiles_.find("server_options");
    if (server_options == profiles_.end() || !server_options->is_object()) return false;
    auto overrides = server_options->find(server_id);
    if (overrides == server_options->end()) return false;
    if (!delete_item_from_dict(*overrides, path, delete_empty_layers)) return false;
  }
  write_profiles();
  return true;
}

}  // namespace tarvoss::config
