#pragma once
// A credential store that keeps what it is given in this process only, as the
// keyring store does while the keyring does not answer, until `back` says the
// keyring answers again.
#include <optional>
#include <string>

#include "core/config/credential_store.h"

namespace tarvoss::test {

class MemoryOnlySecrets : public config::CredentialStore {
 public:
  std::optional<std::string> read_secret(const std::string& s, const std::string& a, const std::string& k) override {
    return memory.read_secret(s, a, k);
  }
  void write_secret(const std::string& s, const std::string& a, const std::string& k, const std::string& v) override {
    memory.write_secret(s, a, k, v);
  }
  void delete_secret(const std::string& s, const std::string& a, const std::string& k) override {
    memory.delete_secret(s, a, k);
  }
  bool lasting() const override { return back; }

  config::MemoryCredentialStore memory;
  bool back = false;
};

}  // namespace tarvoss::test
