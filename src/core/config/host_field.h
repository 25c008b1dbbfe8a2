#pragma once
// The host field of a saved server, as players type it: a bare name or
// address, "name:port", "[IPv6]:port", with "ws://" or "wss://" in front. One
// reading serves the server editor (which refuses what it cannot use) and the
// connection URL (which must put brackets around an IPv6 literal).
#include <optional>
#include <string>
#include <string_view>

namespace tarvoss::config {

struct HostField {
  std::string scheme;         // "ws" or "wss" when one was typed (lower case), else empty
  std::string host;           // a name or an address; an IPv6 literal without brackets
  std::optional<int> port;    // 1..65535, when the field carried one
  std::string path;           // only when paths are allowed: "/..." kept from an older record
  bool ipv6_literal = false;  // host is an IPv6 address
};

// Either the field taken apart or the sentence that tells the player what
// is wrong with it (for the editor's "Validation Error" box).
struct HostFieldReading {
  std::optional<HostField> field;
  std::string problem;
};

enum class HostPaths {
  refused,  // the editor: a path cannot be used
  kept,     // a stored record from before: keep it for the URL
};

// The editor's ports run from 1000 to 65535, in the host field as in the port field.
inline constexpr const char* kHostPortRangeProblem = "The port in the host address must be between 1000 and 65535.";

// White space around the text is ignored. Never throws.
HostFieldReading read_host_field(std::string_view text, HostPaths paths = HostPaths::refused);

// What the editor stores: the scheme when one was typed, then the host, an
// IPv6 literal in brackets; never a port (that goes to the port field).
std::string stored_host_text(const HostField& field);

// "ws://host:port" or "wss://...", an IPv6 literal in brackets; the field's
// own port wins over `port`; a kept path follows the port.
std::string host_field_url(const HostField& field, const std::string& port);

}  // namespace tarvoss::config
