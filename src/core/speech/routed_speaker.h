#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/speech/speaker.h"

namespace tarvoss::speech {

// A way to speak through the running screen reader itself, so that its
// player hears our lines in their own voice and reads them on braille.
class ScreenReaderRoute : public Speaker {
 public:
  // Whether a screen reader runs and this route can reach it right now.
  virtual bool can_present() const = 0;
};

// Chooses, line by line, who says a line: the screen reader while it runs
// and can present it (and the player has not asked for the direct voice),
// speech-dispatcher directly otherwise. Each line goes to exactly one of
// the two, so a switch as the screen reader starts or stops neither drops a
// line nor says one twice; both end in the same speech-dispatcher queue at
// the same priority, so lines handed over are heard in order.
class RoutedSpeaker : public Speaker {
 public:
  explicit RoutedSpeaker(std::unique_ptr<Speaker> direct);

  // The screen-reader route, owned by its window; nullptr to drop it.
  void set_screen_reader(ScreenReaderRoute* route) { screen_reader_ = route; }
  // The player's choice, asked before each line: true sends every line
  // straight to speech-dispatcher.
  void set_direct_only(std::function<bool()> rule) { direct_only_ = std::move(rule); }

  Speaker& direct() { return *direct_; }

  enum class Route { direct, screen_reader };
  Route route() const;

  void speak(const std::string& text, bool interrupt = false) override;
  // The direct voice is the one that can be lost (its daemon restarting);
  // the window's "speech lost / back" lines follow it whatever the route.
  void set_availability_listener(std::function<void(bool available)> listener) override {
    direct_->set_availability_listener(std::move(listener));
  }

 private:
  std::unique_ptr<Speaker> direct_;
  ScreenReaderRoute* screen_reader_ = nullptr;
  std::function<bool()> direct_only_;
};

}  // namespace tarvoss::speech
