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
// client. After the first failure or timeout the store says so once on
// standard output and keeps secrets in memory for the rest of its life.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<std::string> read_secret(const std::string& server_id, const std::string& account_id,
                                         const std::string& kind) override;
  void write_secret(const std::string& server_id, const std::string& account_id, const std::string& kind,
                    const std::string& value) override;
  void delete_secret(const std::string& server_id, const std::string& account_id,
                     const std::string& kind) override;
  // True once the Secret Service failed and secrets live in memory.
  bool in_memory() const;

 private:
  void fall_back(const std::string& reason);  // with mutex_ held

  mutable std::mutex mutex_;
  std::chrono::milliseconds timeout_;
  bool failed_ = false;
  MemoryCredentialStore memory_;
};

// The one Secret Service store of this run, shared by every ConfigManager so
// that secrets kept in memory after a failure survive a return to the login
// dialog.
std::shared_ptr<CredentialStore> default_credential_store();

}  // namespace tarvoss::config
