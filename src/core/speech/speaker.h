#pragma once
#include <functional>
#include <string>

namespace tarvoss::speech {

// Screen-reader output. History and status text is spoken without
// interrupting; announcements that answer a key press interrupt.
class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void speak(const std::string& text, bool interrupt = false) = 0;
  // Told, on a thread of the speaker's, when speech becomes unavailable
  // (false) and when it is back (true), once each; a listener set while
  // speech is unavailable is told so at once. Setting a new listener (or
  // none) waits for a call in progress to return. Outputs that cannot fail
  // never call it.
  virtual void set_availability_listener(std::function<void(bool available)> /*listener*/) {}
};

}  // namespace tarvoss::speech
