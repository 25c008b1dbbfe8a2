#include "demo_server/demo_server.h"

#include <deque>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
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

namespace {

// Far above any packet a client sends; a bigger message ends the connection.
constexpr std::size_t kMaxMessage = 1024 * 1024;

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void apply(const std::function<Outgoing(DemoSession&)>& order) = 0;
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
    accept_next();
  }

  void accept_next();
  void forget_closed() {
    std::erase_if(connections_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
  }

  ServerOptions options_;
  Log log_;
  ssl::context tls_context_{ssl::context::tls_server};
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  std::vector<std::weak_ptr<Connection>> connections_;
  std::uint32_t connection_count_ = 0;
};

namespace {

template <class NextLayer>
class ConnectionImpl : public Connection, public std::enable_shared_from_this<ConnectionImpl<NextLayer>> {
 public:
  template <class... Args>
  ConnectionImpl(DemoServer::Impl& server, std::uint32_t number, Args&&... args)
      : server_(server), number_(number), ws_(std::forward<Args>(args)...),
        session_(session_options(server, number), [this](const std::string& line) { log(line); }) {}

  void start() {
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      accept();
    } else {
      beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->log("TLS handshake failed: " + ec.message());
        self->accept();
      });
    }
  }

  void apply(const std::function<Outgoing(DemoSession&)>& order) override {
    if (session_.authorized()) send(order(session_));
  }

 private:
  static DemoOptions session_options(DemoServer::Impl& server, std::uint32_t number) {
    DemoOptions options = server.options_.demo;
    // Each connection deals its own games, reproducibly for a given seed.
    options.seed += number * 1000;
    return options;
  }

  void log(const std::string& line) { server_.log_("connection " + std::to_string(number_) + ": " + line); }

  void accept() {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
    ws_.async_accept([self = this->shared_from_this()](error_code ec) {
      if (ec) return self->log("WebSocket upgrade failed: " + ec.message());
      self->log("open");
      self->read_next();
    });
  }

  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->closing_ = true;
        return self->log("closed: " + ec.message());
      }
      if (!self->ws_.got_text()) {
        self->log("ignored: a binary message");
      } else {
        self->send(self->session_.receive(beast::buffers_to_string(self->buffer_.data())));
      }
      self->buffer_.consume(self->buffer_.size());
      if (!self->closing_) self->read_next();
    });
  }

  void send(Outgoing out) {
    if (closing_) return;
    for (json& packet : out.packets) queue_.push_back(packet.dump());
    close_after_ = close_after_ || out.close;
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      if (close_after_ && !closing_) {
        closing_ = true;
        ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](error_code) {});
      }
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->queue_.clear();
        self->writing_ = false;
        return;
      }
      self->queue_.pop_front();
      self->write_next();
    });
  }

  DemoServer::Impl& server_;
  std::uint32_t number_;
  websocket::stream<NextLayer> ws_;
  DemoSession session_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool close_after_ = false;
  bool closing_ = false;
};

}  // namespace

void DemoServer::Impl::accept_next() {
  acceptor_.async_accept(ioc_, [this](error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec != asio::error::operation_aborted) log_("accept failed: " + ec.message());
      if (acceptor_.is_open()) accept_next();
      return;
    }
    forget_closed();
    // A game sends a menu and then a line to speak: with Nagle's algorithm on,
    // the line would wait for the client's delayed acknowledgement of the menu
    // (up to 40 ms) before it leaves.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint32_t number = ++connection_count_;
    if (options_.tls) {
      auto c = std::make_shared<ConnectionImpl<beast::ssl_stream<beast::tcp_stream>>>(*this, number, std::move(socket),
                                                                                      tls_context_);
      connections_.push_back(c);
      c->start();
    } else {
      auto c = std::make_shared<ConnectionImpl<beast::tcp_stream>>(*this, number, std::move(socket));
      connections_.push_back(c);
      c->start();
    }
    accept_next();
  });
}

DemoServer::DemoServer(ServerOptions options, Log log)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(log))) {}
DemoServer::~DemoServer() = default;

unsigned short DemoServer::port() const { return impl_->acceptor_.local_endpoint().port(); }

void DemoServer::run() {
  asio::signal_set signals(impl_->ioc_, SIGINT, SIGTERM);
  signals.async_wait([this](error_code ec, int) {
    if (!ec) impl_->ioc_.stop();
  });
  impl_->ioc_.run();
}

void DemoServer::stop() { impl_->ioc_.stop(); }

void DemoServer::post(std::function<Outgoing(DemoSession&)> order) {
  asio::post(impl_->ioc_, [this, order = std::move(order)] {
    for (const auto& weak : impl_->connections_) {
      if (auto c = weak.lock()) c->apply(order);
    }
  });
}

}  // namespace tarvoss::demo
