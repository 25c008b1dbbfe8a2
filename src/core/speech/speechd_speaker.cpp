#include "core/speech/speechd_speaker.h"

#include <libspeechd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/common/logging.h"

namespace tarvoss::speech {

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
  std::thread worker;

  SPDConnection* connection = nullptr;
  bool unavailable = false;

  bool exited = false;

  explicit Impl(Options o) : options(std::move(o)) {}

  ~Impl() {
    if (connection) spd_close(connection);
  }

  bool ensure_connection() {
    if (connection) return true;
    if (unavailable) return false;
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
    connection = spd_open2("tarvoss", "main", nullptr, SPD_MODE_SINGLE, address,
                           options.autospawn ? 1 : 0, &error);
    if (address) SPDConnectionAddress__free(address);
    if (!connection) {
      unavailable = true;
      logging::debug(std::string("Speech output unavailable, continuing without speech: ") +
                     (error ? error : "no speech-dispatcher answered"));
    }
    std::free(error);
    return connection != nullptr;
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) {
        exited = true;
        idle.notify_all();
        return;
      }
      Item item = std::move(queue.front());
      queue.pop_front();
      busy = true;
      lock.unlock();
      if (ensure_connection()) {
        if (item.interrupt) spd_cancel(connection);
        if (spd_say(connection, SPD_TEXT, item.text.c_str()) < 0) {
          logging::debug("Speech output failed; reconnecting on the next message");
          spd_close(connection);
          connection = nullptr;
        }
      }
      lock.lock();
      busy = false;
      if (queue.empty()) idle.notify_all();
    }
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
    logging::debug("Speech output did not stop in time; leaving it behind");
    impl_->worker.detach();
  }
}

void SpeechDispatcherSpeaker::speak(const std::string& text, bool interrupt) {
  if (text.empty()) return;
  {
    std::lock_guard lock(impl_->mutex);
    // Whatever is still waiting would be cancelled by this message anyway.
    if (interrupt) impl_->queue.clear();
    impl_->queue.push_back({text, interrupt});
  }
  impl_->wake.notify_one();
}

void SpeechDispatcherSpeaker::flush() {
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [&] { return impl_->queue.empty() && !impl_->busy; });
}

}  // namespace tarvoss::speech
