#include "core/speech/speechd_speaker.h"

#include <libspeechd.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/common/lingering_threads.h"
#include "core/common/logging.h"
#include "core/speech/screen_reader_voice.h"

namespace tarvoss::speech {

namespace {

using Clock = std::chrono::steady_clock;

// How often the open connection is looked at, and a daemon that went away
// is asked again.
constexpr auto kCheckEvery = std::chrono::milliseconds(100);
constexpr auto kReconnectEvery = std::chrono::milliseconds(250);
// Lines kept while the daemon is away; older ones are dropped (the history
// has them all).
constexpr size_t kOutageLines = 100;

// A daemon whose voice never reports an end must not hold our lines back for
// long: we wait about as long as a slow voice needs for the text, then send
// the next line anyway (the daemon queues it; nothing is lost).
Clock::duration end_wait_for(const std::string& text) {
  size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  auto wait = std::chrono::milliseconds(2000) + std::chrono::milliseconds(100) * characters;
  return std::min<Clock::duration>(wait, std::chrono::seconds(60));
}

// The daemon's answer to the end of a text: "225-<id>" then "225 OK ...".
int message_id_from(const char* reply) {
  if (!reply || std::strncmp(reply, "225-", 4) != 0) return -1;
  char* end = nullptr;
  long id = std::strtol(reply + 4, &end, 10);
  return end != reply + 4 && id > 0 && id <= INT32_MAX ? static_cast<int>(id) : -1;
}

}  // namespace

std::string escape_ssip_data(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  if (!text.empty() && text[0] == '.') out += '.';
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i > 0 && text[i - 1] == '\r' && i + 1 < text.size() && text[i + 1] == '.') out += '.';
  }
  return out;
}

struct SpeechDispatcherSpeaker::Impl {
  struct Item {
    std::string text;
    bool interrupt;
  };

  Options options;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Item> queue;
  bool stopping = false;
  bool busy = false;
  bool exited = false;
  std::thread worker;

  // The line the daemon is saying now, while we wait for its end.
  bool waiting_for_end = false;
  size_t current_id = 0;
  Item current;
  Clock::time_point end_deadline;
  std::deque<size_t> finished_ids;

  // A daemon we spoke through went away: its lines wait for it to answer
  // again instead of being dropped (with `mutex`).
  bool outage = false;

  // Held while the listener runs, so replacing it waits for a call to end;
  // `told_unavailable` (the listener's last word) changes only under it.
  std::mutex listener_mutex;
  std::function<void(bool)> availability_listener;
  bool told_unavailable = false;

  // Only the worker touches these.
  SPDConnection* connection = nullptr;
  int client_id = -1;
  std::optional<Clock::time_point> last_attempt;
  Clock::time_point next_check;    // of the open connection's socket
  Clock::time_point next_attempt;  // to reconnect, during an outage
  Clock::time_point next_spawn;    // to reconnect starting the daemon, during an outage
  bool reported_unavailable = false;
  // A daemon has taken a line from us: when it goes away its lines wait for
  // it. Without one since the start the lines are dropped (there is no voice
  // to hear them).
  bool ever_spoke = false;
  ScreenReaderVoiceFile voice_file;

  explicit Impl(Options o)
      : options(std::move(o)), voice_file(options.voice_settings ? *options.voice_settings : orca_settings_file()) {}
  ~Impl() { close_connection(); }

  // libspeechd's callbacks carry no user data, only the daemon's client id,
  // so live speakers are found through this table. The callback runs on
  // libspeechd's own thread and holds the table's lock while it touches a
  // speaker; a speaker leaves the table before it closes its connection.
  static std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<int, Impl*>& registry() {
    static std::map<int, Impl*> r;
    return r;
  }

