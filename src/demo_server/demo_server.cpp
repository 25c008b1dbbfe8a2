#include "demo_server/demo_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tarvoss::demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using std::chrono::milliseconds;

namespace {

// Far above any packet a client sends; a bigger message ends the connection.
constexpr std::size_t kMaxMessage = 1024 * 1024;
// Time for the TLS handshake, and then for the WebSocket upgrade.
constexpr auto kHandshakeTime = std::chrono::seconds(10);
// How long a stopping server waits for its connections to close.
constexpr auto kCloseGrace = std::chrono::seconds(3);
// Pauses between attempts while accepting fails (out of descriptors).
constexpr milliseconds kFirstAcceptPause{50};
constexpr milliseconds kLongestAcceptPause{1000};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void apply(const std::function<Outgoing(DemoSession&)>& order) = 0;
  // The server stops: say so, then close.
  virtual void stop() = 0;
  // The connection has ended (it reads no more).
  virtual bool finished() const = 0;
};

}  // namespace

class DemoServer::Impl {
 public:
  Impl(ServerOptions options, Log log) : options_(std::move(options)), log_(std::move(log)) {
    if (options_.tls) {
      tls_context_.use_certificate_chain(asio::buffer(options_.tls->certificate));
      tls_context_.use_private_key(asio::buffer(options_.tls->key), ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address(options_.host), options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    reserve_.take();
    accept_next();
  }

  void accept_next();
  void accept_failed(const error_code& ec);
  template <class NextLayer, class... Args>
  void open_connection(Args&&... args);
  void forget_closed() {
    std::erase_if(connections_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
  }
  void begin_stop();
  // Called when a connection has ended; a stopping server ends with the last.
  void connection_finished() {
    if (!stopping_) return;
    for (const auto& weak : connections_) {
      if (auto c = weak.lock(); c && !c->finished()) return;
    }
    ioc_.stop();
  }

  ServerOptions options_;
  Log log_;
  ssl::context tls_context_{ssl::context::tls_server};
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  asio::signal_set signals_{ioc_, SIGINT, SIGTERM};
  asio::steady_timer accept_pause_{ioc_};
  asio::steady_timer grace_{ioc_};
  std::vector<std::weak_ptr<Connection>> connections_;
  std::uint32_t connection_count_ = 0;
  milliseconds accept_pause_length_{0};
  bool accept_failing_ = false;  // since the last accept that worked
  bool refusing_ = false;        // since the last connection taken in
  bool stopping_ = false;
  // Two descriptors held back while accepting works and given up when it
  // fails for want of descriptors, so that the server's own work in that state
  // (and the sanitizers' checks, which open a pipe) still finds room.
  struct Reserve {
    int fds[2] = {-1, -1};
    void take() {
      if (fds[0] < 0 && pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
    }
    void release() {
      for (int& fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
    ~Reserve() { release(); }
  } reserve_;
};

namespace {

template <class NextLayer>
class ConnectionImpl : public Connection, public std::enable_shared_from_this<ConnectionImpl<NextLayer>> {
 public:
  template <class... Args>
  ConnectionImpl(DemoServer::Impl& server, std::uint32_t number, Args&&... args)
      : server_(server), number_(number), ws_(std::forward<Args>(args)...),
        session_(session_options(server, number), [this](const std::string& line) { log(line); }),
        pace_timer_(server.ioc_) {}

  void start() {
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      accept();
    } else {
      beast::get_lowest_layer(ws_).expires_after(kHandshakeTime);
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->finish("TLS handshake failed: " + ec.message());
        self->accept();
      });
    }
  }

  void apply(const std::function<Outgoing(DemoSession&)>& order) override {
    if (!session_.authorized() || closing_) return;
    guarded([&] { send(order(session_)); });
  }

  void stop() override {
    if (closing_) return;
    if (!upgraded_) return abort();
    // What still waits (the rest of Dice Bot's turn) no longer matters.
    drop_waiting();
    close_after_ = false;
    send(session_.stop());
  }

  bool finished() const override { return finished_; }

 private:
  struct Item {
    std::string text;
    milliseconds pause{0};  // before it is sent
  };

  static DemoOptions session_options(DemoServer::Impl& server, std::uint32_t number) {
    DemoOptions options = server.options_.demo;
    // Each connection deals its own games, reproducibly for a given seed.
    options.seed += number * 1000;
    return options;
  }

  void log(const std::string& line) { server_.log_("connection " + std::to_string(number_) + ": " + line); }

  // The connection has ended: it reads no more.
  void finish(const std::string& why) {
    closing_ = true;
    if (finished_) return;
    finished_ = true;
    log(why);
    server_.connection_finished();
  }

  // Drops every packet that waits to be sent, except the one being written
  // (the write reads its text until it completes); ends a pause early.
  void drop_waiting() {
    const bool in_flight = writing_ && !pausing_ && !queue_.empty();
    queue_.erase(queue_.begin() + (in_flight ? 1 : 0), queue_.end());
    queued_bytes_ = in_flight ? queue_.front().text.size() : 0;
    pace_timer_.cancel();
  }

  // Closes the socket at once, dropping whatever waits to be sent.
  void abort() {
    closing_ = true;
    aborted_ = true;
    drop_waiting();
    beast::get_lowest_layer(ws_).close();
  }

  // Nothing a client sends may stop the server: a slip in handling it ends
  // this connection only.
  template <class Work>
  void guarded(Work work) {
    try {
      work();
    } catch (const std::exception& error) {
      log(std::string("closing after an error: ") + error.what());
      abort();
    }
  }

  void accept() {
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = kHandshakeTime;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxMessage);
    ws_.async_accept([self = this->shared_from_this()](error_code ec) {
      if (ec) return self->finish("WebSocket upgrade failed: " + ec.message());
      if (self->closing_) return self->finish("closed: the server stops");
      self->upgraded_ = true;
      self->log("open");
      self->read_next();
    });
  }

  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->finish("closed: " + ec.message());
      if (!self->ws_.got_text()) {
        self->log("ignored: a binary message");
      } else {
        self->guarded([&] { self->send(self->session_.receive(beast::buffers_to_string(self->buffer_.data()))); });
      }
      self->buffer_.consume(self->buffer_.size());
      if (!self->closing_) return self->read_next();
      // Closing: the close handshake reads what is left; a closed socket has
      // nothing left to read.
      if (self->aborted_) self->finish("closed");
    });
  }

