// How a connection run starts a session: authorize with the password, or
// refresh_session first when the manager holds a usable refresh token.
#include <chrono>
#include <ctime>

#include "net_test_support.h"

namespace tarvoss::test {
namespace {

// Seconds since the epoch, the form in which connect() takes a token's expiry. std::time drops the
// fraction, so the result may lie up to a second behind the real time, which the expiry cases must
// leave room for.
double now() { return static_cast<double>(std::time(nullptr)); }

// Reduces captured packets to their types so that a test can compare a whole exchange at once. The
// object check comes first because value() throws on any other JSON kind.
std::vector<std::string> types_of(const std::vector<json>& packets) {
  std::vector<std::string> types;
  for (const json& p : packets) types.push_back(p.is_object() ? p.value("type", "") : "<not an object>");
  return types;
}

// Checks the whole authorize packet, including the order of its keys, and that the reply reaches
// the client once.
TEST_F(NetTest, AuthorizeCarriesItsFieldsInOrder) {
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer, "alice"));
  std::optional<json> sent = peer.wait_for_type("authorize");
  ASSERT_TRUE(sent);
  EXPECT_EQ(keys_of(*sent), (std::vector<std::string>{"type", "username", "major", "minor", "patch",
                                                       "client_type", "platform", "password"}));
  EXPECT_EQ((*sent)["username"], "alice");
  EXPECT_EQ((*sent)["major"], 11);
  EXPECT_EQ((*sent)["minor"], 0);
  EXPECT_EQ((*sent)["patch"], 0);
  // JSON numbers compare by value, so 11.0 would also have passed the check against 11 above. The
  // kind needs a check of its own.
  EXPECT_TRUE((*sent)["major"].is_number_integer());
  EXPECT_EQ((*sent)["client_type"], "Desktop");
  EXPECT_EQ((*sent)["password"], "secret");
  EXPECT_EQ((*sent)["platform"], net::platform_description());
  EXPECT_TRUE(manager->connected());
  ASSERT_EQ(client.authorized.size(), 1u);
  EXPECT_EQ(client.authorized[0]["type"], "authorize_success");
  EXPECT_TRUE(client.history.empty());
}

// Exactly two spaces means three parts, none of which contains a space. The second check is a
// prefix test, so this test holds only on Linux.
TEST(Platform, IsNameReleaseAndMachineJoinedBySpaces) {
  std::string platform = net::platform_description();
  EXPECT_EQ(std::count(platform.begin(), platform.end(), ' '), 2) << platform;
  EXPECT_EQ(platform.rfind("Linux ", 0), 0u) << platform;
}

// One token state and the packet it must lead to. Without expires_in, no expiry is passed to
// connect() at all, which is different from one that has passed.
struct RefreshCase {
  const char* name;
  std::optional<std::string> token;
  std::optional<double> expires_in;  // seconds from now
  const char* first;                 // the packet that must open the session
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.name; }

class RefreshChoice : public NetTest, public ::testing::WithParamInterface<RefreshCase> {};

// Connects with the given token and compares the full list of packets sent, so a second session
// packet would fail the test as surely as a wrong first one.
TEST_P(RefreshChoice, PicksTheFirstPacket) {
  const RefreshCase& c = GetParam();
  WsTestPeer peer;
  make();
  std::optional<double> expiry;
  if (c.expires_in) expiry = now() + *c.expires_in;
  ASSERT_TRUE(manager->connect(peer.url(), "bob", "pw", c.token, expiry));
  ASSERT_TRUE(ui_until([&] { return !client.authorized.empty(); }));
  std::vector<std::string> sent = types_of(peer.packets());
  EXPECT_EQ(sent, std::vector<std::string>{c.first});
  // Converted to std::string so that the text is compared, not the pointers. The key list below
  // also shows that a refresh does not send the password.
  if (std::string(c.first) == "refresh_session") {
    json packet = peer.packets()[0];
    EXPECT_EQ(keys_of(packet), (std::vector<std::string>{"type", "refresh_token", "username",
                                                          "client_type", "platform"}));
    EXPECT_EQ(packet["refresh_token"], *c.token);
    EXPECT_EQ(packet["username"], "bob");
    EXPECT_EQ(packet["client_type"], "Desktop");
    EXPECT_EQ(packet["platform"], net::platform_description());
    EXPECT_EQ(client.authorized[0]["type"], "refresh_session_success");
  }
}

