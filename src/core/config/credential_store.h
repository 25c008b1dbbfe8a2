#pragma once
// Where account passwords and refresh tokens are kept at rest: never in
// identities.json, but in the desktop's Secret Service, one entry per server
// id, account id and kind ("password" or "refresh_token").
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

namespace tarvoss::config {

inline constexpr const char* kPasswordKind = "password";
inline constexpr const char* kRefreshTokenKind = "refresh_token";

// The credential store could not be asked (the keyring does not answer, or
// its collection is locked and was not unlocked): the entry is unknown, which
// is not the same as absent.
class SecretsUnavailable : public std::runtime_error {
 public:
  SecretsUnavailable(const std::string& reason, bool locked) : std::runtime_error(reason), locked_(locked) {}
  bool locked() const { return locked_; }

 private:
  bool locked_;
};

// Whether `e` is a SecretsUnavailable that says the collection is locked.
inline bool says_locked(const std::exception& e) {
  const auto* unavailable = dynamic_cast<const SecretsUnavailable*>(&e);
  return unavailable && unavailable->locked();
}

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text, or nothing when there is no entry. Throws
  // SecretsUnavailable when the store could not be read.
  virtual std::optional<std::string> read_secret(const std::string& server_id, const std::string& account_id,
                                                 const std::string& kind) = 0;
  // Creates or replaces the entry. May throw std::runtime_error.
  virtual void write_secret(const std::string& server_id, const std::string& account_id,
                            const std::string& kind, const std::string& value) = 0;
  // Removes the entry; an absent entry is no error. May throw std::runtime_error.
  virtual void delete_secret(const std::string& server_id, const std::string& account_id,
                             const std::string& kind) = 0;
  // False while some of what was written lives only in this process (the
  // keyring did not answer): it would be lost at exit.
  virtual bool lasting() const { return true; }
  // While the store fails: why, and whether because its collection is locked.
  virtual std::string failure() const { return {}; }
  virtual bool locked() const { return false; }
};

// Secrets held for the life of the object only; for tests, and the fallback
// when no Secret Service answers.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> read_secret(const std::string& server_id, const std::string& account_id,
                                         const std::string& kind) override;
  void write_secret(const std::string& server_id, const std::string& account_id, const std::string& kind,
                    const std::string& value) override;
  void delete_secret(const std::string& server_id, const std::string& account_id,
                     const std::string& kind) override;
  size_t size() const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> secrets_;
};

// The Secret Service (gnome-keyring, KWallet...) through libsecret. Every call
// is bounded by `timeout`, so a hung or missing daemon cannot freeze the
// client. When a call fails or times out the store says so once on standard
// output and keeps what it could not write in memory; after `retry_pause` the
// next operation tries the Secret Service again and, once it answers, writes
// what was kept in memory through to it. A read it cannot answer (from the
// Secret Service or from what it keeps) throws SecretsUnavailable. A locked
// collection is unlocked through the Secret Service's own prompt, which the
// desktop shows; that call may take `unlock_timeout`, the time a player needs
// to type the keyring's password.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                              std::chrono::milliseconds retry_pause = std::chrono::seconds(10),
                              std::chrono::milliseconds unlock_timeout = std::chrono::seconds(120));
  std::optional<std::string> read_secret(const std::string& server_id, const std::string& account_id,
                                         const std::string& kind) override;
  void write_secret(const std::string& server_id, const std::string& account_id, const std::string& kind,
                    const std::string& value) override;
  void delete_secret(const std::string& server_id, const std::string& account_id,
                     const std::string& kind) override;
  // True while the Secret Service is failing or holds less than was written.
  bool in_memory() const;
  bool lasting() const override { return !in_memory(); }
  // True while the last answer of the Secret Service was that its collection
  // is locked (and the prompt to unlock it was dismissed or could not appear).
  bool locked() const override;
  std::string failure() const override;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  // All with mutex_ held.
  bool service_due() const;
  void fall_back(const std::string& reason, bool locked);
  // Unlocks the default collection when it is locked, through the Secret
  // Service's prompt; throws SecretsUnavailable (locked) when it stays locked.
  void unlock_if_locked();
  // Writes what is kept in memory through to the Secret Service; throws on failure.
  void flush_pending();
  void service_read(const Key& key, std::optional<std::string>& out);
  void service_write(const Key& key, const std::string& value);
  void service_delete(const Key& key);
  // A write (a value) or a deletion (nothing), kept until the Secret Service holds it.
  void record(const Key& key, std::optional<std::string> value);

  mutable std::mutex mutex_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds retry_pause_;
  std::chrono::milliseconds unlock_timeout_;
  bool failing_ = false;
  bool locked_ = false;
  bool unlock_checked_ = false;
  std::string failure_reason_;
  std::chrono::steady_clock::time_point retry_at_{};
  // Writes (a value) and deletions (nothing) the Secret Service does not hold yet.
  std::map<Key, std::optional<std::string>> pending_;
};

// The one Secret Service store of this run, shared by every ConfigManager so
// that secrets kept in memory after a failure survive a return to the login
// dialog.
std::shared_ptr<CredentialStore> default_credential_store();

}  // namespace tarvoss::config
