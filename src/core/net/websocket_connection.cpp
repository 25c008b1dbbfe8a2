/*
 * Turns a parsed server address into an open WebSocket, plain or over TLS. The host is looked up
 * on a separate thread, its addresses are raced against each other, and the winning socket moves
 * into a Beast stream for the TLS handshake and the upgrade. Each network step starts an
 * asynchronous operation and then runs the caller's io_context until that has completed, so
 * opening blocks the calling thread yet still notices a stop request. One deadline, taken at the
 * start, covers lookup, connect and TLS handshake. Failures while opening leave as exceptions;
 * later ones reach the handlers as error codes.
 */
#include "core/net/websocket_connection.h"

#include <locale.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/common/lingering_threads.h"
#include "core/common/logging.h"

namespace tarvoss::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes outside ASCII can be in a plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// One implementation for both transports: NextLayer is the bare TCP stream or the TLS stream
// around it. Pending operations do not keep the object alive, so it must outlive their handlers.
// Beast allows one read and one write under way at a time.
template <class NextLayer>
class BeastConnection : public WebSocketConnection {
 public:
  using Stream = websocket::stream<NextLayer>;

  // The trailing arguments go on to the stream's constructor: the io_context and, for TLS, a
  // reference to the context that `tls_context` owns. A null `tls_context` marks a plain
  // connection.
  template <class... Args>
  explicit BeastConnection(std::shared_ptr<ssl::context> tls_context, Args&&... args)
      : tls_context_(std::move(tls_context)), ws_(std::forward<Args>(args)...) {}

  Stream& stream() { return ws_; }

  // Reads one whole message. All reads share `buffer_`, so the next may start only once this one's
  // handler has been called; starting it from inside the handler is fine, as the text has been
  // copied out and the buffer emptied by then. On an error the handler gets an empty text.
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
    // Asio does not copy the bytes it sends. The completion handler shares ownership of the text,
    // which keeps it in place until the write has ended.
    auto owned = std::make_shared<std::string>(std::move(text));
    ws_.async_write(asio::buffer(*owned),
                    [owned, handler = std::move(handler)](error_code ec, std::size_t) { handler(ec); });
  }

  // The orderly end: sends a close frame and completes once the server has answered it or the
  // attempt has failed. abort() is the way out that does not wait for the peer.
  void async_close(DoneHandler handler) override {
    ws_.async_close(websocket::close_code::normal,
                    [handler = std::move(handler)](error_code ec) { handler(ec); });
  }

  // Closes the TCP socket under all layers, with no close frame and no TLS shutdown. Pending
  // operations then complete with an error, but their handlers still have to run on the io_context
  // before the connection may be destroyed.
  void abort() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  bool is_tls() const override { return tls_context_ != nullptr; }

  // The server's certificate in DER form; empty for a plain connection or when the server
  // presented none.
  std::vector<unsigned char> peer_certificate_der() const override {
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      return {};
    } else {
      std::vector<unsigned char> der;
      // native_handle() is not a const member, hence the cast; the session is only read here.
      SSL* handle = const_cast<Stream&>(ws_).next_layer().native_handle();
      // This call takes a reference of its own to the certificate, which X509_free gives back
      // below.
      X509* cert = SSL_get1_peer_certificate(handle);
      if (cert == nullptr) return der;
      // Encoded in two passes: with a null target i2d_X509 only returns the length. The second
      // pass moves the pointer it is given past the written bytes, so it gets a copy of
      // der.data().
      int length = i2d_X509(cert, nullptr);
      if (length > 0) {
        der.resize(static_cast<std::size_t>(length));
        unsigned char* out = der.data();
        i2d_X509(cert, &out);
      }
      X509_free(cert);
      return der;
    }
  }

 private:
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
  // `abort` only begins the end. The loop goes on until `done` holds, because the pending handler
  // writes to variables in the caller's frame and must have run before that frame is left.
  bool aborted = false;
  while (!done()) {
    // An io_context that ran out of work stays stopped, and run_one_for would then return at once
    // without running a newly started operation.
    if (context.ioc.stopped()) context.ioc.restart();
    context.ioc.run_one_for(std::chrono::milliseconds(250));
    if (!done() && !aborted && context.stop_requested && context.stop_requested()) {
      aborted = true;
      abort();
    }
  }
}

