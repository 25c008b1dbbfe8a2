/*
 * Reads single fields out of JSON packets, falling back to a default when a key is missing or its
 * value has the wrong type. The getters share one path: find looks the key up, null counts as
 * absent, and a value of another type goes to wrong_type for a debug line before the default is
 * returned.
 */
#include "core/common/packet_fields.h"

#include <cmath>
#include <limits>

#include "core/common/logging.h"

namespace tarvoss::fields {
namespace {

// The result points into the packet and is valid only as long as the packet is. A packet that is
// not an object has no fields, so it gives nullptr.
const json* find(const json& packet, std::string_view key) {
  if (!packet.is_object()) return nullptr;
  auto it = packet.find(key);
  if (it == packet.end()) return nullptr;
  return &*it;
}

void wrong_type(std::string_view key, const json& value, const char* wanted) {
  logging::debug("Packet field '" + std::string(key) + "' is " + value.type_name() + ", expected " +
                 wanted + "; using its default");
}

}  // namespace

std::optional<std::string> as_string(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<int64_t> as_int(const json& value) {
  if (value.is_number_integer()) {
    // An unsigned value above the int64_t maximum would turn negative in the conversion:
    // 9223372036854775808 would come out as -9223372036854775808.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The bounds lie just inside the int64_t range, because casting a double outside it is
    // undefined. 3.0 gives 3, while 3.5 fails the floor test and gives nothing.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

std::string get_string(const json& packet, std::string_view key, std::string_view def) {
  const json* v = find(packet, key);
  if (!v || v->is_null()) return std::string(def);
  if (v->is_string()) return v->get<std::string>();
  wrong_type(key, *v, "text");
  return std::string(def);
}

std::optional<std::string> get_optional_string(const json& packet, std::string_view key) {
  const json* v = find(packet, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  wrong_type(key, *v, "text");
  return std::nullopt;
}

std::optional<int64_t> get_optional_int(const json& packet, std::string_view key) {
  const json* v = find(packet, key);
  if (!v || v->is_null()) return std::nullopt;
  if (auto i = as_int(*v)) return i;
  wrong_type(key, *v, "a whole number");
  return std::nullopt;
}

int64_t get_int(const json& packet, std::string_view key, int64_t def) {
  return get_optional_int(packet, key).value_or(def);
}

std::optional<double> get_optional_number(const json& packet, std::string_view key) {
  const json* v = find(packet, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number()) {
    double d = v->get<double>();
    if (std::isfinite(d)) return d;
  }
  wrong_type(key, *v, "a number");
  return std::nullopt;
}

double get_number(const json& packet, std::string_view key, double def) {
  return get_optional_number(packet, key).value_or(def);
}

bool get_bool(const json& packet, std::string_view key, bool def) {
  const json* v = find(packet, key);
  if (!v || v->is_null()) return def;
  if (v->is_boolean()) return v->get<bool>();
  wrong_type(key, *v, "a flag");
  return def;
}

const json& get_object(const json& packet, std::string_view key) {
  // Static, so a reference to it stays valid after the call; a reference to a real field lives
  // only as long as the packet.
  static const json empty = json::object();
  const json* v = find(packet, key);
  if (!v || v->is_null()) return empty;
  if (v->is_object()) return *v;
  wrong_type(key, *v, "a map");
  return empty;
}

const json& get_array(const json& packet, std::string_view key) {
  static const json empty = json::array();
  const json* v = find(packet, key);
  if (!v || v->is_null()) return empty;
  if (v->is_array()) return *v;
  wrong_type(key, *v, "a list");
  return empty;
}

bool has(const json& packet, std::string_view key) { return find(packet, key) != nullptr; }

}  // namespace tarvoss::fields
