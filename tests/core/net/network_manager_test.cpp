// The life of a connection run: lost connections, disconnect, sending, the
// hand-off to the UI thread and the manager's own history lines.
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/common/lingering_threads.h"
#include "core/net/errors.h"
#include "core/net/websocket_connection.h"
#include "net_test_support.h"

namespace tarvoss::test {
namespace {

using Line = std::pair<std::string, std::string>;

// A proper closing handshake and a bare TCP close must look the same to the window: one lost
// connection and a manager that refuses to send.
TEST_F(NetTest, PeerEndingTheConnectionIsALostConnection) {
  for (bool graceful : {true, false}) {
    SCOPED_TRACE(graceful ? "closing handshake" : "TCP close");
    manager.reset();
    client = RecordingClient();
    WsTestPeer peer;
    ASSERT_TRUE(authorize(peer));
    if (graceful) {
      peer.close_client();
    } else {
      peer.drop_client();
    }
    ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
    EXPECT_FALSE(manager->connected());
    // Sending on the ended run returns false and must not cause a second report, which the drain
    // below would bring out.
    EXPECT_FALSE(manager->send_packet({{"type", "ping"}}));
    // Reported once, even after the UI thread tried to send on the dead run.
    ui->drain();
    EXPECT_EQ(client.lost, 1);
  }
}

TEST_F(NetTest, DisconnectEndsTheRunWithoutALostConnection) {
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer));
  manager->disconnect(true, 3.0);
  // Checked without polling: the run has to be down by the time disconnect returns. The peer
  // notices the close in its own time, so its count is waited for.
  EXPECT_FALSE(manager->connected());
  ASSERT_TRUE(peer.wait_until([&] { return peer.open_connection_count() == 0; }));
  ui->drain();
  EXPECT_EQ(client.lost, 0);
  EXPECT_FALSE(manager->send_packet({{"type", "ping"}}));
}

// Both failures come after connect has returned true: first a port where nobody listens any more,
// then a URL whose scheme is not a WebSocket one. The client record is kept between them, so the
// count goes from 1 to 2.
TEST_F(NetTest, UnreachableServerIsALostConnection) {
  unsigned short port;
  {
    WsTestPeer closed;  // take a free port, then close it
    port = closed.port();
  }
  make();
  ASSERT_TRUE(manager->connect("ws://127.0.0.1:" + std::to_string(port) + "/", "a", "b"));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
  make();
  ASSERT_TRUE(manager->connect("http://example.invalid/", "a", "b"));
  ASSERT_TRUE(ui_until([&] { return client.lost == 2; }));
}

// The bad text sits between two good packets. The one before it must still be delivered, and the
// one after it must not, although the peer sent it.
TEST_F(NetTest, TextThatIsNotJsonEndsTheRun) {
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer));
  peer.send({{"type", "speak"}, {"text", "before"}});
  peer.send_text("{not json");
  peer.send({{"type", "speak"}, {"text", "after"}});
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
  ASSERT_EQ(client.count("on_server_speak"), 1);
  EXPECT_EQ(client.calls.back().packet["text"], "before");
  // The client's side closes the connection itself; the peer was not told to.
  EXPECT_TRUE(peer.wait_until([&] { return peer.open_connection_count() == 0; }));
}

