/*
 * Opens client WebSocket connections over plain TCP or TLS and hides the Beast stream behind
 * WebSocketConnection. open_websocket resolves the host and picks the stream type from
 * server.secure; finish_opening then connects, does the TLS handshake where needed and ends with
 * the WebSocket handshake. Each network step starts an asynchronous operation and drives the
 * io_context through run_until, so the caller sees a blocking call that a stop request can still
 * end. A failed step throws a Boost system_error. fetch_peer_certificate takes the same route but
 * stops after the TLS handshake.
 */
#include "core/net/websocket_connection.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/common/logging.h"

namespace tarvoss::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The characters are taken as unsigned because std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Parses the text without any name lookup: "::1" gives true, "example.org" false. IPv6 literals
// must come without brackets, as parse_server_url leaves them in host.
bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// One wrapper for both transports: NextLayer is a tcp_stream, or an ssl_stream on top of one. A
// pending operation works on ws_, and a read also on buffer_, so the object must live until its
// handlers have run.
template <class NextLayer>
class BeastConnection : public WebSocketConnection {
 public:
  using Stream = websocket::stream<NextLayer>;

  template <class... Args>
  explicit BeastConnection(std::shared_ptr<ssl::context> tls_context, Args&&... args)
      : tls_context_(std::move(tls_context)), ws_(std::forward<Args>(args)...) {}

  Stream& stream() { return ws_; }

  // Reads share buffer_, so only one may be pending. The handler may start the next one itself,
  // because the text has been copied out by then. On an error the text is empty.
  void async_read(ReadHandler handler) override {
    buffer_.clear();
    ws_.async_read(buffer_, [this, handler = std::move(handler)](error_code ec, std::size_t) {
      std::string text;
      if (!ec) text = beast::buffers_to_string(buffer_.data());
      buffer_.clear();
      handler(ec, std::move(text));
    });
  }

  void async_write(std::string text, DoneHandler handler) override {
    // The Asio buffer only points at the characters, so the completion handler holds the string
    // until the write is done. Beast does not queue writes: the next one has to wait for this
    // handler.
    auto owned = std::make_shared<std::string>(std::move(text));
    ws_.async_write(asio::buffer(*owned),
                    [owned, handler = std::move(handler)](error_code ec, std::size_t) { handler(ec); });
  }

  void async_close(DoneHandler handler) override {
    ws_.async_close(websocket::close_code::normal,
                    [handler = std::move(handler)](error_code ec) { handler(ec); });
  }

  // Closes the socket without a close frame or TLS shutdown. Pending operations then complete with
  // an error, which is what run_until waits for after a stop request.
  void abort() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  bool is_tls() const override { return tls_context_ != nullptr; }

  // Returns the certificate in DER form, or nothing for a plain connection or when the peer
  // presented none. SSL_get1_peer_certificate hands over a reference, hence the X509_free. The
  // first i2d_X509 call only measures the length.
  std::vector<unsigned char> peer_certificate_der() const override {
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      return {};
    } else {
      std::vector<unsigned char> der;
      SSL* handle = const_cast<Stream&>(ws_).next_layer().native_handle();
      X509* cert = SSL_get1_peer_certificate(handle);
      if (cert == nullptr) return der;
      int length = i2d_X509(cert, nullptr);
      if (length > 0) {
        der.resize(static_cast<std::size_t>(length));
        // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy of the
        // start address.
        unsigned char* out = der.data();
        i2d_X509(cert, &out);
      }
      X509_free(cert);
      return der;
    }
  }

 private:
  // Declared before ws_ because members are destroyed in reverse order, so the stream goes first.
  std::shared_ptr<ssl::context> tls_context_;  // must outlive the stream
  Stream ws_;
  beast::flat_buffer buffer_;
};

using PlainConnection = BeastConnection<beast::tcp_stream>;
using TlsConnection = BeastConnection<beast::ssl_stream<beast::tcp_stream>>;

// Runs the io_context until `done` holds. The stop request is looked at every
// quarter second; when it is set, `abort` is called once so the pending
// operation ends with an error instead of hanging on a slow peer.
template <class Done, class Abort>
void run_until(OpenContext& context, Done done, Abort abort) {
  bool aborted = false;
  while (!done()) {
    // An io_context that runs out of work becomes stopped, and would then return at once without
    // running handlers.
    if (context.ioc.stopped()) context.ioc.restart();
    context.ioc.run_one_for(std::chrono::milliseconds(250));
    // After the abort the loop goes on until done() holds. The callers' handlers write to local
    // variables by reference, so returning earlier would leave them with dangling references.
    if (!done() && !aborted && context.stop_requested && context.stop_requested()) {
      aborted = true;
      abort();
    }
  }
}

