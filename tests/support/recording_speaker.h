#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/speech/speaker.h"

namespace tarvoss::test {

// Records what the client speaks: tests check speech without a daemon.
class RecordingSpeaker : public speech::Speaker {
 public:
  struct Utterance {
    std::string text;
    bool interrupt;
  };
  void speak(const std::string& text, bool interrupt = false) override {
    std::lock_guard lock(mutex_);
    spoken_.push_back({text, interrupt});
  }
  std::vector<Utterance> spoken() const {
    std::lock_guard lock(mutex_);
    return spoken_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& u : spoken_) out.push_back(u.text);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    spoken_.clear();
  }
  void set_availability_listener(std::function<void(bool available)> listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }
  // Tells the listener what a speaker whose daemon went away (false) or came
  // back (true) tells it.
  void tell_available(bool available) {
    std::function<void(bool)> listener;
    {
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    if (listener) listener(available);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Utterance> spoken_;
  std::function<void(bool)> listener_;
};

}  // namespace tarvoss::test