  void queue(const json& packet, milliseconds pause) {
    // Every text is valid UTF-8 by now; should one slip through, a
    // replacement character is better than an exception.
    std::string text = packet.dump(-1, ' ', false, json::error_handler_t::replace);
    queued_bytes_ += text.size();
    queue_.push_back({std::move(text), pause});
  }

  void send(const Outgoing& out) {
    if (closing_ || close_after_) return;
    for (const json& packet : out.packets) queue(packet, milliseconds{0});
    for (const auto& group : out.later) {
      for (std::size_t i = 0; i < group.size(); ++i) queue(group[i], i == 0 ? out.pace : milliseconds{0});
    }
    close_after_ = out.close;
    if (queued_bytes_ > server_.options_.max_queued_bytes) {
      log("closing: the client reads too slowly (" + std::to_string(queued_bytes_) + " bytes wait to be sent)");
      return abort();
    }
    if (!writing_) write_next();
  }

  void write_next() {
    if (closing_) {
      writing_ = false;
      return;
    }
    if (queue_.empty()) {
      writing_ = false;
      if (close_after_) {
        closing_ = true;
        ws_.async_close(websocket::close_code::normal,
                        [self = this->shared_from_this()](error_code) { self->finish("closed"); });
      }
      return;
    }
    writing_ = true;
    Item& item = queue_.front();
    if (item.pause.count() > 0) {
      pausing_ = true;
      pace_timer_.expires_after(item.pause);
      item.pause = milliseconds{0};
      // A cancelled pause (the server stops) just ends early.
      pace_timer_.async_wait([self = this->shared_from_this()](error_code) {
        self->pausing_ = false;
        self->write_next();
      });
      return;
    }
    ws_.text(true);
    ws_.async_write(asio::buffer(item.text), [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->queue_.clear();
        self->queued_bytes_ = 0;
        self->writing_ = false;
        return;
      }
      self->queued_bytes_ -= self->queue_.front().text.size();
      self->queue_.pop_front();
      self->write_next();
    });
  }

  DemoServer::Impl& server_;
  std::uint32_t number_;
  websocket::stream<NextLayer> ws_;
  DemoSession session_;
  asio::steady_timer pace_timer_;
  beast::flat_buffer buffer_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  bool upgraded_ = false;
  bool writing_ = false;  // a write or a pause before one is under way
  bool pausing_ = false;
  bool close_after_ = false;
  bool closing_ = false;
  bool aborted_ = false;
  bool finished_ = false;
};

}  // namespace

