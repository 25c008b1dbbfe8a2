#pragma once
// Where account passwords and refresh tokens are kept at rest: never in
// identities.json, but in the desktop's Secret Service, one entry per server
// id, account id and kind ("password" or "refresh_token").
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace tarvoss::config {

inline constexpr const char* kPasswordKind = "password";
inline constexpr const char* kRefreshTokenKind = "refresh_token";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text, or nothing when there is no entry (or it cannot be read).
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
// what was kept in memory through to it.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                              std::chrono::milliseconds retry_pause = std::chrono::seconds(10));
  std::optional<std::string> read_secret(const std::string& server_id, const std::string& account_id,
                                         const std::string& kind) override;
  void write_secret(const std::string& server_id, const std::string& account_id, const std::string& kind,
                    const std::string& value) override;
  void delete_secret(const std::string& server_id, const std::string& account_id,
                     const std::string& kind) override;
  // True while the Secret Service is failing or holds less than was written.
  bool in_memory() const;
  bool lasting() const override { return !in_memory(); }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  // All with mutex_ held.
  bool service_due() const;
  void fall_back(const std::string& reason);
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
  bool failing_ = false;
  std::chrono::steady_clock::time_point retry_at_{};
  // Writes (a value) and deletions (nothing) the Secret Service does not hold yet.
  std::map<Key, std::optional<std::string>> pending_;
};

// The one Secret Service store of this run, shared by every ConfigManager so
// that secrets kept in memory after a failure survive a return to the login
// dialog.
std::shared_ptr<CredentialStore> default_credential_store();

}  // namespace tarvoss::config
