/*
 * Runs a WebSocket server inside the test process, with or without TLS, that records the texts it
 * receives and can answer, close or cut a connection. One thread runs the io_context and the
 * sessions on it; test threads reach a session by posting an action through with_newest(). A
 * received text goes from read_next() to Impl::on_text(), whose replies are queued by send().
 * Texts, counts and the responder are shared under mutex_, and changed_ wakes the waiting test
 * threads when a text arrives or a count changes.
 */
#include "support/ws_test_peer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tarvoss::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Hides whether a connection is plain or TLS, so that Impl can keep both kinds in one list.
class PeerSession {
 public:
  virtual ~PeerSession() = default;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;
  virtual void drop() = 0;
  virtual void stop_reading() = 0;
  virtual bool is_open() const = 0;
};

}  // namespace

class WsTestPeer::Impl {
 public:
  explicit Impl(WsTestPeerOptions options) : options_(std::move(options)) {
    if (options_.tls) {
      certificate_ = make_self_signed_certificate(options_.certificate);
      tls_context_.use_certificate_chain(asio::buffer(certificate_.certificate_pem));
      tls_context_.use_private_key(asio::buffer(certificate_.private_key_pem), ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    // Keeps an IPv6 listener from taking IPv4 connections on the same port as well.
    if (endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Read back from the socket because port 0 lets the system choose a free one. It is set before
    // the thread starts and not changed later, so port() needs no lock.
    port_ = acceptor_.local_endpoint().port();
    // The first accept must be pending before the thread starts, or run() would find no work and
    // return at once.
    accept_next();
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~Impl() {
    // run() returns without waiting for pending operations; after the join no handler can touch
    // the members being destroyed.
    ioc_.stop();
    thread_.join();
  }

  // --- called on the io thread by sessions ---
  void on_open(const std::shared_ptr<PeerSession>& session) {
    {
      std::lock_guard lock(mutex_);
      sessions_.push_back(session);
      ++connections_;
      ++open_;
    }
    changed_.notify_all();
  }
  void on_closed() {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    changed_.notify_all();
  }
  void on_failed_handshake() {
    {
      std::lock_guard lock(mutex_);
      ++failed_handshakes_;
    }
    changed_.notify_all();
  }
  std::vector<std::string> on_text(const std::string& text) {
    json packet;
    try {
      packet = json::parse(text);
    } catch (const json::exception&) {
      // A text that is not JSON is still recorded as it came, and the responder sees it as null.
      packet = nullptr;
    }
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
      // Copied under the lock but called after its release, so a responder may use the accessors
      // that take mutex_ themselves.
      responder = responder_;
    }
    changed_.notify_all();
    std::vector<json> replies;
    // A responder replaces the built-in session answers entirely, even when it returns no replies.
    if (responder) {
      replies = responder(packet);
    } else if (options_.answer_session && packet.is_object()) {
      std::string type = packet.value("type", std::string());
      json username = packet.contains("username") ? packet["username"] : json("Guest");
      if (type == "authorize") {
        replies.push_back({{"type", "authorize_success"}, {"username", username}, {"version", "test-peer"}});
      } else if (type == "refresh_session") {
        replies.push_back(
            {{"type", "refresh_session_success"}, {"username", username}, {"version", "test-peer"}});
      }
    }
    std::vector<std::string> out;
    for (const json& reply : replies) out.push_back(reply.dump());
    return out;
  }
  std::size_t max_message_size() const { return 64 * 1024 * 1024; }

  // --- called from test threads ---
  void with_newest(std::function<void(PeerSession&)> action) {
    // Returns before the action has run, and the action is skipped when no session is open.
    asio::post(ioc_, [this, action = std::move(action)] {
      std::shared_ptr<PeerSession> newest;
      {
        std::lock_guard lock(mutex_);
        // Searches from the newest back: with sessions A, B and C, of which C has closed, B gets
        // the action.
        for (auto it = sessions_.rbegin(); it != sessions_.rend() && !newest; ++it) {
          if ((*it)->is_open()) newest = *it;
        }
      }
      if (newest) action(*newest);
    });
  }

  template <class Condition>
  bool wait(Condition condition, Deadline deadline) const {
    // The condition runs with mutex_ held, so it must read the fields directly; an accessor that
    // locks would deadlock.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, condition);
  }

  WsTestPeerOptions options_;
  TestCertificate certificate_;
  ssl::context tls_context_{ssl::context::tls_server};  // outlives the io_context's sessions
  asio::io_context ioc_{1};
  // Declared after ioc_, which it is built on, so it is destroyed first.
  tcp::acceptor acceptor_{ioc_};
  unsigned short port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> texts_;
  // Kept alive here too, so a session that stopped reading (and so has no
  // pending operation) still holds its socket open.
  std::vector<std::shared_ptr<PeerSession>> sessions_;
  Responder responder_;
  // Counts the sessions ever opened and does not go down; open_ does when a session's read fails.
  int connections_ = 0;
  int open_ = 0;
  // Covers failures of the TLS handshake and of the WebSocket upgrade.
  int failed_handshakes_ = 0;

 private:
  void accept_next();
};

namespace {

// One connection, over a TCP stream or a TLS stream on top of one. Its methods run on the io
// thread, so its fields need no lock. Each pending operation holds a shared pointer to the
// session, which keeps the buffers alive until the handler has run.
template <class NextLayer>
class PeerSessionImpl : public PeerSession,
                        public std::enable_shared_from_this<PeerSessionImpl<NextLayer>> {
 public:
  template <class... Args>
  PeerSessionImpl(WsTestPeer::Impl& peer, Args&&... args)
      : peer_(peer), ws_(std::forward<Args>(args)...) {}

  void start() {
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      accept();
    } else {
      // A client that connects but never completes the TLS handshake is counted as failed after
      // ten seconds.
      beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = this->shared_from_this()](error_code ec) {
                                         if (ec) {
                                           self->peer_.on_failed_handshake();
                                           return;
                                         }
                                         self->accept();
                                       });
    }
  }

  void send(std::string text) override {
    if (closed_) return;
    queue_.push_back(std::move(text));
    // A stream allows one write at a time. The first of three quick sends makes the size 1 and
    // starts writing; the other two only queue up, and the write handler takes them in turn.
    if (queue_.size() == 1) write_next();
  }

  void close() override {
    if (closed_) return;
    // closed_ is set when the pending read fails, not here, so the session still counts as open
    // until then.
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](error_code) {});
  }

  void drop() override {
    error_code ignored;
    // Goes beneath WebSocket and TLS, so the client sees the connection break without a close
    // frame.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // A read already under way still delivers its message; no further read follows it.
  void stop_reading() override { reading_ = false; }
  bool is_open() const override { return !closed_; }

 private:
  void accept() {
    // The WebSocket stream brings its own timeouts, set on the next line, and the TCP stream's
    // timer must not run beside them.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(peer_.max_message_size());
    ws_.async_accept([self = this->shared_from_this()](error_code ec) {
      if (ec) {
        self->peer_.on_failed_handshake();
        return;
      }
      // Counted before the first read, so a test that sees a text also sees its connection.
      self->peer_.on_open(self);
      self->read_next();
    });
  }

  void read_next() {
    if (!reading_) return;
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      // A close by either side, a dropped socket and a timeout all end up here. No new read is
      // started, so on_closed() runs once per session.
      if (ec) {
        self->closed_ = true;
        self->peer_.on_closed();
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.clear();
      // Replies are queued before the next read starts, so they leave in the order of the texts
      // they answer.
      for (std::string& reply : self->peer_.on_text(text)) self->send(std::move(reply));
      self->read_next();
    });
  }

  void write_next() {
    ws_.text(true);
    // The write uses the string in the queue without copying it, so it is removed only in the
    // handler. Adding to the end of a deque does not move the elements already there.
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = this->shared_from_this()](error_code ec, std::size_t) {
                      if (ec) {
                        // Drops what is left unsent; the end of the connection is reported by the
                        // read, not here.
                        self->queue_.clear();
                        return;
                      }
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  WsTestPeer::Impl& peer_;
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool reading_ = true;
  bool closed_ = false;
};

}  // namespace