void throw_if(const error_code& ec, const char* what) {
  if (ec) throw boost::system::system_error(ec, what);
}

// Allows TLS 1.2 and later. With `verify` set, the extra roots are added to the system's, and only
// the certificate chain is checked by this context; finish_opening adds the check of the host
// name. Without it the handshake accepts whatever certificate the server shows.
std::shared_ptr<ssl::context> make_client_tls_context(const TlsSettings& tls) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  if (tls.verify) {
    context->set_default_verify_paths();
    if (!tls.extra_root_pem.empty()) {
      context->add_certificate_authority(asio::buffer(tls.extra_root_pem));
    }
    context->set_verify_mode(ssl::verify_peer);
  } else {
    context->set_verify_mode(ssl::verify_none);
  }
  return context;
}

// Takes a connected socket through the TLS handshake (TLS connections only) and the WebSocket
// upgrade. It owns `connection` throughout, so a throw on the way closes the socket with it.
template <class Connection>
std::unique_ptr<WebSocketConnection> finish_opening(OpenContext& context,
                                                    std::unique_ptr<Connection> connection,
                                                    tcp::socket socket,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const TlsSettings& tls) {
  auto& ws = connection->stream();
  auto& tcp_layer = beast::get_lowest_layer(ws);
  auto abort = [&] { connection->abort(); };

  // The handlers below store their outcome here by reference. Reading `*result` after run_until is
  // sound because that returns only once a value is present.
  std::optional<error_code> result;
  tcp_layer.socket() = std::move(socket);
  // Bounds the TLS handshake by what is left of the shared deadline. If 4 of 15 seconds went on
  // lookup and connect, 11 remain; at expiry the stream closes the socket and the handshake fails.
  tcp_layer.expires_at(deadline);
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
      // Must be set before the handshake, during which it is called. It compares the certificate
      // with the host as written in the URL, not with the address that was connected to.
      ws.next_layer().set_verify_callback(ssl::host_name_verification(context.server.host));
    }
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
  // With pings on, Beast probes a silent server after half the idle timeout, so a quiet but living
  // connection stays open: with 40 seconds, a ping goes out after about 20. A server that sends
  // nothing at all, not even a pong, is dropped.
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  // A longer incoming message fails the read instead of growing the buffer without bound.
  ws.read_message_max(context.limits.max_message_size);
  ws.text(true);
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
  std::string lowered = lower(url.substr(0, 6));
  if (lowered.rfind("wss://", 0) == 0) {
    parsed.secure = true;
    rest = url.substr(6);
  } else if (lowered.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    throw std::invalid_argument("Not a WebSocket URL: " + url);
  }
  // The authority is cut off first, so a colon or '@' in the path or query is not mistaken for a
  // port or user part.
  std::size_t path_start = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, path_start);
  if (path_start != std::string::npos) {
    std::string target = rest.substr(path_start);
    // The fragment is not sent to a server. "?x=1" becomes "/?x=1" and a lone "#top" becomes "/",
    // since a request target has to start with a slash.
    target = target.substr(0, target.find('#'));
    if (target.empty() || target[0] != '/') target = "/" + target;
    parsed.target = target;
  }
  // A user part is dropped, up to the last '@'.
  if (authority.find('@') != std::string::npos) {
    authority = authority.substr(authority.rfind('@') + 1);
  }
  std::string port_text;
  // An IPv6 address needs its brackets here; without them its last colon would be taken for the
  // start of a port.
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
    // Five digits at most keeps std::stoul from overflowing; 0 and values above 65535 are refused
    // next. An empty port, as in "host:", falls through to the scheme's default.
    bool digits = port_text.size() <= 5 &&
                  std::all_of(port_text.begin(), port_text.end(),
                              [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits || std::stoul(port_text) == 0 || std::stoul(port_text) > 65535) {
      throw std::invalid_argument("Bad port in URL: " + url);
    }
  }
  std::string default_port = parsed.secure ? "443" : "80";
  parsed.port = port_text.empty() ? default_port : port_text;
  std::string host_in_header =
      parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]" : parsed.host;
  // The default port is left out of the Host header, and an IPv6 address gets its brackets back.
  parsed.host_header =
      parsed.port == default_port ? host_in_header : host_in_header + ":" + parsed.port;
  return parsed;
}

