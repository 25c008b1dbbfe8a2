#pragma once
// The real gnome-keyring on a private D-Bus of its own, which the test can
// stop, start late and lock, as a player's desktop may. The bus starts no
// service on demand, so a stopped keyring stays stopped. Point
// DBUS_SESSION_BUS_ADDRESS at bus_address() before this process first
// reaches the Secret Service (libsecret keeps its first bus connection).
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tarvoss::test {

class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::filesystem::path& folder);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  const std::string& bus_address() const { return bus_address_; }
  // Starts the daemon. Unlocked: the login keyring is created or unlocked
  // with a password; locked: an existing login keyring stays locked.
  void start(bool unlocked = true);
  void stop();
  bool running() const { return keyring_pid_ > 0; }

 private:
  std::filesystem::path folder_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace tarvoss::test
