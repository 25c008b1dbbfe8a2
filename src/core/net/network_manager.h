#pragma once
// The client's one WebSocket connection to a server: its own thread and
// io_context per connection run, session start (refresh token or password),
// and the hand-off of every received packet to the UI thread. Beast and Asio
// stay inside the .cpp; the main window includes this header.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/json.h"
#include "core/net/host_lookup.h"

namespace tarvoss::net {

class NetworkClient;
class PacketValidator;
class UiDispatcher;
class WebSocketConnection;
struct OpenContext;

// The socket-opening step (see websocket_connection.h). The certificate trust
// for wss:// replaces the default with its own.
using SocketOpener = std::function<std::unique_ptr<WebSocketConnection>(OpenContext&)>;

struct NetworkOptions {
  // How long the run waits for the answer to refresh_session before it falls
  // back to authorize with the password.
  double refresh_reply_timeout = 10.0;
  // How often an idle run looks at its stop request.
  double stop_check_interval = 1.0;
  // Name lookup, TCP connect, TLS handshake and upgrade together.
  std::chrono::milliseconds handshake_timeout{15000};
  // A host's next address is tried when the one before has not answered
  // within this delay, or at once when it failed.
  std::chrono::milliseconds connection_attempt_delay{250};
  std::chrono::milliseconds idle_timeout{40000};
  std::size_t max_message_size = 16 * 1024 * 1024;
  // Further trusted roots (PEM) for wss:// verification, beside the system's.
  std::string extra_root_certificates_pem;
  // Empty: the system's name lookup (on a thread of its own, see host_lookup.h).
  HostLookup host_lookup;
};

class NetworkManager {
 public:
  // `main_window` must outlive the manager. `validator` may be null (every
  // packet passes). Everything but the constructor's arguments' lifetimes is
  // the manager's business.
  NetworkManager(NetworkClient& main_window, std::shared_ptr<UiDispatcher> dispatcher,
                 std::shared_ptr<const PacketValidator> validator = nullptr,
                 NetworkOptions options = {});
  // Stops the run and waits for its thread (a few seconds at most); callbacks
  // still queued for the UI thread become no-ops.
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  // UI thread. Stops a previous run (waiting up to 2 s) and starts a new
  // connection thread. False when the thread could not be started.
  bool connect(const std::string& server_url, const std::string& username,
               const std::string& password, std::optional<std::string> refresh_token = std::nullopt,
               std::optional<double> refresh_expires_at = std::nullopt);
  // UI thread. Stops the run without reporting a lost connection; with `wait`,
  // waits up to `timeout` seconds for its thread to end.
  void disconnect(bool wait = false, double timeout = 3.0);
  // UI thread. Serialises the packet here and queues it for the connection.
  // False when not connected or when the packet was refused.
  bool send_packet(const json& packet);

  // UI thread: one call per received packet (the connection thread posts
  // them through the dispatcher). Public so hostile input can be fed directly.
  void _handle_packet(const json& packet);

  // Both threads. Run the validator; on refusal count it, queue the
  // "activity" line and answer false.
  bool _validate_outgoing_packet(const json& packet);
  bool _validate_incoming_packet(const json& packet);

  // True from the open socket until the run ends or disconnect() is called.
  bool connected() const;
  std::optional<std::string> refresh_token() const;
  std::optional<double> refresh_expires_at() const;
  int validation_errors() const;

  // Replaces the socket-opening step for the runs started after this call.
  void set_socket_opener(SocketOpener opener);

  struct Shared;  // state shared with connection runs
  struct Run;

 private:
  void _handle_authorize_success(const json& packet);
  void _handle_refresh_failure(const json& packet);
  void stop_current_run(double wait_seconds);

  NetworkClient& main_window_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<void> alive_;  // expires first in the destructor
  std::shared_ptr<Run> run_;
};

// A message nested deeper than this is refused like one that is not JSON:
// parsed values are copied and compared recursively.
inline constexpr std::size_t kMaxMessageNesting = 512;

// One received WebSocket text message as a packet: the parsed value, or
// nothing and the reason for the player when it is nested too deeply or is
// not JSON. Never throws.
struct ParsedMessage {
  std::optional<json> packet;
  std::string error;
};
ParsedMessage parse_server_message(const std::string& text);

// The operating system's name, release and machine type joined by spaces
// ("Linux 6.1.0-18-amd64 x86_64"), as sent in authorize and refresh_session.
std::string platform_description();

}  // namespace tarvoss::net