void throw_if(const error_code& ec, const char* what) {
  if (ec) throw boost::system::system_error(ec, what);
}

std::shared_ptr<ssl::context> make_client_tls_context(const TlsSettings& tls) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  // tls_client negotiates the version; these options rule out everything below TLS 1.2.
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  if (tls.verify) {
    context->set_default_verify_paths();
    if (!tls.extra_root_pem.empty()) {
      // Adds to the system's roots loaded above and does not replace them.
      context->add_certificate_authority(asio::buffer(tls.extra_root_pem));
    }
    context->set_verify_mode(ssl::verify_peer);
  } else {
    context->set_verify_mode(ssl::verify_none);
  }
  return context;
}

// Takes ownership of the connection, so an exception from any step destroys it and closes its
// socket. The lambdas share one result variable, which must be reset before each further step.
template <class Connection>
std::unique_ptr<WebSocketConnection> finish_opening(OpenContext& context,
                                                    std::unique_ptr<Connection> connection,
                                                    const tcp::resolver::results_type& endpoints,
                                                    const TlsSettings& tls) {
  auto& ws = connection->stream();
  auto& tcp_layer = beast::get_lowest_layer(ws);
  auto abort = [&] { connection->abort(); };

  std::optional<error_code> result;
  // One deadline covers both the TCP connect and the TLS handshake. With a limit of 15 s, a
  // connect that takes 4 s leaves 11 s for the handshake.
  tcp_layer.expires_after(context.limits.handshake_timeout);
  tcp_layer.async_connect(endpoints, [&](error_code ec, const tcp::endpoint&) { result = ec; });
  run_until(context, [&] { return result.has_value(); }, abort);
  throw_if(*result, "connect");
  // Packets are small and interactive: do not let Nagle hold them back.
  tcp_layer.socket().set_option(tcp::no_delay(true));

  if constexpr (std::is_same_v<Connection, TlsConnection>) {
    SSL* handle = ws.next_layer().native_handle();
    // SNI is for names only; an address literal must not be sent.
    if (!is_ip_literal(context.server.host) &&
        !SSL_set_tlsext_host_name(handle, context.server.host.c_str())) {
      throw boost::system::system_error(
          error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()),
          "set server name");
    }
    if (tls.verify) {
      // Chain verification alone would accept a certificate issued for another host; this callback
      // also compares its names with ours. It has to be in place before the handshake starts.
      ws.next_layer().set_verify_callback(ssl::host_name_verification(context.server.host));
    }
    // Still holds the connect result. Without the reset run_until would return before the
    // handshake had finished.
    result.reset();
    ws.next_layer().async_handshake(ssl::stream_base::client, [&](error_code ec) { result = ec; });
    run_until(context, [&] { return result.has_value(); }, abort);
    throw_if(*result, "TLS handshake");
  }

  // From here the WebSocket's own timers govern the connection.
  tcp_layer.expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = context.limits.handshake_timeout;
  timeouts.idle_timeout = context.limits.idle_timeout;
  // Beast sends a ping after half the idle timeout without traffic. With 40 s, a quiet peer is
  // pinged after 20 s, and its pong keeps the connection open.
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  // A larger message makes the read fail with an error instead of growing the buffer further.
  ws.read_message_max(context.limits.max_message_size);
  ws.text(true);
  // The decorator is applied to the upgrade request, so it must be set before async_handshake.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, "Tarvoss Desktop");
  }));

  result.reset();
  ws.async_handshake(context.server.host_header, context.server.target,
                     [&](error_code ec) { result = ec; });
  run_until(context, [&] { return result.has_value(); }, abort);
  throw_if(*result, "WebSocket handshake");
  return connection;
}

}  // namespace

