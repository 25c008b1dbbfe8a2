/*
 * Reads the default voice from Orca's settings and converts it to speech-dispatcher's values.
 * voice_from walks the JSON and throws Unusable with a reason when the shape is wrong;
 * screen_reader_voice_from_orca_settings turns that into a problem text.
 * ScreenReaderVoiceFile::refresh ties this to a file: it compares a stat stamp with the last one
 * it settled on, reads the file only when they differ, and answers true only when the resulting
 * voice changed. No voice at all means speech-dispatcher's defaults.
 */
#include "core/speech/screen_reader_voice.h"

#include <libintl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/common/json_file.h"
#include "core/common/logging.h"

namespace tarvoss::speech {

namespace {

// A settings file this large is no settings file; it is not read at all.
constexpr off_t kMaxSettingsBytes = 8 * 1024 * 1024;

// Its text is a clause that begins or fits after "it", because refresh puts it in brackets inside
// a log line.
struct Unusable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Orca's three scales to speech-dispatcher's -100..100. Python's int() cuts
// toward zero, as the cast does.
int scaled(const json& value, double orca_default, double top, double factor, double offset) {
  const double v = value.is_null() ? orca_default : value.get<double>();
  return static_cast<int>(factor * std::clamp(v, 0.0, top) + offset);
}

// Treats a JSON null like a missing key. The pointer leads into the given object, so it is good
// only as long as that object lives.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

const json& object_or_empty(const json* value, const char* what) {
  // Static, so a reference to it can be returned. Lookups in it find nothing, which lets a missing
  // section fall through to the defaults, while a section of the wrong type is refused.
  static const json empty = json::object();
  if (!value) return empty;
  if (!value->is_object()) throw Unusable(std::string(what) + " is not an object");
  return *value;
}

std::optional<std::string> text_of(const json& object, const char* key, const char* what) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw Unusable(std::string(what) + " is not text");
  return value->get<std::string>();
}

// Returns JSON null for a missing number, which is what tells scaled to use Orca's default.
json number_of(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return nullptr;
  if (!value->is_number()) throw Unusable(std::string("the default voice's ") + key + " is not a number");
  return *value;
}

// Orca offers "<module> default voice" (in the player's language) for the
// module's own default; it never sends that name to the daemon.
bool is_default_voice_name(const std::string& name, const std::string& module) {
  // The name is compared with both the English label and the translated one. For a module
  // "espeak-ng" the English form is "espeak-ng default voice". dgettext returns the English text
  // when it has no translation, and a label without "%s" is skipped.
  const std::string english = "%s default voice";
  const std::string translated = ::dgettext("orca", english.c_str());
  for (const std::string& label : {english, translated}) {
    auto at = label.find("%s");
    if (at != std::string::npos && name == label.substr(0, at) + module + label.substr(at + 2)) return true;
  }
  return false;
}

ScreenReaderVoice voice_from(const json& settings) {
  if (!settings.is_object()) throw Unusable("it holds no settings object");
  const json* general_value = member(settings, "general");
  if (!general_value) throw Unusable("it has no general settings");
  const json& general = object_or_empty(general_value, "the general settings");

  // The profile Orca starts with ("startingProfile": [label, name]); its own
  // settings override the general ones key by key.
  std::string profile_name = "default";
  if (const json* starting = member(general, "startingProfile");
      starting && starting->is_array() && starting->size() >= 2 && (*starting)[1].is_string()) {
    profile_name = (*starting)[1].get<std::string>();
  }
  const json& profiles = object_or_empty(member(settings, "profiles"), "the profiles");
  // A starting profile that is not among the profiles becomes an empty object, so the general
  // settings apply alone.
  const json* profile_value = member(profiles, profile_name.c_str());
  const json& profile = object_or_empty(profile_value, "the starting profile");
  // The override works on whole top-level values: a profile with its own "voices" replaces the
  // general "voices" entirely, and the two are not merged.
  auto setting = [&](const char* key) { return member(profile, key) ? member(profile, key) : member(general, key); };

  ScreenReaderVoice voice;
  std::string module = "default";
  if (const json* server = setting("speechServerInfo")) {
    if (!server->is_array() || server->size() < 2 || !(*server)[1].is_string())
      throw Unusable("the speech server is not a [name, module] pair");
    module = (*server)[1].get<std::string>();
    // The name "default" leaves output_module unset. The local module keeps it all the same, as
    // the check of the voice name below needs it.
    if (module != "default") voice.output_module = module;
  }

  const json& voices = object_or_empty(setting("voices"), "the voices");
  const json& chosen = object_or_empty(member(voices, "default"), "the default voice");
  const json& family = object_or_empty(member(chosen, "family"), "the default voice's family");

  const auto language = text_of(family, "lang", "the voice's language");
  const auto dialect = text_of(family, "dialect", "the voice's dialect");
  // "en" with the dialect "GB" gives "en-GB"; a dialect without a language is ignored.
  if (language && !language->empty()) voice.language = *language + (dialect && !dialect->empty() ? "-" + *dialect : "");
  const auto name = text_of(family, "name", "the voice's name");
  if (name && !name->empty() && !is_default_voice_name(*name, module)) voice.synthesis_voice = name;

  // With nothing set, rate 50 gives 2 * 50 - 98 = 2 and pitch 5 gives 20 * 5 - 90 = 10. The gain
  // default of 10 is first cut to its top of 9, giving 15 * 9 - 35 = 100.
  voice.rate = scaled(number_of(chosen, "rate"), 50, 99, 2, -98);
  voice.pitch = scaled(number_of(chosen, "average-pitch"), 5, 9, 20, -90);
  voice.volume = scaled(number_of(chosen, "gain"), 10, 9, 15, -35);
  return voice;
}

std::string describe(const std::optional<ScreenReaderVoice>& voice) {
  if (!voice) return "speech-dispatcher's defaults";
  std::string text = "rate " + std::to_string(voice->rate) + ", pitch " + std::to_string(voice->pitch) +
                     ", volume " + std::to_string(voice->volume);
  if (voice->output_module) text += ", module " + *voice->output_module;
  if (voice->language) text += ", language " + *voice->language;
  if (voice->synthesis_voice) text += ", voice " + *voice->synthesis_voice;
  return text;
}

}  // namespace