void DemoServer::Impl::accept_next() {
  acceptor_.async_accept(ioc_, [this](error_code ec, tcp::socket socket) {
    if (stopping_ || ec == asio::error::operation_aborted) return;
    if (ec) return accept_failed(ec);
    if (accept_failing_) log_("accepting again");
    reserve_.take();
    accept_failing_ = false;
    accept_pause_length_ = milliseconds{0};
    forget_closed();
    if (connections_.size() >= options_.max_connections) {
      if (!refusing_) log_("refusing connections: " + std::to_string(connections_.size()) + " are open");
      refusing_ = true;
      error_code ignored;
      socket.close(ignored);
      return accept_next();
    }
    refusing_ = false;
    // A game sends a menu and then a line to speak: with Nagle's algorithm on,
    // the line would wait for the client's delayed acknowledgement of the menu
    // (up to 40 ms) before it leaves.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (options_.tls) {
      open_connection<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), tls_context_);
    } else {
      open_connection<beast::tcp_stream>(std::move(socket));
    }
    accept_next();
  });
}

template <class NextLayer, class... Args>
void DemoServer::Impl::open_connection(Args&&... args) {
  auto c = std::make_shared<ConnectionImpl<NextLayer>>(*this, ++connection_count_, std::forward<Args>(args)...);
  connections_.push_back(c);
  c->start();
}

void DemoServer::Impl::accept_failed(const error_code& ec) {
  // Out of descriptors, the waiting connection stays queued and the acceptor
  // stays ready: trying again at once would spin and flood the log. Pause,
  // longer each time, and say so once.
  reserve_.release();
  if (!accept_failing_) log_("accept failed: " + ec.message() + "; trying again with pauses");
  accept_failing_ = true;
  accept_pause_length_ = std::clamp(accept_pause_length_ * 2, kFirstAcceptPause, kLongestAcceptPause);
  accept_pause_.expires_after(accept_pause_length_);
  accept_pause_.async_wait([this](error_code wait_error) {
    if (!wait_error && !stopping_) accept_next();
  });
}

void DemoServer::Impl::begin_stop() {
  if (stopping_) return;
  stopping_ = true;
  log_("stopping");
  error_code ignored;
  acceptor_.close(ignored);
  signals_.cancel(ignored);
  accept_pause_.cancel();
  forget_closed();
  grace_.expires_after(kCloseGrace);
  grace_.async_wait([this](error_code ec) {
    if (ec) return;
    log_("stopped before every connection had closed");
    ioc_.stop();
  });
  // Copies: a connection that closes at once changes the list.
  const auto connections = connections_;
  for (const auto& weak : connections) {
    if (auto c = weak.lock()) c->stop();
  }
  connection_finished();
}

DemoServer::DemoServer(ServerOptions options, Log log)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(log))) {}
DemoServer::~DemoServer() = default;

unsigned short DemoServer::port() const { return impl_->acceptor_.local_endpoint().port(); }

void DemoServer::run() {
  impl_->signals_.async_wait([this](error_code ec, int) {
    if (!ec) impl_->begin_stop();
  });
  for (;;) {
    try {
      impl_->ioc_.run();
      return;
    } catch (const std::exception& error) {
      // The last guard: one failing handler must not take every player down.
      impl_->log_(std::string("error: ") + error.what());
    }
  }
}

void DemoServer::stop() {
  asio::post(impl_->ioc_, [this] { impl_->begin_stop(); });
}

void DemoServer::post(std::function<Outgoing(DemoSession&)> order) {
  asio::post(impl_->ioc_, [this, order = std::move(order)] {
    const auto connections = impl_->connections_;
    for (const auto& weak : connections) {
      if (auto c = weak.lock()) c->apply(order);
    }
  });
}

}  // namespace tarvoss::demo
