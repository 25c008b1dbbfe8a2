#pragma once
// Key order matters everywhere in this client (settings files, packets, option
// profiles), so every JSON value is an ordered_json.
#include <nlohmann/json.hpp>

namespace tarvoss {
using json = nlohmann::ordered_json;
}
