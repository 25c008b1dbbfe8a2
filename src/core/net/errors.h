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

}  // namespace tarvoss::net
