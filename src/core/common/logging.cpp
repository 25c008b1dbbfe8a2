/*
 * Routes each message to the sink installed for its channel, or to stderr or stdout when there is
 * none. The sinks and the debug switch sit in one shared struct behind one mutex, which the
 * setters and emit both take.
 */
#include "core/common/logging.h"

#include <cstdio>
#include <mutex>

namespace tarvoss::logging {
namespace {

struct Channels {
  std::mutex mutex;
  Sink error, debug, note;
  bool debug_to_stderr = false;
};

Channels& channels() {
  static Channels c;
  return c;
}

void emit(Sink Channels::*which, std::FILE* fallback, bool fallback_on, std::string_view message) {
  Channels& c = channels();
  // The sink is copied under the lock and called outside it, so a sink may itself log or install
  // another sink without deadlocking on the non-recursive mutex.
  Sink sink;
  {
    std::lock_guard lock(c.mutex);
    sink = c.*which;
  }
  if (sink) {
    sink(message);
  } else if (fallback_on) {
    std::fwrite(message.data(), 1, message.size(), fallback);
    std::fputc('\n', fallback);
    std::fflush(fallback);
  }
}

}  // namespace

void error(std::string_view message) { emit(&Channels::error, stderr, true, message); }

void debug(std::string_view message) {
  bool on;
  {
    std::lock_guard lock(channels().mutex);
    on = channels().debug_to_stderr;
  }
  emit(&Channels::debug, stderr, on, message);
}

void note(std::string_view message) { emit(&Channels::note, stdout, true, message); }

void set_error_sink(Sink sink) {
  std::lock_guard lock(channels().mutex);
  channels().error = std::move(sink);
}
void set_debug_sink(Sink sink) {
  std::lock_guard lock(channels().mutex);
  channels().debug = std::move(sink);
}
void set_note_sink(Sink sink) {
  std::lock_guard lock(channels().mutex);
  channels().note = std::move(sink);
}
void set_debug_to_stderr(bool on) {
  std::lock_guard lock(channels().mutex);
  channels().debug_to_stderr = on;
}

}  // namespace tarvoss::logging