ServerUrl parse_server_url(const std::string& url) {
  ServerUrl parsed;
  std::string rest;
  // Only the scheme is compared without regard to case; host and path keep their spelling.
  std::string lowered = lower(url.substr(0, 6));
  if (lowered.rfind("wss://", 0) == 0) {
    parsed.secure = true;
    rest = url.substr(6);
  } else if (lowered.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    throw std::invalid_argument("Not a WebSocket URL: " + url);
  }
  std::size_t path_start = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, path_start);
  if (path_start != std::string::npos) {
    std::string target = rest.substr(path_start);
    // A fragment is not sent to the server. "?a=1" becomes "/?a=1", and a lone "#x" leaves an
    // empty target, which becomes "/".
    target = target.substr(0, target.find('#'));
    if (target.empty() || target[0] != '/') target = "/" + target;
    parsed.target = target;
  }
  if (authority.find('@') != std::string::npos) {
    // Drops user information. Cutting at the last @ turns "a@b@host" into "host".
    authority = authority.substr(authority.rfind('@') + 1);
  }
  std::string port_text;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("Bad IPv6 address in URL: " + url);
    parsed.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw std::invalid_argument("Bad port in URL: " + url);
      port_text = after.substr(1);
    }
  } else {
    std::size_t colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) throw std::invalid_argument("No host in URL: " + url);
  if (!port_text.empty()) {
    // At most five digits keep std::stoul from overflowing, and it runs only once the text is
    // known to be digits. "99999" passes here and fails the range test below.
    bool digits = port_text.size() <= 5 &&
                  std::all_of(port_text.begin(), port_text.end(),
                              [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits || std::stoul(port_text) == 0 || std::stoul(port_text) > 65535) {
      throw std::invalid_argument("Bad port in URL: " + url);
    }
  }
  std::string default_port = parsed.secure ? "443" : "80";
  parsed.port = port_text.empty() ? default_port : port_text;
  // A colon in the host means an IPv6 literal, which needs its brackets back. The port is left out
  // when it is the scheme's default: 443 for wss, 80 for ws.
  std::string host_in_header =
      parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]" : parsed.host;
  parsed.host_header =
      parsed.port == default_port ? host_in_header : host_in_header + ":" + parsed.port;
  return parsed;
}

namespace {
tcp::resolver::results_type resolve(OpenContext& context) {
  tcp::resolver resolver(context.ioc);
  std::optional<error_code> result;
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(context.server.host, context.server.port,
                         [&](error_code ec, tcp::resolver::results_type found) {
                           result = ec;
                           endpoints = std::move(found);
                         });
  // There is no socket to close yet, so a stop request cancels the resolver, and the pending
  // lookup completes with an error.
  run_until(context, [&] { return result.has_value(); }, [&] { resolver.cancel(); });
  throw_if(*result, "resolve");
  return endpoints;
}
}  // namespace

std::unique_ptr<WebSocketConnection> open_websocket(OpenContext& context, const TlsSettings& tls) {
  tcp::resolver::results_type endpoints = resolve(context);
  if (!context.server.secure) {
    // The null TLS context is what makes is_tls() answer false.
    return finish_opening(context, std::make_unique<PlainConnection>(nullptr, context.ioc),
                          endpoints, tls);
  }
  auto tls_context = make_client_tls_context(tls);
  // The context is passed twice: the shared pointer keeps it alive, the reference goes to the
  // stream's constructor.
  auto connection = std::make_unique<TlsConnection>(tls_context, context.ioc, *tls_context);
  return finish_opening(context, std::move(connection), endpoints, tls);
}

// Connects with verification off, so a certificate can be read even when the normal check would
// refuse it. It speaks TLS whatever server.secure says, and sends no WebSocket request.
std::vector<unsigned char> fetch_peer_certificate(OpenContext& context) {
  tcp::resolver::results_type endpoints = resolve(context);
  TlsSettings tls{false, {}};
  auto tls_context = make_client_tls_context(tls);
  TlsConnection connection(tls_context, context.ioc, *tls_context);
  auto& tcp_layer = beast::get_lowest_layer(connection.stream());
  auto abort = [&] { connection.abort(); };
  std::optional<error_code> result;
  tcp_layer.expires_after(context.limits.handshake_timeout);
  tcp_layer.async_connect(endpoints, [&](error_code ec, const tcp::endpoint&) { result = ec; });
  run_until(context, [&] { return result.has_value(); }, abort);
  throw_if(*result, "connect");
  auto& tls_stream = connection.stream().next_layer();
  if (!is_ip_literal(context.server.host)) {
    SSL_set_tlsext_host_name(tls_stream.native_handle(), context.server.host.c_str());
  }
  result.reset();
  tls_stream.async_handshake(ssl::stream_base::client, [&](error_code ec) { result = ec; });
  run_until(context, [&] { return result.has_value(); }, abort);
  throw_if(*result, "TLS handshake");
  // The bytes are a copy and stay valid after the connection is gone.
  std::vector<unsigned char> der = connection.peer_certificate_der();
  error_code ec;
  tcp_layer.socket().shutdown(tcp::socket::shutdown_both, ec);
  tcp_layer.socket().close(ec);
  if (ec) logging::debug("Failed to close websocket during certificate fetch: " + ec.message());
  // Let the handlers of the closed socket run before it goes away.
  context.ioc.restart();
  // poll runs the handlers that are ready and returns without waiting for more.
  context.ioc.poll();
  return der;
}

// Has the signature of SocketOpener and takes its trust settings from the context. A replacement
// can call open_websocket with settings of its own.
std::unique_ptr<WebSocketConnection> default_socket_opener(OpenContext& context) {
  return open_websocket(context, context.tls);
}

}  // namespace tarvoss::net
