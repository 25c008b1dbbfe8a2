#pragma once
// A scriptable WebSocket server on 127.0.0.1 (or ::1) for integration tests: plain or
// TLS (a self-signed certificate made at run time), recording every text a
// client sends and letting the test answer, send, close and stall.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "support/test_certificate.h"

namespace tarvoss::test {

struct WsTestPeerOptions {
  bool tls = false;
  // Answer authorize with authorize_success and refresh_session with
  // refresh_session_success. false: the peer never answers on its own (for
  // time-outs); a responder set later still answers.
  bool answer_session = true;
  TestCertificateOptions certificate;  // used with tls
  unsigned short port = 0;  // 0: any free port
  std::string address = "127.0.0.1";  // or "::1"
};

class WsTestPeer {
 public:
  using Deadline = std::chrono::milliseconds;
  // Given a received packet (null when the text was not JSON), the packets to
  // send back, in order. Replaces the built-in session answers.
  using Responder = std::function<std::vector<json>(const json& packet)>;

  explicit WsTestPeer(WsTestPeerOptions options = {});
  ~WsTestPeer();
  WsTestPeer(const WsTestPeer&) = delete;
  WsTestPeer& operator=(const WsTestPeer&) = delete;

  // "ws://127.0.0.1:PORT/" or "wss://127.0.0.1:PORT/" ("ws://[::1]:PORT/").
  std::string url() const;
  unsigned short port() const;
  // The server certificate (TLS peers only).
  const TestCertificate& certificate() const;

  // Everything clients sent, in arrival order, across connections.
  std::vector<std::string> texts() const;
  // The same, parsed; a text that is not JSON becomes null.
  std::vector<json> packets() const;
  // The first received packet (old or new) for which `match` holds.
  std::optional<json> wait_for_message(const std::function<bool(const json&)>& match,
                                       Deadline deadline = std::chrono::seconds(10)) const;
  std::optional<json> wait_for_type(const std::string& type,
                                    Deadline deadline = std::chrono::seconds(10)) const;
  bool wait_for_count(std::size_t count, Deadline deadline = std::chrono::seconds(10)) const;
  // Waits for any condition on the peer's state; re-checked on every event.
  bool wait_until(const std::function<bool()>& condition,
                  Deadline deadline = std::chrono::seconds(10)) const;

  void set_responder(Responder responder);

  // These act on the newest open connection and return at once.
  void send(const json& packet);
  void send_text(const std::string& text);
  void close_client();  // WebSocket closing handshake from the server's side
  void drop_client();   // TCP close without a closing handshake
  // Reads the message already awaited, then no more: from then on pings go
  // unanswered, like a dead link.
  void stop_reading();

  // Connections that completed the WebSocket upgrade.
  int connection_count() const;
  // Of those, the ones still open.
  int open_connection_count() const;
  // TCP connections whose TLS handshake or upgrade failed.
  int failed_handshake_count() const;
  bool wait_for_connections(int count, Deadline deadline = std::chrono::seconds(10)) const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvoss::test
