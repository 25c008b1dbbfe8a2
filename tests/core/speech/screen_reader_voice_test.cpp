/*
 * Tests reading the speech settings of the Orca screen reader from the JSON it saves.
 * screen_reader_voice_from_orca_settings turns the text of a file into either a voice on the
 * daemon's scales or the reason there is none. ScreenReaderVoiceFile watches such a file: refresh
 * reads it when it has changed and reports whether the voice differs, and voice gives the latest
 * result.
 */
#include "core/speech/screen_reader_voice.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/common/json_file.h"
#include "support/error_capture.h"
#include "support/temp_dir.h"

namespace tarvoss {
namespace {

using speech::ScreenReaderVoice;
using speech::ScreenReaderVoiceFile;

// An Orca settings file as Orca writes it, with `general` and `profiles`
// spliced in.
std::string orca_file(const std::string& general, const std::string& profiles = R"({"default": {}})") {
  // Both arguments are JSON text and are not checked, which lets a case put in broken bytes or
  // wrong types.
  return R"({"general": )" + general + R"(, "profiles": )" + profiles +
         R"(, "pronunciations": {}, "keybindings": {}})";
}

// The result starts with a brace that some callers cut off with substr(1) to put other general
// settings in front of the voices.
std::string voices(const std::string& default_voice) { return R"({"voices": {"default": )" + default_voice + "}}"; }

// Orca's defaults for a voice that sets nothing: rate 50, pitch 5, gain 10.
const ScreenReaderVoice kOrcaDefaults{.rate = 2, .pitch = 10, .volume = 100};

TEST(ScreenReaderVoice, ReadsOrcasDefaultVoiceAndMapsItTheWayOrcaDoes) {
  // Either voice or problem is set: a file that cannot be used has no voice and a reason.
  struct Case {
    const char* what;
    std::string text;
    std::optional<ScreenReaderVoice> voice;
    std::string problem = {};  // part of the reason a file is not used
  };
  // Values off Orca's scales stop at the end: rate 150 gives 100, and gain -1 counts as 0 and
  // gives -35, not -50. The cut toward zero comes after the mapping, so rate 0.3 gives -97.4 and
  // then -97, and gain 2.1 gives -3.5 and then -3. Language and dialect are joined, as in en-us.
  // One value of a wrong type rejects the file instead of falling back to a default.
  const std::vector<Case> cases = {
      {"a fast voice on a chosen module",
       orca_file(R"j({"speechServerInfo": ["espeak-ng", "espeak-ng"], "voices": {"default": {"established": true,
          "rate": 85, "average-pitch": 7, "gain": 8,
          "family": {"name": "English (America)", "lang": "en", "dialect": "us", "gender": null}}}})j"),
       ScreenReaderVoice{"espeak-ng", "en-us", "English (America)", 72, 50, 85}},
      {"a fresh file: nothing set, Orca's defaults",
       orca_file(R"({"speechServerInfo": null, "voices": {"default": {"established": false}}})"), kOrcaDefaults},
      {"no voices at all", orca_file("{}"), kOrcaDefaults},
      {"the starting profile's voices, not the general ones",
       orca_file(R"({"startingProfile": ["Fast", "fast"], "voices": {"default": {"rate": 10}}})",
                 R"({"default": {}, "fast": {"speechServerInfo": ["Other", "other"], "voices": {"default": {"rate": 99}}}})"),
       ScreenReaderVoice{.output_module = "other", .rate = 100, .pitch = 10, .volume = 100}},
      {"a starting profile without voices takes the general ones",
       orca_file(R"({"startingProfile": ["Fast", "fast"], )" + voices(R"({"rate": 60})").substr(1),
                 R"({"fast": {"profile": ["Fast", "fast"]}})"),
       ScreenReaderVoice{.rate = 22, .pitch = 10, .volume = 100}},
      {"a starting profile that is not there takes the general ones",
       orca_file(R"({"startingProfile": ["Gone", "gone"], )" + voices(R"({"rate": 60})").substr(1)),
       ScreenReaderVoice{.rate = 22, .pitch = 10, .volume = 100}},
      {"values above Orca's scales are clamped",
       orca_file(voices(R"({"rate": 150, "average-pitch": 12, "gain": 9.5})")),
       ScreenReaderVoice{.rate = 100, .pitch = 90, .volume = 100}},
      {"values below Orca's scales are clamped", orca_file(voices(R"({"rate": -5, "average-pitch": -1, "gain": -1})")),
       ScreenReaderVoice{.rate = -98, .pitch = -90, .volume = -35}},
      {"fractions are cut toward zero, as Orca does", orca_file(voices(R"({"rate": 0.3, "average-pitch": 5.5, "gain": 2.1})")),
       ScreenReaderVoice{.rate = -97, .pitch = 20, .volume = -3}},
      {"the module's default voice is no voice name",
       orca_file(R"({"speechServerInfo": ["espeak-ng", "espeak-ng"], )" +
                 voices(R"({"family": {"name": "espeak-ng default voice", "lang": "de", "dialect": ""}})").substr(1)),
       ScreenReaderVoice{.output_module = "espeak-ng", .language = "de", .rate = 2, .pitch = 10, .volume = 100}},
      {"the default module takes none",
       orca_file(R"({"speechServerInfo": ["Default Synthesizer", "default"], )" +
                 voices(R"({"family": {"name": "default default voice", "lang": ""}})").substr(1)),
       kOrcaDefaults},
      {"no JSON", "{\"general\": {", std::nullopt, "no valid JSON"},
      {"an empty file", "", std::nullopt, "no valid JSON"},
      {"bytes that are no UTF-8", orca_file("{\"x\": \"\xff\"}"), std::nullopt, "no valid JSON"},
      {"a list instead of settings", "[1, 2]", std::nullopt, "no settings object"},
      {"no general settings", "{}", std::nullopt, "no general settings"},
      {"a rate in words", orca_file(voices(R"({"rate": "fast"})")), std::nullopt, "rate is not a number"},
      {"a gain that is true", orca_file(voices(R"({"gain": true})")), std::nullopt, "gain is not a number"},
      {"voices as a list", orca_file(R"({"voices": []})"), std::nullopt, "voices is not an object"},
      {"a speech server that is one name", orca_file(R"({"speechServerInfo": "espeak"})"), std::nullopt,
       "[name, module]"},
      {"a voice name that is a number", orca_file(voices(R"({"family": {"name": 5}})")), std::nullopt,
       "name is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reading = speech::screen_reader_voice_from_orca_settings(c.text);
    EXPECT_EQ(reading.voice, c.voice);
    // A usable file must give no reason at all; otherwise a part of the wording is enough.
    if (c.problem.empty()) {
      EXPECT_EQ(reading.problem, "");
    } else {
      EXPECT_NE(reading.problem.find(c.problem), std::string::npos) << reading.problem;
    }
  }
}