TEST_F(NetTest, SendBeforeTheSocketOpensIsDroppedAndAfterItIsSent) {
  WsTestPeerOptions options;
  options.answer_session = false;  // not authorized: sending works on an open socket anyway
  WsTestPeer peer(options);
  make();
  EXPECT_FALSE(manager->send_packet({{"type", "ping"}}));  // no run at all

  // Hold the run inside its socket-opening step until the test lets it go.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, released = false;
  // The opener works on this test's locals by reference and runs while the test goes on, so both
  // sides use the mutex for the two flags.
  manager->set_socket_opener([&](net::OpenContext& context) {
    {
      std::unique_lock lock(mutex);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    // Once let go, the run opens its socket in the normal way, so the rest of the test uses a real
    // connection.
    return net::default_socket_opener(context);
  });
  ASSERT_TRUE(manager->connect(peer.url(), "ivy", "pw"));
  {
    std::unique_lock lock(mutex);
    // From here on the run exists but has no open socket, which is the state the early send below
    // needs.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  // Dropped means not kept for later: if this packet were queued, it would turn up at the peer
  // ahead of "on time".
  EXPECT_FALSE(manager->send_packet({{"type", "chat"}, {"message", "too early"}}));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  // connected() turns true with the open socket, though the peer never answers the authorization.
  ASSERT_TRUE(ui_until([&] { return manager->connected(); }));
  EXPECT_TRUE(manager->send_packet({{"type", "chat"}, {"message", "on time"}}));
  // The two are the authorize packet, which the run sends first, and the one chat that was
  // accepted.
  ASSERT_TRUE(peer.wait_for_count(2));
  std::vector<json> sent = peer.packets();
  EXPECT_EQ(sent[0]["type"], "authorize");
  EXPECT_EQ(sent[1], (json{{"type", "chat"}, {"message", "on time"}}));
  EXPECT_TRUE(client.authorized.empty());
}

TEST_F(NetTest, BurstOfSendsArrivesWholeAndInOrder) {
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer));
  constexpr int kCount = 400;
  const std::string filler(2000, 'x');  // large enough that writes overlap
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(manager->send_packet({{"type", "chat"}, {"seq", i}, {"message", filler}}));
  }
  // The authorize packet comes first, so chat number i stands at index i + 1: seq 0 at 1 and seq
  // 399 at 400.
  ASSERT_TRUE(peer.wait_for_count(kCount + 1));
  std::vector<json> sent = peer.packets();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(sent[i + 1]["seq"], i);
    ASSERT_EQ(sent[i + 1]["message"], filler);
  }
  EXPECT_EQ(client.lost, 0);
}

TEST_F(NetTest, PacketsArriveOnTheUiThreadInOrderAndOutliveDisconnect) {
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer));
  for (int i = 0; i < 50; ++i) peer.send({{"type", "speak"}, {"text", std::to_string(i)}});
  // Let them queue up without running them, then disconnect.
  ASSERT_TRUE(peer.wait_until([&] { return ui->pending() >= 50; }));
  // The 50 packets have been received but not yet handled. Disconnecting ends the run and must not
  // take back what is already queued for the UI thread.
  manager->disconnect(true);
  ui->drain();
  ASSERT_EQ(client.count("on_server_speak"), 50);
  int i = 0;
  for (const auto& call : client.calls) {
    // Passes over other calls, such as those from the login, so that i counts the speak packets
    // alone and has to run from 0 to 49.
    if (call.handler == "on_server_speak") {
      EXPECT_EQ(call.packet["text"], std::to_string(i++));
    }
  }
  EXPECT_EQ(client.lost, 0);
}

TEST_F(NetTest, ConnectAgainReplacesTheRunQuietly) {
  WsTestPeer first, second;
  ASSERT_TRUE(authorize(first));
  // No disconnect comes first: connect has to end the old run by itself.
  ASSERT_TRUE(manager->connect(second.url(), "alice", "secret"));
  // The record holds one success from each peer.
  ASSERT_TRUE(ui_until([&] { return client.authorized.size() == 2; }));
  EXPECT_TRUE(first.wait_until([&] { return first.open_connection_count() == 0; }));
  EXPECT_EQ(second.connection_count(), 1);
  // The first connection did close, but it was replaced on purpose and so must not be reported as
  // lost.
  EXPECT_EQ(client.lost, 0);
  EXPECT_TRUE(manager->connected());
}

// Unlike a disconnect, after which queued packets are still delivered, the end of the manager must
// keep them from the client.
TEST_F(NetTest, DestroyingTheManagerSilencesWhatIsStillQueued) {
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer));
  std::size_t calls = client.calls.size();
  peer.send({{"type", "speak"}, {"text", "late"}});
  ASSERT_TRUE(peer.wait_until([&] { return ui->pending() >= 1; }));
  auto started = std::chrono::steady_clock::now();
  manager.reset();
  // The destructor may wait for its run, but a healthy run must not hold it up for long.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // The queued work is still run here; it has to notice that its manager is gone and do nothing.
  ui->drain();
  EXPECT_EQ(client.calls.size(), calls);
  EXPECT_EQ(client.lost, 0);
}

