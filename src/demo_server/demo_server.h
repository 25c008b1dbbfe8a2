#pragma once
// The demo server's network side: a WebSocket listener (plain or TLS) that
// gives every connection its own DemoSession. Everything runs on one thread,
// the one that calls run(); other threads reach it through post().
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "demo_server/demo_session.h"
#include "demo_server/self_signed.h"

namespace tarvoss::demo {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;  // 0: any free port
  std::optional<PemPair> tls;
  DemoOptions demo;
  // Connections beyond this many are closed as soon as they are accepted.
  std::size_t max_connections = 64;
  // A client that lets more than this many bytes wait to be sent to it
  // reads too slowly (or not at all): its connection is closed.
  std::size_t max_queued_bytes = 1024 * 1024;
};

class DemoServer {
 public:
  using Log = std::function<void(const std::string&)>;
  // Binds and listens; throws std::system_error when the address is taken.
  DemoServer(ServerOptions options, Log log);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  unsigned short port() const;
  // Runs until the server has stopped: after stop(), SIGINT or SIGTERM,
  // every player is sent a `disconnect` and every connection a close frame;
  // run() returns when they have closed or after a short grace period.
  void run();
  // Thread-safe.
  void stop();
  // Applies an order to every authorized session (on the server's thread).
  void post(std::function<Outgoing(DemoSession&)> order);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvoss::demo
