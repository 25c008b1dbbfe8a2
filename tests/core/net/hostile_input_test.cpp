// Routing of received packets and what hostile server input does to it.
#include "net_test_support.h"
#include "support/error_capture.h"

namespace tarvoss::test {
namespace {

// Checks how a packet's type picks a client handler, first by handing packets straight to the
// manager, then by sending them through a WebSocket test peer. This table is the expected routing:
// the first test compares it row by row with the real dispatch table, and the hostile packet list
// and expected call totals are built from it, so a new route changes those too.
const std::vector<std::pair<std::string, std::string>> kRoutes = {
    {"play_sound", "on_server_play_sound"},
    {"play_music", "on_server_play_music"},
    {"play_ambience", "on_server_play_ambience"},
    {"stop_ambience", "on_server_stop_ambience"},
    {"add_playlist", "on_server_add_playlist"},
    {"start_playlist", "on_server_start_playlist"},
    {"remove_playlist", "on_server_remove_playlist"},
    {"get_playlist_duration", "on_server_get_playlist_duration"},
    {"menu", "on_server_menu"},
    {"request_input", "on_server_request_input"},
    {"document_editor", "on_server_document_editor"},
    {"clear_ui", "on_server_clear_ui"},
    {"game_list", "on_server_game_list"},
    {"disconnect", "on_server_disconnect"},
    {"update_options_lists", "on_update_options_lists"},
    {"open_client_options", "on_open_client_options"},
    {"open_server_options", "on_open_server_options"},
    {"table_create", "on_table_create"},
    {"pong", "on_server_pong"},
    {"chat", "on_receive_chat"},
    {"server_status", "on_server_status"},
};

TEST_F(NetTest, EachPacketTypeReachesItsHandler) {
  make();
  // Stops here on a size mismatch, because the loop below indexes both tables with the same i. Row
  // order matters as well as content.
  ASSERT_EQ(net::PACKET_DISPATCH.size(), kRoutes.size());
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    EXPECT_EQ(net::PACKET_DISPATCH[i].type, kRoutes[i].first) << "row " << i;
  }
  for (const auto& [type, handler] : kRoutes) {
    manager->_handle_packet({{"type", type}});
    // No drain is needed before this check, since a routed handler is recorded during the call
    // itself. Handler names are all different, so a packet that went nowhere leaves the previous
    // row's name at the back and fails.
    ASSERT_FALSE(client.calls.empty());
    EXPECT_EQ(client.calls.back().handler, handler) << type;
  }
  manager->_handle_packet({{"type", "speak"}, {"text", "hi"}});
  EXPECT_EQ(client.calls.back().handler, "on_server_speak");
  std::size_t before = client.calls.size();
  // Types match exactly: upper case, an empty string or a handler's own name reach nothing.
  for (const char* ignored : {"no_such_type", "authorize", "", "SPEAK", "on_server_menu"}) {
    manager->_handle_packet({{"type", ignored}});
  }
  manager->_handle_packet({{"text", "no type"}});
  ui->drain();
  EXPECT_EQ(client.calls.size(), before);
  EXPECT_TRUE(client.history.empty());
}

// Hostile values reaching _handle_packet: none may throw, and the ones that
// are objects with a known type still reach their handler.
std::vector<json> hostile_packets() {
  std::vector<json> packets = hostile_packet_values();
  // Adds one call per route on top of the shared values, so menu is counted 3 times below: 2 from
  // those values and 1 from here.
  for (const auto& route : kRoutes) packets.push_back({{"type", route.first}, {"junk", nested(50)}});
  return packets;
}

TEST_F(NetTest, HostileValuesHandedOverDirectlyNeverThrow) {
  make();
  for (const json& packet : hostile_packets()) {
    EXPECT_NO_THROW(manager->_handle_packet(packet));
  }
  ui->drain();
  EXPECT_EQ(client.count("on_authorize_success"), 2);
  EXPECT_EQ(client.count("on_server_speak"), 3);
  EXPECT_EQ(client.count("on_server_menu"), 3);
  EXPECT_EQ(manager->refresh_token(), std::nullopt);  // neither 7 nor "" is a token
  EXPECT_EQ(client.history.size(), 1u);               // the late refresh failure
}

TEST_F(NetTest, HostilePacketsFromTheServerLeaveTheRunGoing) {
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer));
  std::size_t before = client.calls.size();
  std::vector<json> packets = hostile_packets();
  for (const json& packet : packets) {
    // Invalid UTF-8 cannot travel in a text frame; the peer sends it replaced.
    peer.send_text(packet.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  peer.send({{"type", "speak"}, {"text", "last"}});
  // Packets arrive in order, so once this marker is seen all the earlier ones have been handled.
  ASSERT_TRUE(ui_until([&] {
    return !client.calls.empty() && client.calls.back().packet.value("text", json()) == "last";
  }));
  // speak 3, menu 2, play_sound 1, session replies 2, disconnect 1, one per
  // route, and the closing speak.
  EXPECT_EQ(client.calls.size() - before, 3u + 2u + 1u + 2u + 1u + kRoutes.size() + 1u);
  EXPECT_EQ(client.lost, 0);
  EXPECT_TRUE(manager->connected());
}

TEST_F(NetTest, MessageNestedTooDeeplyEndsTheRunLikeBadJson) {
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer));
  // The brackets balance, so depth alone ends the run.
  peer.send_text(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
}

// The JSON parser alone stops at a NUL byte as if the text ended there, so a
// message with one would pass as the value before it and hide what follows.
// JSON text never holds a raw NUL (in a string it is written \u0000): the
// message is refused like any text that is not JSON.
const std::vector<std::pair<std::string, std::string>> kMessagesWithANul = {
    {"after a whole packet", std::string(R"({"type": "speak", "text": "hidden"})") + '\0'},
    {"followed by bytes", std::string(R"({"type": "speak", "text": "hidden"})") + '\0' + R"({"type": 7} junk)"},
    {"followed by deep nesting", std::string(R"({"type": "speak", "text": "hidden"})") + '\0' +
                                     std::string(net::kMaxMessageNesting + 5, '[')},
    {"inside a string", std::string(R"({"type": "speak", "text": "hid)") + '\0' + R"(den"})"},
    {"alone", std::string(1, '\0')},
};

TEST_F(NetTest, MessageHoldingANulByteIsRefusedAsNotJson) {
  for (const auto& [name, text] : kMessagesWithANul) {
    const net::ParsedMessage parsed = net::parse_server_message(text);
    EXPECT_FALSE(parsed.packet) << name;
    EXPECT_EQ(parsed.error, "The server sent a message that is not valid JSON: it holds a NUL byte.") << name;
  }
  EXPECT_EQ(net::parse_server_message(R"({"text": "\u0000"})").packet, (json{{"text", std::string(1, '\0')}}));
}

TEST_F(NetTest, MessageHoldingANulByteEndsTheRunLikeBadJson) {
  ErrorCapture log;
  WsTestPeer peer;
  ASSERT_TRUE(authorize(peer));
  const std::size_t before = client.calls.size();
  peer.send_text(kMessagesWithANul[1].second);
  ASSERT_TRUE(ui_until([&] { return client.lost == 1; }));
  EXPECT_TRUE(log.has("it holds a NUL byte")) << log.text();
  EXPECT_EQ(client.calls.size(), before);  // the packet before the NUL never reached a handler
}

}  // namespace
}  // namespace tarvoss::test
