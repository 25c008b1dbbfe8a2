#pragma once
// The socket layer under the connection manager: one open WebSocket (plain or
// TLS) driven by callbacks on the connection thread's io_context, and the step
// that opens it. This header pulls in Asio; keep it out of window headers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "core/net/host_lookup.h"

namespace tarvoss::net {

// The parts of a ws:// or wss:// URL that opening a socket needs.
struct ServerUrl {
  bool secure = false;
  std::string host;         // without the brackets of an IPv6 literal
  std::string port;         // "80" / "443" when the URL names none
  std::string target = "/";  // path and query
  std::string host_header;  // what the upgrade request's Host field carries
};

// Throws std::invalid_argument for anything that is not a ws:// or wss:// URL
// with a host.
ServerUrl parse_server_url(const std::string& url);

// Limits that keep a bad network from hanging the run.
struct ConnectionLimits {
  // Name lookup, TCP connect, TLS handshake and the upgrade together; also
  // the closing handshake.
  std::chrono::milliseconds handshake_timeout{15000};
  // A host with several addresses: the next address is tried when the one
  // before has not answered within this delay (or at once when it failed);
  // the first that answers wins.
  std::chrono::milliseconds attempt_delay{250};
  // No data for half of this sends a ping; none for all of it ends the connection.
  std::chrono::milliseconds idle_timeout{40000};
  std::size_t max_message_size = 16 * 1024 * 1024;
};

struct TlsSettings {
  // true: the system's roots (plus extra_root_pem), a certificate required,
  // and the host name checked. false: any certificate is accepted; the caller
  // checks what the peer presented itself (certificate pinning).
  bool verify = true;
  std::string extra_root_pem;
};

// One open WebSocket. Every call happens on the thread that runs the
// io_context it was opened on. At most one read and one write may be pending,
// plus a close.
class WebSocketConnection {
 public:
  using ReadHandler = std::function<void(boost::system::error_code, std::string)>;
  using DoneHandler = std::function<void(boost::system::error_code)>;

  virtual ~WebSocketConnection() = default;
  virtual void async_read(ReadHandler handler) = 0;
  // Sends one text message; the text is kept alive until the handler runs.
  virtual void async_write(std::string text, DoneHandler handler) = 0;
  // The closing handshake (normal closure).
  virtual void async_close(DoneHandler handler) = 0;
  // Closes the TCP socket at once: every pending operation ends with an error.
  virtual void abort() = 0;
  virtual bool is_tls() const = 0;
  // The certificate the peer presented, DER-encoded; empty for plain sockets.
  virtual std::vector<unsigned char> peer_certificate_der() const = 0;
};

// What an opener gets from the run that asks for a socket.
struct OpenContext {
  boost::asio::io_context& ioc;
  std::string url;
  ServerUrl server;
  ConnectionLimits limits;
  TlsSettings tls;
  // The run's stop request; openers check it while they wait.
  std::function<bool()> stop_requested;
  // Empty: the system's lookup.
  HostLookup lookup;
};

// The order in which a host's addresses are tried: the families alternate,
// starting with the family of the first address; within a family the given
// order stays.
std::vector<boost::asio::ip::tcp::endpoint> interleave_families(
    const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

// Opens the socket for context.server with the given TLS settings (ignored
// for ws://). Runs context.ioc until the upgrade is done, checking the stop
// request several times a second. Throws boost::system::system_error on any
// failure (a failed certificate check comes back as an SSL-category error).
std::unique_ptr<WebSocketConnection> open_websocket(OpenContext& context, const TlsSettings& tls);

// Connects to context.server without verification, completes the TLS
// handshake only (no WebSocket upgrade), takes the certificate the peer
// presented (DER) and closes the socket. Throws like open_websocket; empty
// when the peer presented none.
std::vector<unsigned char> fetch_peer_certificate(OpenContext& context);

// The replaceable socket-opening step of a run. It may throw
// TLSUserDeclinedError when no trusted connection can be made.
using SocketOpener = std::function<std::unique_ptr<WebSocketConnection>(OpenContext&)>;

// Plain sockets for ws://, default verification for wss://.
std::unique_ptr<WebSocketConnection> default_socket_opener(OpenContext& context);

}  // namespace tarvoss::net