// ---------------------------------------------------------------------------
// Name lookup

namespace {

// Guards the count of lookup threads, which is shared by all connection runs; `lookups_changed` is
// signalled whenever it drops.
std::mutex lookups_mutex;
std::condition_variable lookups_changed;
int lookups_running = 0;

// What a lookup thread and the run that waits for it share. The run may stop
// waiting (its stop request) long before the lookup ends.
struct LookupState {
  // Guards every other field. `addresses` and `error` are set together with `done`, and an empty
  // `error` means the lookup succeeded.
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;
  std::vector<std::string> addresses;
  std::string error;
  // Wakes the waiting run; cleared when the run stops waiting.
  std::function<void()> wake;
};

// Counts one lookup for as long as the object lives, so the count is also right when a thread
// cannot be started.
class LookupCount {
 public:
  LookupCount() {
    std::lock_guard lock(lookups_mutex);
    ++lookups_running;
  }
  ~LookupCount() {
    std::lock_guard lock(lookups_mutex);
    --lookups_running;
    lookups_changed.notify_all();
  }
  LookupCount(const LookupCount&) = delete;
  LookupCount& operator=(const LookupCount&) = delete;
};

// parse_server_url has already limited the port to 1 to 65535, so the cast loses nothing.
unsigned short port_number(const ServerUrl& server) {
  return static_cast<unsigned short>(std::stoul(server.port));
}

}  // namespace

// Blocks until the system's resolver answers; it cannot be interrupted, so the stop check it is
// handed goes unused. Throws when the lookup fails. The addresses keep the resolver's order of
// preference.
std::vector<std::string> system_host_lookup(const std::string& host, const std::function<bool()>&) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  // A name in letters outside ASCII (the host field takes them) is looked up
  // in its DNS form. glibc reads such a name in the thread's locale, and the
  // program runs in the C locale: this thread (the lookup's own) reads UTF-8.
  const bool ascii = std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x80; });
  locale_t utf8 = ascii ? locale_t{} : ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // uselocale changes the calling thread alone. A null `utf8` (plain ASCII name, or no such locale
  // on the system) leaves the locale as it is.
  locale_t previous = utf8 ? ::uselocale(utf8) : locale_t{};
#ifdef AI_IDN
  if (!ascii) hints.ai_flags |= AI_IDN;
#endif
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (utf8) {
    ::uselocale(previous);
    ::freelocale(utf8);
  }
  if (status != 0) {
    throw std::runtime_error("Could not look up " + host + ": " + ::gai_strerror(status));
  }
  std::vector<std::string> addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return addresses;
}

int host_lookups_running() {
  std::lock_guard lock(lookups_mutex);
  return lookups_running;
}

// True once no lookup thread is left, false when `limit` passes first.
bool wait_for_host_lookups(std::chrono::milliseconds limit) {
  std::unique_lock lock(lookups_mutex);
  return lookups_changed.wait_for(lock, limit, [] { return lookups_running == 0; });
}