TEST_F(NetTest, SilentPeerEndsInALostConnection) {
  net::NetworkOptions options;
  options.idle_timeout = std::chrono::milliseconds(600);
  WsTestPeer peer;
  // The manager is made before authorize so that it carries the short idle limit.
  make(options);
  ASSERT_TRUE(authorize(peer));
  // The peer reads one more message, then nothing: our pings go unanswered.
  peer.stop_reading();
  // This is a JSON message of the game's protocol, not a WebSocket ping. It uses up the one read
  // the peer has left, after which silence begins.
  ASSERT_TRUE(manager->send_packet({{"type", "ping"}}));
  ASSERT_TRUE(peer.wait_for_type("ping"));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
}

TEST_F(NetTest, StopRequestEndsARunStuckInOpening) {
  // A run whose opener waits on the network still ends soon after disconnect.
  make();
  // Atomic because the run's opener sets it while the test goes on in its own thread.
  std::atomic<bool> saw_stop{false};
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void.
  manager->set_socket_opener([&](net::OpenContext& context) -> std::unique_ptr<net::WebSocketConnection> {
    while (!context.stop_requested()) std::this_thread::yield();
    saw_stop = true;
    throw std::runtime_error("stopped");
  });
  ASSERT_TRUE(manager->connect("ws://127.0.0.1:1/", "a", "b"));
  manager->disconnect(true, 3.0);
  // Read straight after disconnect, so the opener must have seen the request while disconnect was
  // waiting.
  EXPECT_TRUE(saw_stop);
  // The exception thrown after the stop is an expected end, so draining must bring out no lost
  // connection.
  ui->drain();
  EXPECT_EQ(client.lost, 0);
}

// A run stuck in a call that does not look at the stop request outlives its
// manager's wait. It is not detached: the program's end joins it once it
// returns, and it reports nothing to the window it no longer serves.
TEST_F(NetTest, ARunStuckPastTheManagersEndIsJoinedAtTheProgramsEnd) {
  make();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  // The future is captured by value, so the stuck run waits on its own copy, while entered is used
  // by reference. A promise can be set once, so this opener serves a single call.
  manager->set_socket_opener([&, released](net::OpenContext&) -> std::unique_ptr<net::WebSocketConnection> {
    entered.set_value();
    released.wait();
    throw std::runtime_error("the network gave up");
  });
  ASSERT_TRUE(manager->connect("ws://127.0.0.1:1/", "a", "b"));
  // Makes sure the run is already stuck when the manager goes.
  entered.get_future().wait();
  manager.reset();
  // The manager has given up waiting and handed its thread over, and that thread still counts as
  // running.
  EXPECT_EQ(threads::lingering_count(), 1u);
  // Has to come before the join, which could otherwise only wait out its 30 seconds and report one
  // thread left.
  release.set_value();
  EXPECT_EQ(threads::join_lingering(threads::Clock::now() + std::chrono::seconds(30)), 0u);
  ui->drain();
  EXPECT_EQ(client.lost, 0);
  EXPECT_TRUE(client.history.empty());
}

TEST_F(NetTest, DeclinedCertificateIsToldToThePlayer) {
  make();
  // The exception's type makes the difference: this one adds a line to the history besides the
  // lost connection, while a certificate that fails verification adds none.
  manager->set_socket_opener([](net::OpenContext&) -> std::unique_ptr<net::WebSocketConnection> {
    throw net::TLSUserDeclinedError("declined");
  });
  ASSERT_TRUE(manager->connect("wss://127.0.0.1:1/", "a", "b"));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
  EXPECT_EQ(client.history,
            (std::vector<Line>{{"TLS certificate was not trusted; connection aborted.", "activity"}}));
}

// Refuses packets whose type starts with "bad".
struct RefuseBad : net::PacketValidator {
  static std::optional<std::string> check(const json& p) {
    // value() throws on JSON that is not an object, hence the check before it. rfind with position
    // 0 tests for a prefix: "bad_news" gives 0 and is refused, "ping" gives npos and passes, and
    // so does a packet without a type.
    if (p.is_object() && p.value("type", "").rfind("bad", 0) == 0) return "type is not allowed";
    return std::nullopt;
  }
  std::optional<std::string> validate_outgoing(const json& p) const override { return check(p); }
  std::optional<std::string> validate_incoming(const json& p) const override { return check(p); }
  bool available() const override { return true; }
};

