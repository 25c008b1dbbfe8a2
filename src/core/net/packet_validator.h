#pragma once
#include <optional>
#include <string>

#include "core/common/json.h"

namespace tarvoss::net {

// Checks packets in both directions. This base accepts everything; the schema
// validator derives from it. Both checks are called from the UI thread and the
// connection thread at the same time, so implementations must not change state
// after loading.
class PacketValidator {
 public:
  virtual ~PacketValidator() = default;
  // Nothing when the packet is acceptable, else the reason it is refused.
  virtual std::optional<std::string> validate_outgoing(const json& packet) const {
    (void)packet;
    return std::nullopt;
  }
  virtual std::optional<std::string> validate_incoming(const json& packet) const {
    (void)packet;
    return std::nullopt;
  }
  // Whether checks are switched on.
  virtual bool available() const { return false; }
};

}  // namespace tarvoss::net