void WsTestPeer::Impl::accept_next() {
  acceptor_.async_accept(ioc_, [this](error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor closed
    // As a game server should: with Nagle's algorithm on, a small packet sent
    // after a large one waits for the client's delayed acknowledgement (up to
    // 40 ms), and the tests and benchmarks would time that instead of us.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (options_.tls) {
      auto session = std::make_shared<PeerSessionImpl<beast::ssl_stream<beast::tcp_stream>>>(
          *this, std::move(socket), tls_context_);
      session->start();
    } else {
      auto session = std::make_shared<PeerSessionImpl<beast::tcp_stream>>(*this, std::move(socket));
      session->start();
    }
    // Accepting again at once lets several clients be connected side by side.
    accept_next();
  });
}

WsTestPeer::WsTestPeer(WsTestPeerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
WsTestPeer::~WsTestPeer() = default;

std::string WsTestPeer::url() const {
  const std::string& address = impl_->options_.address;
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return std::string(impl_->options_.tls ? "wss" : "ws") + "://" + host + ":" + std::to_string(port()) + "/";
}
unsigned short WsTestPeer::port() const { return impl_->port_; }
const TestCertificate& WsTestPeer::certificate() const { return impl_->certificate_; }

std::vector<std::string> WsTestPeer::texts() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->texts_;
}

