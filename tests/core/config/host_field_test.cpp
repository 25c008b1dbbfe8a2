/*
 * Runs typed host addresses through read_host_field and checks either the refusal sentence or the
 * three things derived from a reading: the text to store, the port and the URL. A port found in
 * the typed text is split off, so stored text is read a second time to show that nothing else got
 * lost. Paths are refused by default and kept when HostPaths::kept is passed.
 */
#include "core/config/host_field.h"

#include <gtest/gtest.h>

namespace tarvoss::config {
namespace {

TEST(HostField, WhatPlayersTypeIsUsedOrRefusedWithItsReason) {
  struct Case {
    const char* typed;
    // Used: what the editor stores and the URL for port field 8000.
    const char* stored;
    // Empty when the typed text names no port; the URL then takes the 8000 handed to
    // host_field_url.
    std::optional<int> port;
    const char* url;
    // Refused: the sentence the editor shows.
    const char* problem;
  };
  const char* const kPath =
      "Host address cannot contain a path. Enter only the server's name or address, and its port if needed.";
  const char* const kInvalid = "Host address is not a valid server name or IP address.";
  const char* const kNumber = "The port in the host address must be a valid number.";
  const Case cases[] = {
      {"game.example.org", "game.example.org", {}, "ws://game.example.org:8000", nullptr},
      {"  game.example.org\t", "game.example.org", {}, "ws://game.example.org:8000", nullptr},
      {"game.example.org:9000", "game.example.org", 9000, "ws://game.example.org:9000", nullptr},
      {"ws://game.example.org", "ws://game.example.org", {}, "ws://game.example.org:8000", nullptr},
      {"WSS://Game.example.org:9443", "wss://Game.example.org", 9443, "wss://Game.example.org:9443", nullptr},
      {"wss://game.example.org/", "wss://game.example.org", {}, "wss://game.example.org:8000", nullptr},
      {"127.0.0.1", "127.0.0.1", {}, "ws://127.0.0.1:8000", nullptr},
      {"::1", "[::1]", {}, "ws://[::1]:8000", nullptr},
      {"[::1]", "[::1]", {}, "ws://[::1]:8000", nullptr},
      {"[::1]:9000", "[::1]", 9000, "ws://[::1]:9000", nullptr},
      {"wss://[2001:db8::7]:9001/", "wss://[2001:db8::7]", 9001, "wss://[2001:db8::7]:9001", nullptr},
      {"ws://fe80::1", "ws://[fe80::1]", {}, "ws://[fe80::1]:8000", nullptr},
      {"my_server-2.lan", "my_server-2.lan", {}, "ws://my_server-2.lan:8000", nullptr},
      {"spiel.bücher.de", "spiel.bücher.de", {}, "ws://spiel.bücher.de:8000", nullptr},

      {"", nullptr, {}, nullptr, "Host address cannot be empty."},
      {"ws://", nullptr, {}, nullptr, "Host address cannot be empty."},
      {":9000", nullptr, {}, nullptr, "Host address cannot be empty."},
      {"game example.org", nullptr, {}, nullptr, "Host address cannot contain spaces."},
      {"game.example.org\x01", nullptr, {}, nullptr, "Host address cannot contain spaces."},
      {"http://game.example.org", nullptr, {}, nullptr, "Host address can start only with ws:// or wss://."},
      {"game.example.org/tarvoss", nullptr, {}, nullptr, kPath},
      {"ws://game.example.org:8000/tarvoss", nullptr, {}, nullptr, kPath},
      {"game.example.org?x=1", nullptr, {}, nullptr, kPath},
      {"game.example.org:", nullptr, {}, nullptr, kNumber},
      {"game.example.org:80a", nullptr, {}, nullptr, kNumber},
      {"game.example.org:-1", nullptr, {}, nullptr, kNumber},
      {"game.example.org:0", nullptr, {}, nullptr, kHostPortRangeProblem},
      {"game.example.org:65536", nullptr, {}, nullptr, kHostPortRangeProblem},
      {"[::1]:99999", nullptr, {}, nullptr, kHostPortRangeProblem},
      {"[::1", nullptr, {}, nullptr, kInvalid},
      {"[::1]9000", nullptr, {}, nullptr, kInvalid},
      {"[game.example.org]", nullptr, {}, nullptr, kInvalid},
      {"a:b:c", nullptr, {}, nullptr, kInvalid},
      {"user@game.example.org", nullptr, {}, nullptr, kInvalid},
      {"game..example.org", nullptr, {}, nullptr, kInvalid},
      {"game<>.org", nullptr, {}, nullptr, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const HostFieldReading reading = read_host_field(c.typed);
    // A row with a problem sentence must yield no field, and its null columns must not reach the
    // comparisons below.
    if (c.problem) {
      EXPECT_FALSE(reading.field);
      EXPECT_EQ(reading.problem, c.problem);
      continue;
    }
    // Stops the test here when there is no field, since the lines below dereference it; the
    // reported problem tells why.
    ASSERT_TRUE(reading.field) << reading.problem;
    EXPECT_EQ(stored_host_text(*reading.field), c.stored);
    EXPECT_EQ(reading.field->port, c.port);
    EXPECT_EQ(host_field_url(*reading.field, "8000"), c.url);
    // What the editor stores reads back the same, without the port.
    const HostFieldReading again = read_host_field(stored_host_text(*reading.field));
    ASSERT_TRUE(again.field);
    EXPECT_EQ(host_field_url(*again.field, "8000"), host_field_url(HostField{reading.field->scheme,
                                                                             reading.field->host, std::nullopt,
                                                                             "", reading.field->ipv6_literal},
                                                                   "8000"));
  }
}

TEST(HostField, AStoredPathIsKeptAfterThePort) {
  // The port has to go between host and path: appended to the end of the text, it would land in
  // the query after room=2.
  const HostFieldReading reading = read_host_field("ws://game.example.org/tarvoss?room=2", HostPaths::kept);
  ASSERT_TRUE(reading.field);
  EXPECT_EQ(host_field_url(*reading.field, "8000"), "ws://game.example.org:8000/tarvoss?room=2");
  // Keeping paths does not widen the accepted schemes.
  EXPECT_FALSE(read_host_field("http://a/b", HostPaths::kept).field);
}

}  // namespace
}  // namespace tarvoss::config
