// The system's own name lookup, with name files the test makes for itself
// in private namespaces: a name whose first address drops every attempt,
// and a name server that never answers.
#include <chrono>

#include "net_test_support.h"
#include "support/private_network.h"
#include "support/temp_dir.h"

#if __has_include("core/net/host_lookup.h")
#include "core/net/host_lookup.h"
#endif

namespace tarvoss::test {
namespace {

using namespace std::chrono_literals;
constexpr auto kFirstConnectionLimit = 10s;

class SystemLookupTest : public NetTest {
 protected:
  void SetUp() override {
    if (std::string problem = enter_private_mounts(); !problem.empty()) GTEST_SKIP() << problem;
  }
  void TearDown() override {
    manager.reset();
#if __has_include("core/net/host_lookup.h")
    EXPECT_TRUE(net::wait_for_host_lookups(40s));
#endif
    // A test process of its own drops its namespace on exit; one that runs
    // every test goes on with the files it had.
    unmount_file("/etc/hosts");
    unmount_file("/etc/resolv.conf");
  }
  TempDir scratch;
};

// glibc sorts ::1 before 127.0.0.1, so the dead address is tried first.
TEST_F(SystemLookupTest, ANameWhoseFirstAddressIsDeadConnectsWithinTheLimit) {
  WsTestPeer peer;  // on 127.0.0.1
  SilentAddress dead("::1", peer.port());
  if (!dead.problem().empty()) GTEST_SKIP() << dead.problem();
  ASSERT_EQ(mount_file_text(scratch.path().string(), "/etc/hosts",
                            "127.0.0.1 localhost\n::1 tarvoss-dual.test\n127.0.0.1 tarvoss-dual.test\n"),
            "");
  make();
  ASSERT_TRUE(manager->connect("ws://tarvoss-dual.test:" + std::to_string(peer.port()) + "/", "alice", "secret"));
  EXPECT_TRUE(ui_until([&] { return !client.authorized.empty(); }, kFirstConnectionLimit));
  EXPECT_EQ(client.lost, 0);
}

// The host field takes names in letters outside ASCII; the system knows them in their DNS form.
TEST_F(SystemLookupTest, ANameOutsideAsciiIsLookedUpInItsDnsForm) {
  WsTestPeer peer;
  ASSERT_EQ(mount_file_text(scratch.path().string(), "/etc/hosts",
                            "127.0.0.1 localhost\n127.0.0.1 xn--bcher-kva.test\n"),
            "");
  make();
  ASSERT_TRUE(manager->connect("ws://b\u00fccher.test:" + std::to_string(peer.port()) + "/", "alice", "secret"));
  EXPECT_TRUE(ui_until([&] { return !client.authorized.empty(); }, kFirstConnectionLimit));
  EXPECT_EQ(client.lost, 0);
}

TEST_F(SystemLookupTest, AStoppedRunDoesNotWaitForAHangingNameServer) {
  if (std::string problem = enter_private_network(); !problem.empty()) GTEST_SKIP() << problem;
  ASSERT_EQ(mount_file_text(scratch.path().string(), "/etc/hosts", "127.0.0.1 localhost\n"), "");
  ASSERT_EQ(mount_file_text(scratch.path().string(), "/etc/resolv.conf",
                            "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"),
            "");
  SilentNameServer name_server;
  ASSERT_EQ(name_server.problem(), "");
  make();
  ASSERT_TRUE(manager->connect("ws://slow.tarvoss.test:8000/", "alice", "secret"));
  ASSERT_TRUE(wait_until([&] { return name_server.queries() > 0; }));
  // The lookup now hangs for 30 s. Stopping the run (a cancel, a time limit,
  // a new login) must not wait for it: the window waits here.
  const auto before = std::chrono::steady_clock::now();
  manager->disconnect(true, 20.0);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_LT(waited, 5s) << "the stopped run waited for its lookup";
  EXPECT_FALSE(manager->connected());
  ui->drain();
  EXPECT_EQ(client.lost, 0);
  // Let the abandoned lookup end before the name server goes.
  name_server.answer_no_such_name();
#if __has_include("core/net/host_lookup.h")
  EXPECT_TRUE(net::wait_for_host_lookups(40s));
#endif
}

}  // namespace
}  // namespace tarvoss::test
