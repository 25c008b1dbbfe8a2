#pragma once
#include <stdexcept>
#include <string>

#include "core/common/i18n.h"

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

// The server presented another certificate than the one trusted for it (or
// the trusted entry holds no usable fingerprint). It ends the run; the player
// is told what happened and how to forget the old certificate.
class TLSCertificateChangedError : public TLSError {
 public:
  explicit TLSCertificateChangedError(const std::string& message) : TLSError(message) {}
};

// What the player hears and reads when a trusted certificate no longer matches.
// In English, marked for the catalog: look it up (tr, _) where it is shown.
inline constexpr const char* kCertificateChangedText =
    N_("The server presented a different certificate from the one trusted for this server, so the connection was "
       "refused. If the server has renewed its certificate, forget the old one (Trusted Certificate, then Forget "
       "Certificate, in the server's editor at the login dialog) and connect again to be asked about the new one.");

}  // namespace tarvoss::net