ScreenReaderVoiceReading screen_reader_voice_from_orca_settings(std::string_view text) {
  try {
    return {voice_from(parse_settings_json(std::string(text))), {}};
  } catch (const Unusable& e) {
    return {std::nullopt, e.what()};
  } catch (const std::exception&) {
    return {std::nullopt, "it is no valid JSON"};
  }
}

std::filesystem::path orca_settings_file() {
  std::filesystem::path data;
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls back to HOME. With
  // neither, the path is empty and refresh does nothing.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    data = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return data / "orca" / "user-settings.conf";
}

// The error takes part, so a file that appears, vanishes or becomes unreadable counts as a change.
// The inode and change time also catch a file replaced by one with the same size and modification
// time.
bool ScreenReaderVoiceFile::Stamp::operator==(const Stamp& o) const {
  return error == o.error && device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
         changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

ScreenReaderVoiceFile::ScreenReaderVoiceFile(std::filesystem::path file) : file_(std::move(file)) {}

ScreenReaderVoiceFile::Stamp ScreenReaderVoiceFile::stamp_now() const {
  Stamp stamp;
  struct stat info {};
  if (::stat(file_.c_str(), &info) != 0) {
    stamp.error = errno;
    return stamp;
  }
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  stamp.changed = info.st_ctim;
  return stamp;
}

bool ScreenReaderVoiceFile::refresh() {
  if (file_.empty()) return false;
  // Taken before the read, so a write that lands during or after it makes the next stamp differ
  // and the file is read again.
  const Stamp before = stamp_now();
  if (seen_ && *seen_ == before) return false;

  std::optional<ScreenReaderVoice> voice;
  std::string problem;
  // No file is an ordinary case, noted at debug level only; other stat failures become a problem
  // and are logged as an error.
  if (before.error == ENOENT) {
    logging::debug("No screen reader settings at " + file_.string() + "; speaking with speech-dispatcher's defaults");
  } else if (before.error != 0) {
    problem = std::string("it cannot be read: ") + std::strerror(before.error);
  } else if (before.size > kMaxSettingsBytes) {
    problem = "it is too large";
  } else {
    try {
      auto reading = screen_reader_voice_from_orca_settings(read_text_file(file_));
      voice = std::move(reading.voice);
      problem = std::move(reading.problem);
    } catch (const std::exception& e) {
      problem = std::string("it cannot be read: ") + e.what();
    }
    // Caught while the screen reader was writing it: keep the voice in use and
    // read it again before the next line.
    if (!voice && !(stamp_now() == before)) return false;
  }
  if (!problem.empty()) {
    logging::error("Screen reader voice settings " + file_.string() + " not used (" + problem +
                   "); speaking with speech-dispatcher's defaults");
  }
  // Set for unusable files too, so a bad file is read and logged once per change, not on every
  // call. The early return above skips this line, which is what brings about the second reading.
  seen_ = before;
  // A file rewritten with the same voice settings ends here, so the caller is not told of a
  // change.
  if (voice == voice_) return false;
  if (voice) logging::debug("Speaking in the screen reader's voice: " + describe(voice));
  voice_ = std::move(voice);
  return true;
}

}  // namespace tarvoss::speech
