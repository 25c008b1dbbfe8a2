#include "ui/wx_dispatcher.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

using test::pump_until;

// Packets from the connection thread keep their order, and one that arrives
// while wx has idle work queued (a CallAfter, redraws) is handled first.
TEST(UiThreadDispatcher, KeepsTheOrderOfPostingAndRunsAheadOfIdleWork) {
  ui::UiThreadDispatcher dispatcher;
  std::vector<int> ran;
  std::thread poster([&] {
    for (int i = 0; i < 2000; ++i) dispatcher.post([&ran, i] { ran.push_back(i); });
  });
  poster.join();
  ASSERT_TRUE(pump_until([&] { return ran.size() == 2000; }));
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ran[static_cast<size_t>(i)], i);

  // The main loop alone runs the packet; wx's queue (pump_until would run it
  // first) is still waiting.
  std::vector<std::string> order;
  wxTheApp->CallAfter([&] { order.push_back("idle"); });
  dispatcher.post([&] { order.push_back("packet"); });
  {
    wxEventLoopGuarantor active_loop;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (order.empty() && std::chrono::steady_clock::now() < end) {
      if (wxTheApp->Pending()) wxTheApp->Dispatch();
    }
  }
  ASSERT_TRUE(pump_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"packet", "idle"}));
}

// A task may show a modal dialog; packets posted after it must still be
// handled inside that dialog's loop (here: the task that ends the loop).
TEST(UiThreadDispatcher, TasksRunInsideTheModalLoopOfAnEarlierTask) {
  ui::UiThreadDispatcher dispatcher;
  bool inner_ran = false, timed_out = false, outer_done = false;
  dispatcher.post([&] {
    wxGUIEventLoop loop;
    wxTimer deadline;
    deadline.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      timed_out = true;
      loop.Exit();
    });
    deadline.StartOnce(10000);
    dispatcher.post([&] {
      inner_ran = true;
      loop.Exit();
    });
    loop.Run();
    outer_done = true;
  });
  ASSERT_TRUE(pump_until([&] { return outer_done; }, std::chrono::seconds(15)));
  EXPECT_TRUE(inner_ran);
  EXPECT_FALSE(timed_out);
}

// At the program's end the tasks no one ran are destroyed (a certificate
// question's task answers its waiting connection thread so), and never run.
TEST(UiThreadDispatcher, DiscardDestroysTasksThatNeverRan) {
  ui::UiThreadDispatcher dispatcher;
  auto owed = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owed;
  bool ran = false;
  dispatcher.post([owed = std::move(owed), &ran] { ran = true; });
  ui::discard_ui_tasks();
  EXPECT_TRUE(watch.expired());
  bool after = false;
  dispatcher.post([&] { after = true; });
  ASSERT_TRUE(pump_until([&] { return after; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarvoss
