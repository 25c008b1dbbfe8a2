#pragma once
// Trust on first use for wss:// servers. A connection first tries normal TLS
// verification; when the certificate cannot be verified we show the player
// what the server presented and, if they trust it, remember its SHA-256
// fingerprint with the saved server and from then on accept exactly that
// certificate (pinning). A remembered certificate is enforced even when the
// server's certificate verifies.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/net/websocket_connection.h"

namespace tarvoss::config {
class ConfigManager;
}

namespace tarvoss::net {

class UiDispatcher;

// What the prompt shows about a presented certificate.
struct CertificateInfo {
  std::string host;  // the URL's host, lower case
  std::string common_name;
  std::vector<std::string> sans;  // DNS names only, in certificate order
  std::string issuer;             // RDN values joined by ", "; "(unknown)" without one
  std::string valid_from;
  std::string valid_to;
  std::string fingerprint;      // "AB:CD:..." (32 pairs)
  std::string fingerprint_hex;  // 64 upper-case hex digits
  std::string pem;
  bool matches_host = false;
};

// SHA-256 of the DER bytes as 64 upper-case hex digits.
std::string certificate_fingerprint(const std::vector<unsigned char>& der);
// "AB:CD:...": the hex digits in pairs from the left.
std::string fingerprint_display(const std::string& hex);
// Decodes the DER bytes themselves (never what the TLS library verified).
// Nothing when they are not a certificate. Names that are not valid UTF-8
// have the bad bytes replaced.
std::optional<CertificateInfo> decode_certificate(const std::vector<unsigned char>& der,
                                                  const std::string& host);
// Exact (case-insensitive) match of the host with the common name or a DNS
// name; no wildcard matching.
bool certificate_names_host(const std::string& common_name, const std::vector<std::string>& sans,
                            const std::string& host);

// What the trust step needs from the rest of the program.
struct CertificateTrust {
  // The stored entry of the current server, or nothing.
  std::function<std::optional<json>()> load_entry;
  // Stores the entry unless one is stored already (an entry is written once);
  // may throw. May be empty when `ask` stores the entry itself.
  std::function<void(const json&)> store_entry;
  // Asks the player; blocks the connection thread until they decide, or
  // until `stop_requested` answers true (then: not trusted). true: trust
  // the certificate.
  std::function<bool(const CertificateInfo&, const std::function<bool()>& stop_requested)> ask;
};

// The entry remembered for a trusted certificate: fingerprint (64 hex
// digits), pem, host and common_name.
json trusted_entry_for(const CertificateInfo& info);

// The entry points of a saved server in a configuration store. Either may be
// absent; then nothing is stored and nothing is found.
CertificateTrust store_backed_trust(std::shared_ptr<config::ConfigManager> store,
                                    std::optional<std::string> server_id,
                                    std::function<bool(const CertificateInfo&, const std::function<bool()>&)> ask);

// Opens a socket for `context` with the trust-on-first-use steps for wss://
// (plain sockets are opened as usual). Throws TLSUserDeclinedError when the
// player declines, the run was told to stop while the player was asked, or
// the entry cannot be stored; TLSCertificateChangedError when the server's
// certificate is not the trusted one; TLSError when the peer presented none;
// and the socket's own errors otherwise.
std::unique_ptr<WebSocketConnection> open_with_certificate_trust(OpenContext& context,
                                                                 const CertificateTrust& trust);
SocketOpener certificate_trust_opener(CertificateTrust trust);

// Runs `prompt` on the UI thread through `dispatcher` and waits, without a
// time-out, for its answer. If the task is dropped without running, or
// `prompt` throws, the answer is "not trusted": a decision always arrives.
// When `stop_requested` answers true the wait ends at once (checked several
// times a second) with "not trusted"; the task still runs or has run, and
// must itself see that the run was stopped.
bool ask_on_ui_thread(UiDispatcher& dispatcher, const CertificateInfo& info,
                      std::function<bool(const CertificateInfo&)> prompt,
                      const std::function<bool()>& stop_requested = {});

}  // namespace tarvoss::net