  static void on_event(size_t msg_id, size_t client, SPDNotificationType) {
    std::lock_guard registry_lock(registry_mutex());
    auto it = registry().find(static_cast<int>(client));
    if (it == registry().end()) return;
    Impl* self = it->second;
    {
      std::lock_guard lock(self->mutex);
      self->finished_ids.push_back(msg_id);
      if (self->finished_ids.size() > 32) self->finished_ids.pop_front();
    }
    self->wake.notify_all();
  }

  void close_connection() {
    if (!connection) return;
    {
      std::lock_guard registry_lock(registry_mutex());
      registry().erase(client_id);
    }
    spd_close(connection);
    connection = nullptr;
    client_id = -1;
  }

  bool ensure_connection() {
    if (connection) return true;
    auto now = Clock::now();
    if (last_attempt && now - *last_attempt < options.retry_interval) return false;
    last_attempt = now;
    return connect(options.autospawn);
  }

  bool connect(bool autospawn) {

    char* error = nullptr;
    SPDConnectionAddress* address = nullptr;
    if (options.address) {
      const std::string prefix = "unix_socket:";
      const std::string& a = *options.address;
      if (a.rfind(prefix, 0) == 0) {
        // The library frees this struct and its strings with free().
        address = static_cast<SPDConnectionAddress*>(std::calloc(1, sizeof(SPDConnectionAddress)));
        address->method = SPD_METHOD_UNIX_SOCKET;
        address->unix_socket_name = strdup(a.substr(prefix.size()).c_str());
      }
    }
    connection = spd_open2("tarvoss", "main", nullptr, SPD_MODE_THREADED, address, autospawn ? 1 : 0, &error);
    if (address) SPDConnectionAddress__free(address);
    if (!connection) {
      if (!reported_unavailable) {
        logging::debug(std::string("Speech output unavailable, continuing without speech: ") +
                       (error ? error : "no speech-dispatcher answered"));
        reported_unavailable = true;
      }
      std::free(error);
      tell_available(false);
      return false;
    }
    std::free(error);
    // A daemon that closed the connection while it opened (one that hung,
    // then ended) leaves libspeechd reading the next reply as a null string,
    // which crashes it: such a connection is given up before its next call.
    if (connection_broken()) {
      logging::debug("Speech output closed the connection while it opened");
      spd_close(connection);
      connection = nullptr;
      return false;
    }
    if (reported_unavailable) logging::debug("Speech output available again");
    reported_unavailable = false;
    next_check = Clock::now() + kCheckEvery;

    client_id = spd_get_client_id(connection);
    {
      std::lock_guard registry_lock(registry_mutex());
      registry()[client_id] = this;
    }
    connection->callback_end = &Impl::on_event;
    connection->callback_cancel = &Impl::on_event;
    spd_set_notification_on(connection, SPD_END);
    spd_set_notification_on(connection, SPD_CANCEL);
    // The priority is a setting of the connection; spd_say would send it
    // again before every line, costing a round trip to the daemon each time.
    if (spd_execute_command(connection, "SET SELF PRIORITY MESSAGE") != 0) {
      logging::debug("Speech output refused the message priority; reconnecting on the next message");
      close_connection();
      return false;
    }
    apply_voice();
    tell_available(true);
    return true;
  }

  // The listener hears once when speech goes and once when it is back.
  void tell_available(bool available) {
    std::lock_guard lock(listener_mutex);
    if (told_unavailable == !available) return;
    told_unavailable = !available;
    if (availability_listener) availability_listener(available);
  }

