// Hosts with several addresses: every address gets its own attempt within
// the opening's time limit, the first that answers wins; and a name lookup
// that hangs never holds up a run that is told to stop.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/net/websocket_connection.h"
#include "net_test_support.h"
#include "support/private_network.h"

namespace tarvoss::test {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// The session's first connection limit: the window gives up after it.
constexpr auto kFirstConnectionLimit = 10s;

TEST(ConnectionAttempts, FamiliesAlternateStartingWithTheFirst) {
  // Gives each address the same port 1, so comparing two lists compares the addresses and their
  // order alone.
  auto endpoints = [](std::vector<const char*> addresses) {
    std::vector<tcp::endpoint> list;
    for (const char* address : addresses) list.emplace_back(make_address(address), 1);
    return list;
  };
  struct Case {
    std::vector<const char*> given;
    std::vector<const char*> tried;
  };
  const Case cases[] = {
      {{}, {}},
      {{"::1"}, {"::1"}},
      {{"::1", "::2", "10.0.0.1", "10.0.0.2"}, {"::1", "10.0.0.1", "::2", "10.0.0.2"}},
      {{"10.0.0.1", "10.0.0.2", "::1"}, {"10.0.0.1", "::1", "10.0.0.2"}},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(net::interleave_families(endpoints(c.given)), endpoints(c.tried));
  }
}

// Answers a fixed list of addresses for every name, and counts its calls.
net::HostLookup fixed_lookup(std::vector<std::string> addresses, std::shared_ptr<std::atomic<int>> calls) {
  // The list moves into the lambda and the counter is shared, so the lookup stays usable after
  // this function has returned. It answers at once and so has no need to ask the second argument
  // whether its run has given up.
  return [addresses = std::move(addresses), calls](const std::string&, const std::function<bool()>&) {
    ++*calls;
    return addresses;
  };
}

// The URL carries one port for all addresses of the host. The serving peer is therefore started
// first, and the silent addresses are then set up on the port it got.
TEST_F(NetTest, EveryAddressIsTriedAndTheFirstThatAnswersWins) {
  enum State { serving, silent, closed };
  struct Address {
    const char* address;
    State state;
  };
  struct Case {
    const char* label;
    std::vector<Address> addresses;  // in the order the lookup gives them
  };
  const Case cases[] = {
      {"dead IPv6 address first", {{"::1", silent}, {"127.0.0.1", serving}}},
      {"dead IPv4 address first", {{"127.0.0.1", silent}, {"::1", serving}}},
      {"refusing address first", {{"::1", closed}, {"127.0.0.1", serving}}},
      {"the first answers", {{"127.0.0.1", serving}, {"::1", silent}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous case's manager goes before the client record is replaced, so that a leftover
    // run cannot add to the fresh counts.
    manager.reset();
    client = RecordingClient();
    std::unique_ptr<WsTestPeer> peer;
    for (const Address& a : c.addresses) {
      // A closed address gets neither a peer here nor a SilentAddress below, so nothing is set up
      // to listen there.
      if (a.state != serving) continue;
      WsTestPeerOptions peer_options;
      peer_options.address = a.address;
      peer = std::make_unique<WsTestPeer>(peer_options);
    }
    ASSERT_TRUE(peer);
    std::vector<std::unique_ptr<SilentAddress>> silent_addresses;
    std::vector<std::string> lookup_answer;
    for (const Address& a : c.addresses) {
      // Every address goes into the answer before the silent ones are singled out, which keeps the
      // order of the case, closed addresses included.
      lookup_answer.emplace_back(a.address);
      if (a.state != silent) continue;
      // The objects stay in the vector until the case ends, so the address remains silent for the
      // whole attempt.
      silent_addresses.push_back(std::make_unique<SilentAddress>(a.address, peer->port()));
      ASSERT_EQ(silent_addresses.back()->problem(), "");
    }
    auto calls = std::make_shared<std::atomic<int>>(0);
    net::NetworkOptions options;
    options.host_lookup = fixed_lookup(lookup_answer, calls);
    make(options);
    ASSERT_TRUE(manager->connect("ws://game.test:" + std::to_string(peer->port()) + "/", "alice", "secret"));
    // The wait is the window's own limit: falling back to the second address has to fit into it,
    // not just succeed at some point.
    EXPECT_TRUE(ui_until([&] { return !client.authorized.empty(); }, kFirstConnectionLimit));
    EXPECT_EQ(client.lost, 0);
    // One lookup supplies all the addresses, so moving on to the next one must not ask again.
    EXPECT_EQ(*calls, 1);
    EXPECT_EQ(peer->connection_count(), 1);
    manager->disconnect(true, 3.0);
    // Leaves no lookup of this case running when the next one begins.
    EXPECT_TRUE(net::wait_for_host_lookups(10s));
  }
}

TEST_F(NetTest, AnIpv6LiteralIsConnectedWithoutALookup) {
  WsTestPeerOptions peer_options;
  peer_options.address = "::1";
  WsTestPeer peer(peer_options);
  // An IPv6 address needs brackets in a URL, or its colons could not be told from the one before
  // the port.
  EXPECT_EQ(peer.url(), "ws://[::1]:" + std::to_string(peer.port()) + "/");
  auto calls = std::make_shared<std::atomic<int>>(0);
  net::NetworkOptions options;
  options.host_lookup = fixed_lookup({"127.0.0.1"}, calls);
  make(options);
  ASSERT_TRUE(authorize(peer));
  EXPECT_EQ(*calls, 0);
}

TEST_F(NetTest, AHostWhoseEveryAddressIsDeadFailsAtTheOpeningLimit) {
  WsTestPeer taken;  // only for a free port
  SilentAddress silent_v4("127.0.0.1", taken.port() == 65535 ? 1 : static_cast<unsigned short>(taken.port() + 1));
  SilentAddress silent_v6("::1", taken.port() == 65535 ? 1 : static_cast<unsigned short>(taken.port() + 1));
  // The neighbouring port is a guess and may be occupied, so trouble in setting up either address
  // skips the test instead of failing it.
  if (!silent_v4.problem().empty() || !silent_v6.problem().empty()) {
    GTEST_SKIP() << silent_v4.problem() << silent_v6.problem();
  }
  auto calls = std::make_shared<std::atomic<int>>(0);
  net::NetworkOptions options;
  options.host_lookup = fixed_lookup({"::1", "127.0.0.1"}, calls);
  // Short enough to run out well inside the ten seconds waited below.
  options.handshake_timeout = 1500ms;
  make(options);
  ASSERT_TRUE(manager->connect("ws://game.test:" + std::to_string(taken.port() + 1) + "/", "a", "b"));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }, 10s));
  EXPECT_TRUE(client.authorized.empty());
}