TEST(ScreenReaderVoice, FileIsReadAgainOnlyWhenItChangedAndSaysOnceWhyItIsNotUsed) {
  test::TempDir dir;
  const auto file = dir / "orca" / "user-settings.conf";
  const std::string fast = orca_file(voices(R"({"rate": 85})"));
  // A number with a decimal point is accepted too: 15.0 gives 2 * 15 - 98 = -68.
  const std::string slow = orca_file(voices(R"({"rate": 15.0})"));
  const std::string damaged = "{\"general\": {\"voices\": {\"defa";
  struct Step {
    const char* what;
    // An unset content writes nothing, so the file stays as the step before left it; only in the
    // first step is there none at all.
    std::optional<std::string> content;  // none: no file
    bool changed;                        // whether refresh reports a new voice
    std::optional<int> rate;             // none: the daemon's defaults
    int complaints;                      // diagnostic lines so far
  };
  // The steps share one watcher and build on each other. Damage counts as a change because the
  // voice is lost; a file damaged differently is read and reported again, yet refresh returns
  // false since there was no voice before either.
  const std::vector<Step> steps = {
      {"no file yet", std::nullopt, false, std::nullopt, 0},
      {"the player saves a fast voice", fast, true, 72, 0},
      {"nothing changed", std::nullopt, false, 72, 0},
      {"the rate changes", slow, true, -68, 0},
      {"the file is damaged", damaged, true, std::nullopt, 1},
      {"still damaged, not read again", std::nullopt, false, std::nullopt, 1},
      {"damaged anew", damaged + " ", false, std::nullopt, 2},
      {"repaired", fast, true, 72, 2},
  };
  test::ErrorCapture errors;
  // Watching starts before the file exists, which is no error and gives no complaint.
  ScreenReaderVoiceFile watched(file);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A new file each time, as an atomic save makes it: always a new stamp.
    if (step.content) write_file_atomic(file, *step.content);
    EXPECT_EQ(watched.refresh(), step.changed);
    EXPECT_EQ(watched.voice() ? std::optional<int>(watched.voice()->rate) : std::nullopt, step.rate);
    const std::string text = errors.text();
    // Each complaint is one line, so counting line ends gives the total since the start, not per
    // step.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), step.complaints) << text;
  }
  EXPECT_TRUE(errors.has(file.string()));
  EXPECT_TRUE(errors.has("no valid JSON"));
}

}  // namespace
}  // namespace tarvoss