TEST_F(NetTest, RefusalsShareOneCounterAcrossDirections) {
  WsTestPeer peer;
  make({}, std::make_shared<RefuseBad>());
  ASSERT_TRUE(authorize(peer));
  peer.send({{"type", "bad_news"}});
  // Waiting for the first refusal fixes the numbering: the incoming packet is #1 before the
  // outgoing one is tried and becomes #2.
  ASSERT_TRUE(ui_until([&] { return client.history.size() == 1; }));
  EXPECT_FALSE(manager->send_packet({{"type", "bad_idea"}}));
  // A refusal blocks one packet and leaves the connection usable in both directions.
  EXPECT_TRUE(manager->send_packet({{"type", "ping"}}));
  peer.send({{"type", "speak"}, {"text", "still here"}});
  ASSERT_TRUE(ui_until([&] { return client.count("on_server_speak") == 1 && client.history.size() == 2; }));
  EXPECT_EQ(client.history,
            (std::vector<Line>{{"Ignored invalid server packet #1: type is not allowed", "activity"},
                               {"Blocked invalid outgoing packet #2: type is not allowed", "activity"}}));
  // Packets arrive in the order they were sent, so once the ping is there, a "bad_idea" that had
  // slipped through would be among the packets too.
  ASSERT_TRUE(peer.wait_for_type("ping"));
  for (const json& p : peer.packets()) EXPECT_NE(p["type"], "bad_idea");
  EXPECT_EQ(manager->validation_errors(), 2);
  EXPECT_EQ(client.count("on_server_speak"), 1);
  EXPECT_EQ(client.lost, 0);
}

TEST_F(NetTest, SecureServerWithUnknownCertificateFailsDefaultVerification) {
  WsTestPeerOptions options;
  options.tls = true;
  WsTestPeer peer(options);
  make();
  ASSERT_TRUE(manager->connect(peer.url(), "a", "b"));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
  // Verification fails during the TLS handshake, before a WebSocket session exists, so the peer
  // counts no connection and gets no text, not even the login.
  EXPECT_EQ(peer.connection_count(), 0);
  EXPECT_TRUE(peer.texts().empty());
  EXPECT_TRUE(client.history.empty());
}

TEST_F(NetTest, SecureServerWithTrustedRootCarriesASession) {
  WsTestPeerOptions options;
  options.tls = true;
  WsTestPeer peer(options);
  net::NetworkOptions net_options;
  // The peer's own certificate is added as a root, which lets default verification accept it.
  net_options.extra_root_certificates_pem = peer.certificate().certificate_pem;
  make(net_options);
  // Wrap the default opener to see what the peer presented.
  std::vector<unsigned char> presented;
  // Wrapping the opener gives access to the connection before the run takes it over. The bytes are
  // stored before the session begins, so they are complete once authorize has succeeded.
  manager->set_socket_opener([&](net::OpenContext& context) {
    auto connection = net::default_socket_opener(context);
    presented = connection->peer_certificate_der();
    EXPECT_TRUE(connection->is_tls());
    return connection;
  });
  ASSERT_TRUE(authorize(peer));
  // Compares the raw DER bytes, so it must be exactly the peer's certificate and not merely one
  // that verifies.
  EXPECT_EQ(presented, peer.certificate().der);
  EXPECT_TRUE(manager->send_packet({{"type", "ping"}}));
  EXPECT_TRUE(peer.wait_for_type("ping"));
  manager->disconnect(true);
  ui->drain();
  EXPECT_EQ(client.lost, 0);
}

TEST_F(NetTest, TrustedRootStillRequiresTheRightHostName) {
  WsTestPeerOptions options;
  options.tls = true;
  options.certificate.common_name = "elsewhere.test";
  options.certificate.dns_names = {"elsewhere.test"};
  // Cleared so that no address in the certificate can match the peer's URL. The root is trusted as
  // in the test before, which leaves the name as the reason to refuse.
  options.certificate.ip_addresses = {};
  WsTestPeer peer(options);
  net::NetworkOptions net_options;
  net_options.extra_root_certificates_pem = peer.certificate().certificate_pem;
  make(net_options);
  ASSERT_TRUE(manager->connect(peer.url(), "a", "b"));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
  EXPECT_EQ(peer.connection_count(), 0);
}

}  // namespace
}  // namespace tarvoss::test
