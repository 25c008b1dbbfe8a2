/*
 * Takes a typed host apart and puts it together again as stored text or as a connection URL.
 * read_host_field cuts from the left: scheme first, then everything from the first '/', '?' or
 * '#', then the port, and checks what remains as an IPv6 literal or a host name. It returns at the
 * first problem found, so a reading holds either a field or one sentence. stored_host_text and
 * host_field_url work from the resulting HostField and check nothing again. No state is kept
 * between calls.
 */
#include "core/config/host_field.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace tarvoss::config {

namespace {

constexpr const char* kEmpty = "Host address cannot be empty.";
constexpr const char* kSpaces = "Host address cannot contain spaces.";
constexpr const char* kScheme = "Host address can start only with ws:// or wss://.";
constexpr const char* kPath =
    "Host address cannot contain a path. Enter only the server's name or address, and its port if needed.";
constexpr const char* kPortNumber = "The port in the host address must be a valid number.";
constexpr const char* kInvalid = "Host address is not a valid server name or IP address.";

HostFieldReading refused(const char* problem) { return HostFieldReading{std::nullopt, problem}; }

// Wider than std::isspace: control bytes count too, NUL among them. Refusing them up front means
// the c_str() in is_ipv6 cannot cut a text short at an embedded NUL.
bool is_space(unsigned char c) { return c <= 0x20 || c == 0x7f; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool is_ipv6(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Letters, digits, '-', '.', '_' and any byte of a UTF-8 sequence; no empty labels.
bool is_host_name(std::string_view name) {
  // A single dot at the end passes, so "example.org." is a name, while ".org" and "a..b" are not.
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80;
  });
}

}  // namespace

HostFieldReading read_host_field(std::string_view text, HostPaths paths) {
  text = trimmed(text);
  if (text.empty()) return refused(kEmpty);
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return is_space(c); })) return refused(kSpaces);

  HostField field;
  std::string_view rest = text;
  if (std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    std::string scheme(rest.substr(0, sep));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "ws" && scheme != "wss") return refused(kScheme);
    field.scheme = scheme;
    rest.remove_prefix(sep + 3);
  }

  std::string_view authority = rest;
  if (std::size_t tail = rest.find_first_of("/?#"); tail != std::string_view::npos) {
    authority = rest.substr(0, tail);
    std::string_view path = rest.substr(tail);
    // A trailing slash, as pasted from a browser's address bar, is no path.
    if (path != "/") {
      if (paths == HostPaths::refused) return refused(kPath);
      // A tail that begins with '?' or '#' gets a slash in front, because host_field_url appends
      // the path straight after the port: "example.org?a=1" keeps "/?a=1".
      field.path = path.front() == '/' ? std::string(path) : "/" + std::string(path);
    }
  }
  // Tested before the port is split off; otherwise "user:pw@host" would be reported as a bad port.
  // An '@' in a kept path is not affected.
  if (authority.find('@') != std::string_view::npos) return refused(kInvalid);

  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refused(kInvalid);
    // For "[::1]:8000" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // ":8000" is left for the port.
    field.host = std::string(authority.substr(1, close - 1));
    if (!is_ipv6(field.host)) return refused(kInvalid);
    field.ipv6_literal = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refused(kInvalid);
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const auto colons = std::count(authority.begin(), authority.end(), ':');
    if (colons > 1) {
      // An IPv6 literal typed without brackets cannot carry a port.
      field.host = std::string(authority);
      if (!is_ipv6(field.host)) return refused(kInvalid);
      field.ipv6_literal = true;
    } else {
      std::size_t colon = authority.find(':');
      // Without a colon the count is npos and the whole authority becomes the host. ":8000" gives
      // an empty host, reported as an empty address.
      field.host = std::string(authority.substr(0, colon));
      if (colon != std::string_view::npos) {
        port_text = authority.substr(colon + 1);
        has_port = true;
      }
      if (!is_host_name(field.host)) return refused(field.host.empty() ? kEmpty : kInvalid);
    }
  }

  if (has_port) {
    // At most 9 digits, so the largest value is 999999999, which fits a 32-bit int and keeps
    // std::stoi from throwing. "host:" is refused here because its port text is empty.
    if (port_text.empty() || port_text.size() > 9 ||
        !std::all_of(port_text.begin(), port_text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return refused(kPortNumber);
    }
    const int port = std::stoi(std::string(port_text));
    if (port < 1 || port > 65535) return refused(kHostPortRangeProblem);
    field.port = port;
  }
  return HostFieldReading{std::move(field), {}};
}

std::string stored_host_text(const HostField& field) {
  std::string text = field.scheme.empty() ? std::string() : field.scheme + "://";
  return text + (field.ipv6_literal ? "[" + field.host + "]" : field.host);
}

std::string host_field_url(const HostField& field, const std::string& port) {
  const std::string scheme = field.scheme.empty() ? "ws" : field.scheme;
  const std::string host = field.ipv6_literal ? "[" + field.host + "]" : field.host;
  const std::string chosen_port = field.port ? std::to_string(*field.port) : port;
  return scheme + "://" + host + ":" + chosen_port + field.path;
}

}  // namespace tarvoss::config