// A token without an expiry counts as usable, and an empty one as no token. The six and four
// second rows bracket the margin: a token about to expire is passed over although it is still
// valid, since it might run out before the server reads it.
INSTANTIATE_TEST_SUITE_P(
    Tokens, RefreshChoice,
    ::testing::Values(RefreshCase{"ValidToken", "tok", 3600.0, "refresh_session"},
                      RefreshCase{"NoExpiry", "tok", std::nullopt, "refresh_session"},
                      RefreshCase{"ExpiresInSixSeconds", "tok", 6.0, "refresh_session"},
                      RefreshCase{"ExpiresInFourSeconds", "tok", 4.0, "authorize"},
                      RefreshCase{"Expired", "tok", -60.0, "authorize"},
                      RefreshCase{"EmptyToken", "", 3600.0, "authorize"},
                      RefreshCase{"NoToken", std::nullopt, std::nullopt, "authorize"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused refresh must cost the player nothing: the password login follows on the same
// connection, with no history line and only one success callback.
TEST_F(NetTest, RefreshFailureFallsBackToAuthorizeOnTheSameSocketQuietly) {
  WsTestPeer peer;
  peer.set_responder([](const json& p) -> std::vector<json> {
    std::string type = p.value("type", "");
    if (type == "refresh_session") {
      return {{{"type", "refresh_session_failure"}, {"message", "token revoked"}}};
    }
    // The reply brings a new token but no expiry. The old expiry, an hour ahead, must not be
    // carried over to it, so refresh_expires_at() ends up empty.
    if (type == "authorize") return {{{"type", "authorize_success"}, {"refresh_token", "new"}}};
    return {};
  });
  make();
  ASSERT_TRUE(manager->connect(peer.url(), "carol", "pw", "old", now() + 3600));
  ASSERT_TRUE(ui_until([&] { return !client.authorized.empty(); }));
  EXPECT_EQ(types_of(peer.packets()), (std::vector<std::string>{"refresh_session", "authorize"}));
  EXPECT_EQ(peer.packets()[1]["password"], "pw");
  EXPECT_EQ(peer.connection_count(), 1);
  EXPECT_TRUE(client.history.empty());
  EXPECT_EQ(client.count("on_authorize_success"), 1);
  EXPECT_EQ(manager->refresh_token(), "new");
  EXPECT_EQ(manager->refresh_expires_at(), std::nullopt);
}

// A server that does not answer refresh_session is treated like one that refuses it: after the
// timeout, authorize goes out on the same connection.
TEST_F(NetTest, SilentRefreshTimesOutIntoAuthorize) {
  WsTestPeerOptions options;
  options.answer_session = false;
  WsTestPeer peer(options);
  peer.set_responder([](const json& p) -> std::vector<json> {
    if (p.value("type", "") == "authorize") return {{{"type", "authorize_success"}}};
    return {};  // refresh_session gets no answer
  });
  net::NetworkOptions net_options;
  // In seconds, and kept short because the test has to sit through the whole wait.
  net_options.refresh_reply_timeout = 0.3;
  make(net_options);
  ASSERT_TRUE(manager->connect(peer.url(), "dave", "pw", "tok", std::nullopt));
  ASSERT_TRUE(ui_until([&] { return !client.authorized.empty(); }));
  EXPECT_EQ(types_of(peer.packets()), (std::vector<std::string>{"refresh_session", "authorize"}));
  EXPECT_EQ(peer.connection_count(), 1);
  // The unanswered token is dropped, and the authorize reply brought no new one, so nothing
  // remains to be tried at the next login.
  EXPECT_EQ(manager->refresh_token(), std::nullopt);
  EXPECT_TRUE(client.history.empty());
  EXPECT_EQ(client.lost, 0);
}

// Any object other than refresh_session_failure ends the wait for the refresh reply and goes to
// its handler. Here server_status comes first, and the success that follows is handled as an
// ordinary packet.
TEST_F(NetTest, FirstPacketOtherThanFailureIsHandledAndNoAuthorizeFollows) {
  WsTestPeer peer;
  peer.set_responder([](const json& p) -> std::vector<json> {
    if (p.value("type", "") != "refresh_session") return {};
    // Both packets answer the one refresh_session, in this order, and the handler calls checked
    // below must keep it.
    return {{{"type", "server_status"}, {"message", "busy"}},
            {{"type", "refresh_session_success"}, {"refresh_token", "t2"}, {"refresh_expires_at", 0}}};
  });
  make();
  ASSERT_TRUE(manager->connect(peer.url(), "erin", "pw", "tok", std::nullopt));
  ASSERT_TRUE(ui_until([&] { return !client.authorized.empty(); }));
  ASSERT_EQ(client.calls.size(), 2u);
  EXPECT_EQ(client.calls[0].handler, "on_server_status");
  EXPECT_EQ(client.calls[1].handler, "on_authorize_success");
  EXPECT_EQ(types_of(peer.packets()), std::vector<std::string>{"refresh_session"});
  // The new token is kept; an expiry of 0 is not (nor does it replace the old one).
  EXPECT_EQ(manager->refresh_token(), "t2");
  EXPECT_EQ(manager->refresh_expires_at(), std::nullopt);
}

// An array in place of a packet, as the first answer, ends the run: the client is told once that
// the connection is lost, and no handler is called.
TEST_F(NetTest, NonObjectAnswerToRefreshEndsTheRun) {
  WsTestPeer peer;
  peer.set_responder([&](const json& p) -> std::vector<json> {
    if (p.value("type", "") == "refresh_session") return {json::array({1, 2})};
    return {};
  });
  make();
  ASSERT_TRUE(manager->connect(peer.url(), "finn", "pw", "tok", std::nullopt));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
  EXPECT_TRUE(client.calls.empty());
  EXPECT_FALSE(manager->connected());
}

// A refresh failure that arrives once the session is up has no login to fall back to. It is shown
// in the history and the stored token is dropped, but the connection stays.
TEST_F(NetTest, LateRefreshFailureTellsThePlayer) {
  WsTestPeer peer;
  make();
  ASSERT_TRUE(manager->connect(peer.url(), "gus", "pw", "tok", std::nullopt));
  ASSERT_TRUE(ui_until([&] { return !client.authorized.empty(); }));
  // The server's message is shown if it is a string. When it is missing, or of another kind such
  // as 42, the fixed text is used, which gives the three lines expected below.
  peer.send({{"type", "refresh_session_failure"}, {"message", "Logged in elsewhere"}});
  peer.send({{"type", "refresh_session_failure"}});
  peer.send({{"type", "refresh_session_failure"}, {"message", 42}});
  ASSERT_TRUE(ui_until([&] { return client.history.size() == 3; }));
  using Line = std::pair<std::string, std::string>;
  EXPECT_EQ(client.history, (std::vector<Line>{{"Logged in elsewhere", "activity"},
                                               {"Session expired. Please log in again.", "activity"},
                                               {"Session expired. Please log in again.", "activity"}}));
  EXPECT_EQ(manager->refresh_token(), std::nullopt);
  EXPECT_EQ(client.lost, 0);
}

// If authorize itself is refused by the validator, the run ends, since no session can begin
// without it. The peer must not have received any text by then.
TEST_F(NetTest, RefusedAuthorizeEndsTheRunBeforeAnythingIsSent) {
  // Overrides only the outgoing check and refuses only authorize. That isolates the manager's
  // reaction from the schema, so this test does not depend on the schema file.
  struct RefuseAuthorize : net::PacketValidator {
    std::optional<std::string> validate_outgoing(const json& p) const override {
      if (p.value("type", "") == "authorize") return "authorize requires password or session_token";
      return std::nullopt;
    }
  };
  WsTestPeer peer;
  make({}, std::make_shared<RefuseAuthorize>());
  // The call itself succeeds, because the refusal happens later, inside the run. The test
  // therefore waits for the loss to be reported.
  ASSERT_TRUE(manager->connect(peer.url(), "hal", ""));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
  using Line = std::pair<std::string, std::string>;
  EXPECT_EQ(client.history,
            (std::vector<Line>{{"Blocked invalid outgoing packet #1: authorize requires password or "
                                "session_token",
                                "activity"}}));
  EXPECT_TRUE(peer.texts().empty());
  EXPECT_EQ(manager->validation_errors(), 1);
}

}  // namespace
}  // namespace tarvoss::test
