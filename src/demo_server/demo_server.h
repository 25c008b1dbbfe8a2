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
  // Runs until stop(); returns then.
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
