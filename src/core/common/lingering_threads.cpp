#include "core/common/lingering_threads.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tarvoss::threads {
namespace {

struct Lingering {
  std::thread thread;
  FinishedBy finished_by;
};

struct Registry {
  std::mutex mutex;
  std::vector<Lingering> threads;
};

// Never destroyed: destroying a std::thread that still runs ends the program,
// and one may still run when the static objects go.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// Joins the finished ones among `threads` by `deadline`; returns the others.
std::vector<Lingering> join_finished(std::vector<Lingering> threads, Clock::time_point deadline) {
  std::vector<Lingering> running;
  for (Lingering& lingering : threads) {
    // A thread never joins itself (one that hands over a thread as it ends).
    if (lingering.thread.get_id() != std::this_thread::get_id() && lingering.finished_by(deadline)) {
      lingering.thread.join();
    } else {
      running.push_back(std::move(lingering));
    }
  }
  return running;
}

// Takes the list out, so no lock is held while waiting or joining.
std::vector<Lingering> take_all() {
  std::lock_guard lock(registry().mutex);
  return std::exchange(registry().threads, {});
}

void give_back(std::vector<Lingering> running) {
  std::lock_guard lock(registry().mutex);
  for (Lingering& lingering : running) registry().threads.push_back(std::move(lingering));
}

}  // namespace

void leave_behind(std::thread thread, FinishedBy finished_by) {
  if (!thread.joinable()) return;
  std::vector<Lingering> running = join_finished(take_all(), Clock::time_point::min());
  running.push_back({std::move(thread), std::move(finished_by)});
  give_back(std::move(running));
}

std::size_t join_lingering(Clock::time_point deadline) {
  std::vector<Lingering> running = join_finished(take_all(), deadline);
  const std::size_t left = running.size();
  give_back(std::move(running));
  return left;
}

std::size_t lingering_count() {
  std::lock_guard lock(registry().mutex);
  return registry().threads.size();
}

}  // namespace tarvoss::threads