namespace {

// The addresses of context.server, waiting no longer than `deadline` and
// ending the wait at once on the run's stop request. An address literal
// needs no lookup.
std::vector<tcp::endpoint> resolve(OpenContext& context, std::chrono::steady_clock::time_point deadline) {
  const unsigned short port = port_number(context.server);
  error_code literal_error;
  const asio::ip::address literal = asio::ip::make_address(context.server.host, literal_error);
  if (!literal_error) return {tcp::endpoint(literal, port)};

  auto state = std::make_shared<LookupState>();
  // The empty task only makes run_one_for return, so that the waiting loop looks at `done` without
  // sitting out its quarter second.
  state->wake = [&ioc = context.ioc] { asio::post(ioc, [] {}); };
  HostLookup lookup = context.lookup ? context.lookup : HostLookup(system_host_lookup);
  {
    // Counted before the thread starts, so there is no moment at which a lookup under way is
    // missing from the count. The thread's closure holds the last reference and ends the count
    // when it is destroyed.
    auto count = std::make_shared<LookupCount>();
    // getaddrinfo cannot be interrupted: a run that stops does not wait for
    // it, and the program's end joins it.
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = ended->get_future().share();
    // Everything is captured by value or shared ownership: the thread may outlive the run and its
    // OpenContext.
    std::thread thread([state, lookup = std::move(lookup), host = context.server.host, count, ended] {
      std::vector<std::string> addresses;
      std::string error;
      try {
        addresses = lookup(host, [state] {
          std::lock_guard lock(state->mutex);
          return state->abandoned;
        });
        if (addresses.empty()) error = "Found no address for " + host + ".";
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "The lookup of " + host + " failed.";
      }
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->addresses = std::move(addresses);
        state->error = std::move(error);
        // Called with the mutex held. The run clears `wake` under the same mutex before it leaves,
        // so this cannot touch an io_context that is already gone.
        if (state->wake) state->wake();
      }
      // The thread's last step: once `finished` is ready, joining it takes next to no time.
      ended->set_value();
    });
    threads::leave_behind(std::move(thread), [finished](threads::Clock::time_point by) {
      return finished.wait_until(by) == std::future_status::ready;
    });
  }

  auto is_done = [&] {
    std::lock_guard lock(state->mutex);
    return state->done;
  };
  // Keeps run_one_for waiting for the lookup's wake-up instead of returning at once.
  auto work = asio::make_work_guard(context.ioc);
  error_code gave_up;
  while (!is_done()) {
    if (context.stop_requested && context.stop_requested()) {
      gave_up = asio::error::operation_aborted;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      gave_up = asio::error::timed_out;
      break;
    }
    if (context.ioc.stopped()) context.ioc.restart();
    context.ioc.run_one_for(std::chrono::milliseconds(250));
  }
  work.reset();
  // Decided again under the lock: a lookup that finished between the loop's exit and this line
  // still counts, even if the deadline had passed.
  std::lock_guard lock(state->mutex);
  state->wake = nullptr;
  if (!state->done) {
    state->abandoned = true;
    throw boost::system::system_error(gave_up, "resolve " + context.server.host);
  }
  if (!state->error.empty()) throw std::runtime_error(state->error);
  std::vector<tcp::endpoint> endpoints;
  for (const std::string& text : state->addresses) {
    error_code ec;
    asio::ip::address address = asio::ip::make_address(text, ec);
    // An address that does not parse is skipped; only when none is left does the lookup count as
    // failed.
    if (!ec) endpoints.emplace_back(address, port);
  }
  if (endpoints.empty()) throw std::runtime_error("Found no usable address for " + context.server.host + ".");
  return endpoints;
}

// ---------------------------------------------------------------------------
// Connecting to a host with several addresses: one attempt per address, the
// next one started when the one before failed or has not answered within the
// attempt delay, all within one deadline; the first that connects wins and
// the others are closed.
class ConnectRace {
 public:
  // `endpoints` must not be empty, which resolve() guarantees: with none, nothing would start and
  // only the deadline would end the race.
  ConnectRace(asio::io_context& ioc, std::vector<tcp::endpoint> endpoints, std::chrono::milliseconds attempt_delay,
              std::chrono::steady_clock::time_point deadline)
      : ioc_(ioc),
        endpoints_(interleave_families(endpoints)),
        attempt_delay_(attempt_delay),
        stagger_(ioc),
        deadline_timer_(ioc) {
    deadline_timer_.expires_at(deadline);
  }
  ConnectRace(const ConnectRace&) = delete;
  ConnectRace& operator=(const ConnectRace&) = delete;