  // Whether the daemon closed our connection (it exited, crashed or was
  // restarted). libspeechd's reader thread notices nothing it tells us, and
  // sends no end for the line it was saying; the socket shows it at once.
  bool connection_broken() const {
    pollfd watched{connection->socket, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  // Our connection failed: its lines wait, and we try to reconnect at once
  // and then every moment until the daemon answers again (starting it, where
  // allowed, only every `retry_interval`).
  void begin_outage() {
    close_connection();
    const auto now = Clock::now();
    next_attempt = now;
    next_spawn = now + options.retry_interval;
    std::lock_guard lock(mutex);
    outage = true;
  }

  void reconnect() {
    const auto now = Clock::now();
    next_attempt = now + kReconnectEvery;
    const bool spawn = options.autospawn && now >= next_spawn;
    if (spawn) next_spawn = now + options.retry_interval;
    if (!connect(spawn)) return;
    {
      std::lock_guard lock(mutex);
      outage = false;
    }
    wake.notify_all();
  }

  // The screen reader's voice on this connection, set the order Orca sets it:
  // the language picks the language's voice, which a named voice then
  // replaces. A value the daemon refuses leaves its default for that value.
  void apply_voice() {
    const auto& voice = voice_file.voice();
    bool refused = false;
    if (voice && voice->output_module) refused |= spd_set_output_module(connection, voice->output_module->c_str()) != 0;
    if (voice && voice->language) {
      refused |= spd_set_language(connection, voice->language->c_str()) != 0;
    } else if (!options.language.empty()) {
      refused |= spd_set_language(connection, options.language.c_str()) != 0;
    }
    if (!voice) {
      if (refused) logging::debug("Speech output refused the client's language");
      return;
    }
    if (voice->synthesis_voice) refused |= spd_set_synthesis_voice(connection, voice->synthesis_voice->c_str()) != 0;
    refused |= spd_set_voice_rate(connection, voice->rate) != 0;
    refused |= spd_set_voice_pitch(connection, voice->pitch) != 0;
    refused |= spd_set_volume(connection, voice->volume) != 0;
    if (refused) logging::debug("Speech output refused part of the screen reader's voice");
  }

  // A changed voice takes a fresh connection, which starts from the daemon's
  // defaults, so nothing of the old voice lingers. An interrupting line cuts
  // what the old connection is saying before it goes.
  void follow_screen_reader_voice(bool interrupt) {
    if (!voice_file.refresh() || !connection) return;
    if (interrupt) spd_cancel(connection);
    close_connection();
    last_attempt.reset();
  }

  // spd_say without its priority command: SPEAK, the text, the closing dot.
  // Returns the daemon's id for the text, or -1 when the connection failed.
  int say(const std::string& text) {
    if (spd_execute_command(connection, "SPEAK") != 0) return -1;
    const std::string data = escape_ssip_data(text);
    std::free(spd_send_data(connection, data.c_str(), SPD_NO_REPLY));
    char* reply = nullptr;
    const int status = spd_execute_command_with_reply(connection, "\r\n.", &reply);
    const int id = status == 0 ? message_id_from(reply) : -1;
    std::free(reply);
    return id;
  }

  bool finished(size_t id) const {
    return std::find(finished_ids.begin(), finished_ids.end(), id) != finished_ids.end();
  }

  void run() {
    // A write to a connection the daemon closed raises SIGPIPE, which would
    // end the program; blocked on this thread, the write fails instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) {
        exited = true;
        idle.notify_all();
        return;
      }
      const auto now = Clock::now();
      if (waiting_for_end && (finished(current_id) || now >= end_deadline)) waiting_for_end = false;
      // Watching the connection (or reconnecting) comes first: a line sent
      // on a dead connection would be lost.
      if (connection ? now >= next_check : outage && now >= next_attempt) {
        lock.unlock();
        if (!connection) {
          reconnect();
        } else if (next_check = now + kCheckEvery; connection_broken()) {
          logging::debug("Speech output lost its connection; reconnecting");
          begin_outage();
          lock.lock();
          // The line it was saying is said again, first.
          if (std::exchange(waiting_for_end, false)) queue.push_front(std::move(current));
          continue;
        }
        lock.lock();
        continue;
      }
      // Any line once the daemon is done with the current one, an
      // interrupting line at once; none while the daemon is away.
      if (!queue.empty() && (!waiting_for_end || queue.front().interrupt) && !outage) {
        send_next(lock);
        continue;
      }
      if (queue.empty() || outage) idle.notify_all();
      auto until = Clock::time_point::max();
      if (waiting_for_end) until = std::min(until, end_deadline);
      if (connection) until = std::min(until, next_check);
      if (!connection && outage) until = std::min(until, next_attempt);
      if (until == Clock::time_point::max()) {
        wake.wait(lock);
      } else {
        wake.wait_until(lock, until);
      }
    }
  }

