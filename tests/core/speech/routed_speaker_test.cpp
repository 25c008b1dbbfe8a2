/*
 * Follows each line handed to a RoutedSpeaker to the route that says it. Two fakes, a direct
 * speaker and a screen-reader route, append to one shared log, so a single comparison shows who
 * spoke, in what order, and that no line was doubled or dropped. The tests vary the attached
 * route, its can_present() answer and the direct-only option; the last one follows the
 * availability listener down to the direct speaker.
 */
#include "core/speech/routed_speaker.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvoss::speech {
namespace {

struct Heard {
  std::string who;
  std::string text;
  bool interrupt;
  bool operator==(const Heard&) const = default;
};

class Recorder : public Speaker {
 public:
  // The log is held by reference, so a test must declare it before the speakers that write to it.
  Recorder(std::string who, std::vector<Heard>& log) : who_(std::move(who)), log_(log) {}
  void speak(const std::string& text, bool interrupt) override { log_.push_back({who_, text, interrupt}); }
  void set_availability_listener(std::function<void(bool)> listener) override { listener_ = std::move(listener); }
  // Public so that a test can call it and play the voice being lost or coming back.
  std::function<void(bool)> listener_;

 private:
  std::string who_;
  std::vector<Heard>& log_;
};

class FakeScreenReader : public ScreenReaderRoute {
 public:
  explicit FakeScreenReader(std::vector<Heard>& log) : recorder_("screen reader", log) {}
  bool can_present() const override { return present; }
  void speak(const std::string& text, bool interrupt) override { recorder_.speak(text, interrupt); }
  bool present = true;

 private:
  Recorder recorder_;
};

TEST(RoutedSpeaker, EachLineGoesToExactlyOneRoute) {
  struct Case {
    const char* label;
    bool attached, can_present, direct_only;
    const char* who;
  };
  const std::vector<Case> cases = {
      {"screen reader runs and can present", true, true, false, "screen reader"},
      {"no screen reader listens", true, false, false, "direct"},
      {"player chose the direct voice", true, true, true, "direct"},
      {"no screen-reader route at all", false, true, false, "direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Heard> log;
    RoutedSpeaker speaker(std::make_unique<Recorder>("direct", log));
    FakeScreenReader screen_reader(log);
    screen_reader.present = c.can_present;
    if (c.attached) speaker.set_screen_reader(&screen_reader);
    speaker.set_direct_only([&] { return c.direct_only; });
    speaker.speak("Line", false);
    speaker.speak("Buffer all muted.", true);
    speaker.speak("", false);  // nothing to say
    // Three calls give two entries: the empty text leaves none on either route, and the interrupt
    // flag arrives unchanged.
    EXPECT_EQ(log, (std::vector<Heard>{{c.who, "Line", false}, {c.who, "Buffer all muted.", true}}));
  }
}

TEST(RoutedSpeaker, SwitchingAsTheScreenReaderComesAndGoesLosesNoLineAndRepeatsNone) {
  std::vector<Heard> log;
  RoutedSpeaker speaker(std::make_unique<Recorder>("direct", log));
  FakeScreenReader screen_reader(log);
  bool direct_only = false;
  speaker.set_screen_reader(&screen_reader);
  // Captured by reference, so the assignments below take effect without setting the predicate
  // again.
  speaker.set_direct_only([&] { return direct_only; });
  screen_reader.present = false;
  speaker.speak("one");
  screen_reader.present = true;  // Orca started
  speaker.speak("two");
  direct_only = true;  // the player's option, read at every line
  speaker.speak("three");
  direct_only = false;
  speaker.speak("four");
  screen_reader.present = false;  // Orca quit
  speaker.speak("five");
  // Once detached, the route's answer no longer counts: "six" goes direct although present is true
  // again.
  speaker.set_screen_reader(nullptr);  // the window is going
  screen_reader.present = true;
  speaker.speak("six");
  EXPECT_EQ(log, (std::vector<Heard>{{"direct", "one", false},
                                     {"screen reader", "two", false},
                                     {"direct", "three", false},
                                     {"screen reader", "four", false},
                                     {"direct", "five", false},
                                     {"direct", "six", false}}));
}

TEST(RoutedSpeaker, TheWindowHearsWhenTheDirectVoiceIsLostAndBack) {
  // The window listens on the routed speaker; only the direct voice can be
  // lost, so the listener must reach it, or "Speech output lost" is never told.
  std::vector<Heard> log;
  auto direct = std::make_unique<Recorder>("direct", log);
  // Taken before the move, which leaves direct null; the test relies on the speaker keeping this
  // same object alive.
  Recorder* inner = direct.get();
  RoutedSpeaker speaker(std::move(direct));
  std::vector<bool> told;
  speaker.set_availability_listener([&](bool available) { told.push_back(available); });
  ASSERT_TRUE(inner->listener_);
  inner->listener_(false);
  inner->listener_(true);
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
  speaker.set_availability_listener({});
  // The empty listener must arrive as empty: a wrapper put around it would still test true here.
  EXPECT_FALSE(inner->listener_);
}

}  // namespace
}  // namespace tarvoss::speech
