#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

// Every handler reads packet fields through these helpers. A field that is
// absent takes the default; a field of the wrong JSON type (a `text` that is an
// object, `items` that is a number) also takes the default and leaves a debug
// line, so no hostile packet can make a handler throw. Nothing here throws.
namespace tarvoss::fields {

// Text: only JSON strings count.
std::string get_string(const json& packet, std::string_view key, std::string_view def = "");
// Text or null/absent: absent (std::nullopt) unless the field is a string.
std::optional<std::string> get_optional_string(const json& packet, std::string_view key);
// Whole numbers: integers, and floats with an integral value within range.
int64_t get_int(const json& packet, std::string_view key, int64_t def);
std::optional<int64_t> get_optional_int(const json& packet, std::string_view key);
// Any JSON number.
double get_number(const json& packet, std::string_view key, double def);
std::optional<double> get_optional_number(const json& packet, std::string_view key);
bool get_bool(const json& packet, std::string_view key, bool def);
// Maps and lists: a reference to the field, or to a shared empty value.
const json& get_object(const json& packet, std::string_view key);
const json& get_array(const json& packet, std::string_view key);
// Presence of a key with any value (null included), on an object.
bool has(const json& packet, std::string_view key);

// The value as text when it is a string, else nothing; likewise numbers.
std::optional<std::string> as_string(const json& value);
std::optional<int64_t> as_int(const json& value);

}  // namespace tarvoss::fields