std::vector<json> WsTestPeer::packets() const {
  std::vector<json> result;
  for (const std::string& text : texts()) {
    try {
      result.push_back(json::parse(text));
    } catch (const json::exception&) {
      // The null keeps the positions equal to those in texts().
      result.push_back(nullptr);
    }
  }
  return result;
}

std::optional<json> WsTestPeer::wait_for_message(const std::function<bool(const json&)>& match,
                                                 Deadline deadline) const {
  std::optional<json> found;
  // Starts at 0, so texts received before the call match too, and a repeated call finds the same
  // one again. Keeping the count between wake-ups shows each text to `match` once. `match` runs
  // under mutex_ and must not call this peer's locking accessors.
  std::size_t seen = 0;
  impl_->wait(
      [&] {
        for (; seen < impl_->texts_.size(); ++seen) {
          json packet = json::parse(impl_->texts_[seen], nullptr, false);
          if (packet.is_discarded()) packet = nullptr;
          if (match(packet)) {
            found = std::move(packet);
            return true;
          }
        }
        return false;
      },
      deadline);
  return found;
}

std::optional<json> WsTestPeer::wait_for_type(const std::string& type, Deadline deadline) const {
  // value() throws on anything but an object, hence the check before it.
  return wait_for_message(
      [&](const json& p) { return p.is_object() && p.value("type", std::string()) == type; }, deadline);
}

bool WsTestPeer::wait_for_count(std::size_t count, Deadline deadline) const {
  // Counts every text since the peer was made, not just those after the call.
  return impl_->wait([&] { return impl_->texts_.size() >= count; }, deadline);
}

bool WsTestPeer::wait_until(const std::function<bool()>& condition, Deadline deadline) const {
  // The condition may call this peer's accessors, which take the lock: poll
  // without holding it.
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Checked before the time, so the condition is tried at least once even with a zero deadline.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::unique_lock lock(impl_->mutex_);
    // A new text or a changed count wakes this early; the 20 ms limit is for conditions that
    // depend on something else.
    impl_->changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void WsTestPeer::set_responder(Responder responder) {
  std::lock_guard lock(impl_->mutex_);
  // Takes effect from the next text on; an empty responder brings the built-in answers back if
  // answer_session is set.
  impl_->responder_ = std::move(responder);
}

void WsTestPeer::send(const json& packet) { send_text(packet.dump()); }
void WsTestPeer::send_text(const std::string& text) {
  // The text is captured by value because the action runs later, when the caller's string may be
  // gone.
  impl_->with_newest([text](PeerSession& s) { s.send(text); });
}
void WsTestPeer::close_client() {
  impl_->with_newest([](PeerSession& s) { s.close(); });
}
void WsTestPeer::drop_client() {
  impl_->with_newest([](PeerSession& s) { s.drop(); });
}
void WsTestPeer::stop_reading() {
  impl_->with_newest([](PeerSession& s) { s.stop_reading(); });
}

int WsTestPeer::connection_count() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->connections_;
}
int WsTestPeer::open_connection_count() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->open_;
}
int WsTestPeer::failed_handshake_count() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->failed_handshakes_;
}
bool WsTestPeer::wait_for_connections(int count, Deadline deadline) const {
  // Connections that have closed since still count.
  return impl_->wait([&] { return impl_->connections_ >= count; }, deadline);
}

}  // namespace tarvoss::test