  // Handlers capture `this`. Each one is counted in `outstanding_` when it is started and
  // uncounted when it runs, cancelled or not, which is how over() knows that none is left.
  void start() {
    ++outstanding_;
    deadline_timer_.async_wait([this](error_code ec) {
      --outstanding_;
      if (!ec) finish(asio::error::timed_out);
    });
    start_next();
  }

  // Every handler has run: the race may be destroyed.
  bool over() const { return finished_ && outstanding_ == 0; }
  void abort() { finish(asio::error::operation_aborted); }

  // After over(): the connected socket, or throws the last failure.
  tcp::socket take_winner(const std::string& host) {
    // Call it once: the socket is moved out.
    if (!winner_) throw boost::system::system_error(error_, "connect to " + host);
    logging::debug("Connected to " + host + " at " + endpoints_[*winner_].address().to_string());
    return std::move(*sockets_[*winner_]);
  }

 private:
  // Starts the next address and arms the delay for the one after. With a 250 ms delay, A starts at
  // 0 and B at 250; if B is refused at 300, C starts at 300 without waiting for 500.
  void start_next() {
    if (finished_ || next_ >= endpoints_.size()) return;
    const std::size_t index = next_++;
    // sockets_[i] belongs to endpoints_[i], as both advance together. The unique_ptr keeps a
    // connecting socket in place when the vector grows.
    sockets_.push_back(std::make_unique<tcp::socket>(ioc_));
    tcp::socket& socket = *sockets_.back();
    ++active_;
    ++outstanding_;
    error_code ec;
    socket.open(endpoints_[index].protocol(), ec);
    if (ec) {
      // No socket of that family here: the attempt fails at once.
      asio::post(ioc_, [this, index, ec] { on_attempt(index, ec); });
    } else {
      socket.async_connect(endpoints_[index], [this, index](error_code result) { on_attempt(index, result); });
    }
    if (next_ < endpoints_.size()) {
      ++outstanding_;
      stagger_.expires_after(attempt_delay_);
      stagger_.async_wait([this](error_code wait_error) {
        --outstanding_;
        if (!wait_error) start_next();
      });
    }
  }

  void on_attempt(std::size_t index, error_code ec) {
    --outstanding_;
    --active_;
    // A late result, even a successful one, changes nothing: finish() has closed that socket
    // already.
    if (finished_) return;
    if (!ec) {
      // Set before finish(), which closes every socket except the winner's.
      winner_ = index;
      finish({});
      return;
    }
    logging::debug("Connecting to " + endpoints_[index].address().to_string() + " failed: " + ec.message());
    error_ = ec;
    if (next_ < endpoints_.size()) {
      stagger_.cancel();  // its handler sees the cancel and starts nothing
      start_next();
    } else if (active_ == 0) {
      finish(error_);
    }
  }

  // Ends the race once; later calls do nothing. Cancelling and closing make the pending handlers
  // complete, and over() holds only after they have run.
  void finish(error_code ec) {
    if (finished_) return;
    finished_ = true;
    if (!winner_) error_ = ec;
    stagger_.cancel();
    deadline_timer_.cancel();
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      if (winner_ && *winner_ == i) continue;
      error_code ignored;
      sockets_[i]->close(ignored);
    }
  }

  asio::io_context& ioc_;
  std::vector<tcp::endpoint> endpoints_;
  std::chrono::milliseconds attempt_delay_;
  asio::steady_timer stagger_;
  asio::steady_timer deadline_timer_;
  std::vector<std::unique_ptr<tcp::socket>> sockets_;
  std::size_t next_ = 0;
  int active_ = 0;       // attempts under way
  int outstanding_ = 0;  // handlers still to run
  bool finished_ = false;
  std::optional<std::size_t> winner_;
  error_code error_;
};

// Looks the host up and connects to one of its addresses, all before `deadline`.
tcp::socket connect_socket(OpenContext& context, std::chrono::steady_clock::time_point deadline) {
  std::vector<tcp::endpoint> endpoints = resolve(context, deadline);
  ConnectRace race(context.ioc, std::move(endpoints), context.limits.attempt_delay, deadline);
  race.start();
  // Runs until over(), not merely until a winner is known, since `race` lives in this frame and
  // its handlers point to it.
  run_until(context, [&] { return race.over(); }, [&] { race.abort(); });
  return race.take_winner(context.server.host);
}

