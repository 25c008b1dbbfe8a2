#pragma once
#include <stdexcept>
#include <string>

namespace tarvoss::net {

// The user refused the server's certificate (or it could not be remembered),
// so no trusted connection can be made. The connection run catches it by kind
// and tells the player instead of just reporting a lost connection.
class TLSUserDeclinedError : public std::runtime_error {
 public:
  explicit TLSUserDeclinedError(const std::string& message) : std::runtime_error(message) {}
};

// A TLS failure found by our own checks after the handshake (a pinned
// certificate that does not match, or none presented). It ends the run.
class TLSError : public std::runtime_error {
 public:
  explicit TLSError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarvoss::net
