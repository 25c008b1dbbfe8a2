#pragma once
// Threads whose owner gave up waiting for them: a connection run stuck in a
// socket call, a speech worker stuck on a daemon that does not answer. They
// are not detached: a detached thread may still run while the program's end
// tears down what it uses, and LeakSanitizer's check at exit crashes on a
// thread that is still going. They are kept here instead, and the program's
// entry joins them before it returns, each by one deadline.
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace tarvoss::threads {

using Clock = std::chrono::steady_clock;

// Waits until the thread has finished its work, or the deadline passes; true
// when it has. After true, joining the thread must take no time worth
// mentioning (the thread only returns).
using FinishedBy = std::function<bool(Clock::time_point deadline)>;

// Takes over a running thread. Threads already finished are joined here, so
// the list stays short.
void leave_behind(std::thread thread, FinishedBy finished_by);

// Joins every thread left behind that finishes by `deadline`; the number of
// those still running after it.
std::size_t join_lingering(Clock::time_point deadline);

// How many threads are left behind and not joined yet.
std::size_t lingering_count();

}  // namespace tarvoss::threads