// A lookup can fail by throwing, by an empty answer or by an answer that holds no address. In each
// case connect has already returned true, so the failure can show itself only later, as one lost
// connection.
TEST_F(NetTest, LookupFailuresEndTheRunAsALostConnection) {
  struct Case {
    const char* label;
    net::HostLookup lookup;
  };
  const Case cases[] = {
      {"no such name", [](const std::string&, const std::function<bool()>&) -> std::vector<std::string> {
         throw std::runtime_error("Could not look up game.test: Name or service not known");
       }},
      {"no address", [](const std::string&, const std::function<bool()>&) { return std::vector<std::string>{}; }},
      {"nothing usable", [](const std::string&, const std::function<bool()>&) {
         // Text that does not parse as an address leaves nothing to try, which must end like the
         // empty answer.
         return std::vector<std::string>{"not an address"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    manager.reset();
    client = RecordingClient();
    net::NetworkOptions options;
    options.host_lookup = c.lookup;
    make(options);
    ASSERT_TRUE(manager->connect("ws://game.test:8000/", "a", "b"));
    EXPECT_TRUE(ui_until([&] { return client.lost == 1; }));
  }
}

// A lookup that hangs until the test lets it go or its run gives up on it.
struct HangingLookup {
  // Guards the three values below, which the lookup and the test both touch.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int started = 0;
  bool saw_abandoned = false;

  net::HostLookup lookup() {
    // Captures this, so the object must outlive the lookup. The loop wakes every 10 ms because
    // nothing signals the condition variable when abandoned() turns true. The wait gives up the
    // mutex while it sleeps, which lets wait_started look at the counter.
    return [this](const std::string&, const std::function<bool()>& abandoned) {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      while (!released && !abandoned()) changed.wait_for(lock, 10ms);
      // Asked once more after the loop, to tell an end by being given up from an end by release.
      saw_abandoned = abandoned();
      changed.notify_all();
      return std::vector<std::string>{"127.0.0.1"};
    };
  }
  bool wait_started(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate also covers a lookup that started before this call; the result is false when
    // the limit passes first.
    return changed.wait_for(lock, limit, [&] { return started > 0; });
  }
};

TEST_F(NetTest, AStoppedRunStopsWaitingForItsLookupAndTheLookupEnds) {
  HangingLookup hanging;
  net::NetworkOptions options;
  options.host_lookup = hanging.lookup();
  make(options);
  ASSERT_TRUE(manager->connect("ws://slow.test:8000/", "a", "b"));
  // The run must be inside its lookup before it is stopped, or the test would prove nothing about
  // a hanging one.
  ASSERT_TRUE(hanging.wait_started(10s));
  // The lookup is still hanging (nothing released it): the run ends anyway.
  manager->disconnect(true, 30.0);
  EXPECT_FALSE(manager->connected());
  // Told that nobody waits any more, the lookup ends too.
  EXPECT_TRUE(net::wait_for_host_lookups(10s));
  {
    std::lock_guard lock(hanging.mutex);
    EXPECT_FALSE(hanging.released);
    EXPECT_TRUE(hanging.saw_abandoned);
  }
  // Runs whatever the ended run has queued, so that a wrongly reported loss would show in the
  // count.
  ui->drain();
  EXPECT_EQ(client.lost, 0);
}

}  // namespace
}  // namespace tarvoss::test
