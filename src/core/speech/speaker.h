#pragma once
#include <string>

namespace tarvoss::speech {

// Screen-reader output. History and status text is spoken without
// interrupting; announcements that answer a key press interrupt.
class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void speak(const std::string& text, bool interrupt = false) = 0;
};

}  // namespace tarvoss::speech
