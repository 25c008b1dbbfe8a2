/*
 * Passes each non-empty line to one of two speakers, asking route() anew every time.
 */
#include "core/speech/routed_speaker.h"

namespace tarvoss::speech {

RoutedSpeaker::RoutedSpeaker(std::unique_ptr<Speaker> direct) : direct_(std::move(direct)) {}

RoutedSpeaker::Route RoutedSpeaker::route() const {
  // An unset rule counts as false, and the pointer is checked before the screen reader is asked.
  if (!(direct_only_ && direct_only_()) && screen_reader_ != nullptr && screen_reader_->can_present()) return Route::screen_reader;
  return Route::direct;
}

void RoutedSpeaker::speak(const std::string& text, bool interrupt) {
  if (text.empty()) return;
  if (route() == Route::screen_reader) {
    screen_reader_->speak(text, interrupt);
  } else {
    direct_->speak(text, interrupt);
  }
}

}  // namespace tarvoss::speech
