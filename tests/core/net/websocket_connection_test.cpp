/*
 * Checks how parse_server_url splits a WebSocket address into the parts a connection needs, using
 * one table of accepted addresses, and which strings it turns down by throwing
 * std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/net/websocket_connection.h"

namespace tarvoss::net {
namespace {

struct UrlCase {
  const char* url;
  bool secure;
  const char* host;
  const char* port;
  const char* target;
  const char* host_header;
};

// A missing port follows the scheme, 80 for ws and 443 for wss. host_header names the port only
// when it differs from that default, so 8443 stays and an explicit 443 on wss goes. IPv6 brackets
// leave host but stay in host_header.
TEST(ServerUrl, SplitsWhatOpeningNeeds) {
  const UrlCase cases[] = {
      {"ws://127.0.0.1:8000", false, "127.0.0.1", "8000", "/", "127.0.0.1:8000"},
      {"ws://example.com", false, "example.com", "80", "/", "example.com"},
      {"wss://example.com/", true, "example.com", "443", "/", "example.com"},
      {"wss://example.com:8443/game?x=1#frag", true, "example.com", "8443", "/game?x=1",
       "example.com:8443"},
      {"WSS://Example.com:443", true, "Example.com", "443", "/", "Example.com"},
      {"ws://[::1]:9000/ws", false, "::1", "9000", "/ws", "[::1]:9000"},
      {"ws://host?q", false, "host", "80", "/?q", "host"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    ServerUrl url = parse_server_url(c.url);
    EXPECT_EQ(url.secure, c.secure);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
    EXPECT_EQ(url.host_header, c.host_header);
  }
}

TEST(ServerUrl, RefusesWhatIsNotAWebSocketUrl) {
  for (const char* bad : {"", "http://example.com", "example.com:80", "ws://", "ws://:80/",
                          "ws://host:0", "ws://host:70000", "ws://host:8x", "ws://[::1/"}) {
    EXPECT_THROW(parse_server_url(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace tarvoss::net