// A point in time rather than a duration, so the steps that share it use up one budget.
std::chrono::steady_clock::time_point opening_deadline(const OpenContext& context) {
  return std::chrono::steady_clock::now() + context.limits.handshake_timeout;
}

}  // namespace

// Alternates IPv4 and IPv6, beginning with the family of the first address and keeping the order
// within each: v6a, v6b, v4a becomes v6a, v4a, v6b. If one family is unreachable, the other gets
// its turn after a single attempt delay.
std::vector<tcp::endpoint> interleave_families(const std::vector<tcp::endpoint>& endpoints) {
  if (endpoints.empty()) return {};
  const bool first_v6 = endpoints.front().address().is_v6();
  std::vector<tcp::endpoint> same, other, ordered;
  for (const tcp::endpoint& endpoint : endpoints) {
    (endpoint.address().is_v6() == first_v6 ? same : other).push_back(endpoint);
  }
  for (std::size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
    if (i < same.size()) ordered.push_back(same[i]);
    if (i < other.size()) ordered.push_back(other[i]);
  }
  return ordered;
}

std::unique_ptr<WebSocketConnection> open_websocket(OpenContext& context, const TlsSettings& tls) {
  const auto deadline = opening_deadline(context);
  tcp::socket socket = connect_socket(context, deadline);
  if (!context.server.secure) {
    return finish_opening(context, std::make_unique<PlainConnection>(nullptr, context.ioc), std::move(socket),
                          deadline, tls);
  }
  auto tls_context = make_client_tls_context(tls);
  // The context is passed twice: as shared ownership, to keep it alive, and by reference to the
  // TLS stream built on it.
  auto connection = std::make_unique<TlsConnection>(tls_context, context.ioc, *tls_context);
  return finish_opening(context, std::move(connection), std::move(socket), deadline, tls);
}

// Connects and completes the TLS handshake just to read the server's certificate, then hangs up
// without a WebSocket upgrade.
std::vector<unsigned char> fetch_peer_certificate(OpenContext& context) {
  const auto deadline = opening_deadline(context);
  tcp::socket socket = connect_socket(context, deadline);
  // Verification is off, so a certificate that open_websocket would reject can still be read.
  TlsSettings tls{false, {}};
  auto tls_context = make_client_tls_context(tls);
  TlsConnection connection(tls_context, context.ioc, *tls_context);
  auto& tcp_layer = beast::get_lowest_layer(connection.stream());
  auto abort = [&] { connection.abort(); };
  std::optional<error_code> result;
  tcp_layer.socket() = std::move(socket);
  tcp_layer.expires_at(deadline);
  auto& tls_stream = connection.stream().next_layer();
  if (!is_ip_literal(context.server.host)) {
    // A server with several names picks its certificate by this one, so it has to be sent here
    // just as in a real connection.
    SSL_set_tlsext_host_name(tls_stream.native_handle(), context.server.host.c_str());
  }
  result.reset();
  tls_stream.async_handshake(ssl::stream_base::client, [&](error_code ec) { result = ec; });
  run_until(context, [&] { return result.has_value(); }, abort);
  throw_if(*result, "TLS handshake");
  // Copied out before the connection is closed and destroyed.
  std::vector<unsigned char> der = connection.peer_certificate_der();
  error_code ec;
  tcp_layer.socket().shutdown(tcp::socket::shutdown_both, ec);
  tcp_layer.socket().close(ec);
  if (ec) logging::debug("Failed to close websocket during certificate fetch: " + ec.message());
  // Let the handlers of the closed socket run before it goes away.
  context.ioc.restart();
  context.ioc.poll();
  return der;
}

std::unique_ptr<WebSocketConnection> default_socket_opener(OpenContext& context) {
  return open_websocket(context, context.tls);
}

}  // namespace tarvoss::net