  // Hands the daemon the first waiting line (with `lock` held on entry and
  // on return, not while talking to the daemon).
  void send_next(std::unique_lock<std::mutex>& lock) {
    Item item = std::move(queue.front());
    queue.pop_front();
    busy = true;
    lock.unlock();

    int id = -1;
    bool failed = false;
    follow_screen_reader_voice(item.interrupt);
    if (ensure_connection()) {
      if (item.interrupt) spd_cancel(connection);
      id = say(item.text);
      if (id < 0) {
        logging::debug("Speech output failed; reconnecting");
        failed = true;
        begin_outage();
      }
    } else if (ever_spoke) {
      failed = true;
      begin_outage();
    }

    lock.lock();
    busy = false;
    if (failed) {
      // Said again as soon as the daemon answers, before the lines after it.
      queue.push_front(std::move(item));
      return;
    }
    if (id > 0) ever_spoke = true;
    waiting_for_end = id > 0 && !finished(static_cast<size_t>(id));
    if (waiting_for_end) {
      current_id = static_cast<size_t>(id);
      current = std::move(item);
      end_deadline = Clock::now() + end_wait_for(current.text);
    }
    if (queue.empty()) idle.notify_all();
  }
};

SpeechDispatcherSpeaker::SpeechDispatcherSpeaker() : SpeechDispatcherSpeaker(Options{}) {}

SpeechDispatcherSpeaker::SpeechDispatcherSpeaker(Options options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
  // The worker holds its own reference, so a daemon that never answers can
  // only ever strand the worker, never the window that owns the speaker.
  impl_->worker = std::thread([impl = impl_] { impl->run(); });
}

SpeechDispatcherSpeaker::~SpeechDispatcherSpeaker() {
  std::unique_lock lock(impl_->mutex);
  impl_->stopping = true;
  impl_->wake.notify_all();
  bool done = impl_->idle.wait_for(lock, std::chrono::seconds(2), [&] { return impl_->exited; });
  lock.unlock();
  if (done) {
    impl_->worker.join();
  } else {
    // A daemon that does not answer holds the worker in a call; the
    // program's end joins it, or ends without it (docs/design.md).
    logging::debug("Speech output did not stop in time; leaving it behind");
    threads::leave_behind(std::move(impl_->worker), [impl = impl_](threads::Clock::time_point by) {
      std::unique_lock lock(impl->mutex);
      return impl->idle.wait_until(lock, by, [&] { return impl->exited; });
    });
  }
}

void SpeechDispatcherSpeaker::speak(const std::string& text, bool interrupt) {
  if (text.empty()) return;
  {
    std::lock_guard lock(impl_->mutex);
    // Our own waiting lines are dropped by an interrupting one; it cancels
    // what we are saying anyway.
    if (interrupt) impl_->queue.clear();
    if (impl_->outage && impl_->queue.size() >= kOutageLines) impl_->queue.pop_front();
    impl_->queue.push_back({text, interrupt});
  }
  impl_->wake.notify_one();
}

void SpeechDispatcherSpeaker::flush() {
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [&] { return (impl_->queue.empty() && !impl_->busy) || impl_->exited || impl_->outage; });
}

bool SpeechDispatcherSpeaker::saying() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->waiting_for_end && !impl_->finished(impl_->current_id);
}

void SpeechDispatcherSpeaker::set_availability_listener(std::function<void(bool available)> listener) {
  std::lock_guard lock(impl_->listener_mutex);
  impl_->availability_listener = std::move(listener);
  // Unavailable already: the new listener hears it now.
  if (impl_->told_unavailable && impl_->availability_listener) impl_->availability_listener(false);
}

}  // namespace tarvoss::speech
