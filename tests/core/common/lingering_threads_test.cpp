#include "core/common/lingering_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace tarvoss::threads {
namespace {

using namespace std::chrono_literals;

// A thread that works until it is let go.
struct Held {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> done;
  std::shared_future<void> finished = done.get_future().share();
  std::atomic<bool> ran_to_end{false};

  std::thread start() {
    return std::thread([this] {
      released.wait();
      ran_to_end = true;
      done.set_value();
    });
  }
  FinishedBy finished_by() const {
    return [f = finished](Clock::time_point by) { return f.wait_until(by) == std::future_status::ready; };
  }
};

TEST(LingeringThreads, EachIsJoinedOnceItFinishesAndAStuckOneIsReportedByTheDeadline) {
  ASSERT_EQ(join_lingering(Clock::now()), 0u);
  Held early, late, stuck;
  leave_behind(early.start(), early.finished_by());
  leave_behind(late.start(), late.finished_by());
  leave_behind(stuck.start(), stuck.finished_by());
  EXPECT_EQ(lingering_count(), 3u);

  // One that finished is joined when the next one is left behind.
  early.release.set_value();
  early.finished.wait();
  leave_behind(std::thread(), {});  // nothing to take over
  Held next;
  leave_behind(next.start(), next.finished_by());
  EXPECT_EQ(lingering_count(), 3u);  // late, stuck, next
  EXPECT_TRUE(early.ran_to_end);

  // One that finishes before the deadline is joined; the stuck ones are
  // counted once the deadline has passed, and kept for a later attempt.
  late.release.set_value();
  EXPECT_EQ(join_lingering(Clock::now() + 2s), 2u);
  EXPECT_TRUE(late.ran_to_end);
  EXPECT_EQ(lingering_count(), 2u);

  stuck.release.set_value();
  next.release.set_value();
  EXPECT_EQ(join_lingering(Clock::now() + 30s), 0u);
  EXPECT_TRUE(stuck.ran_to_end && next.ran_to_end);
  EXPECT_EQ(lingering_count(), 0u);
}

// A thread that hands over its own handle as it ends (an owner destroyed on
// the thread it owned) is joined by another thread, never by itself.
TEST(LingeringThreads, AThreadHandingOverItselfIsJoinedByAnother) {
  std::promise<std::thread> own;
  std::promise<void> handed;
  std::thread worker([&] {
    std::thread self = own.get_future().get();
    leave_behind(std::move(self), [](Clock::time_point) { return true; });
    handed.set_value();
  });
  own.set_value(std::move(worker));
  handed.get_future().wait();
  EXPECT_EQ(join_lingering(Clock::now() + 30s), 0u);
  EXPECT_EQ(lingering_count(), 0u);
}

}  // namespace
}  // namespace tarvoss::threads
