#pragma once
// Speech through the running screen reader. Orca 43 has no call to say a
// text, but it presents an accessible object with the notification role that
// becomes showing: it speaks it in the player's own voice and settings and
// flashes it on braille, also while another application is active. So each
// line the client speaks becomes such a notification, in a status bar at the
// foot of the main window (in a status bar Orca says no role name before
// it). The braille line comes from the notification's child label; the
// notification itself has no name, since Orca drops a label whose text
// equals the name.
#include <array>
#include <atomic>
#include <deque>
#include <string>

#include "core/speech/routed_speaker.h"

class wxWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace tarvoss::ui {

// Whether a screen reader listens on the accessibility bus: some client of
// the AT-SPI registry asks for the showing-changed events a notification
// sends (Orca does from its start until it quits). Follows the registry's
// signals on the user-interface thread's main loop; never blocks it.
class ScreenReaderWatch {
 public:
  ScreenReaderWatch();
  ~ScreenReaderWatch();
  ScreenReaderWatch(const ScreenReaderWatch&) = delete;
  ScreenReaderWatch& operator=(const ScreenReaderWatch&) = delete;

  // The program's watch, started on first use (the entry starts it before
  // the login dialog, so that a session's first line already knows) and
  // kept to the end.
  static const ScreenReaderWatch& shared();

  bool running() const { return running_; }
  // Counts the answers of the registry so far (tests wait on it).
  int updates() const { return updates_; }

  // Whether an event name registered with the registry covers the
  // showing-changed event ("object:state-changed:showing", a prefix of it
  // such as "object:" or "", in either of AT-SPI's spellings).
  static bool covers_showing(const std::string& registered);

 private:
  friend struct WatchSteps;  // the bus callbacks
  void refresh();

  GCancellable* cancellable_ = nullptr;
  GDBusConnection* session_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  unsigned registry_signals_ = 0;
  unsigned owner_signals_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<int> updates_{0};
};

class ScreenReaderNotices : public speech::ScreenReaderRoute {
 public:
  // Creates the status bar as a child of `parent`; window() goes into the
  // parent's sizer.
  explicit ScreenReaderNotices(wxWindow* parent);
  ~ScreenReaderNotices() override;
  ScreenReaderNotices(const ScreenReaderNotices&) = delete;
  ScreenReaderNotices& operator=(const ScreenReaderNotices&) = delete;
  wxWindow* window() const { return window_; }

  // A screen reader listens. While the window is hidden (before a session's
  // first menu is in place) lines are held until it shows, since a hidden
  // window's notifications never become showing; if it does not show within
  // the hold they go to the fallback.
  bool can_present() const override;
  void speak(const std::string& text, bool interrupt = false) override;

  // Where lines go that waited while the screen reader went away or the
  // window was hidden: speech-dispatcher directly.
  void set_fallback(speech::Speaker* fallback) { fallback_ = fallback; }

  // The text of the notification shown last (tests).
  std::string shown_text() const;

  // How long a line waits for what the same moment brings besides it.
  static constexpr unsigned kSettleMs = 40;
  // After the window shows: its activation and first focus reach the screen
  // reader (which stops speaking for them) before the held lines.
  static constexpr unsigned kAfterShowMs = 300;
  // How long lines are held for a hidden window: kHoldMs after the latest,
  // at most kHoldLimitMs after the first.
  static constexpr unsigned kHoldMs = 2000;
  static constexpr unsigned kHoldLimitMs = 6000;

 private:
  // Orca stops speaking, its queue included, when the focus moves (a new
  // menu's row), so a line shown just before a menu change would be cut. A
  // line therefore waits until the packets that came with it are handled
  // (kSettleMs, at low priority on the main loop): their focus moves reach
  // the screen reader first, and the lines are said after the new row.
  void present_waiting();
  void present(const std::string& text);
  bool on_screen() const;
  void settle(unsigned delay_ms);
  static int on_settled(void* self);
  static int on_held_too_long(void* self);
  static void on_map(GtkWidget*, void* self);
  std::deque<std::string> waiting_;
  speech::Speaker* fallback_ = nullptr;
  unsigned settle_source_ = 0;
  unsigned hold_source_ = 0;
  long long held_since_us_ = 0;

  // Each line takes the next notification of a ring, so that a text Orca has
  // yet to read is never replaced under it by the next line; the screen
  // reader queues what it says, so lines are heard whole and in order.
  static constexpr size_t kSlots = 16;
  wxWindow* window_ = nullptr;
  GtkWidget* bar_ = nullptr;
  std::array<GtkWidget*, kSlots> notices_{};
  std::array<GtkWidget*, kSlots> labels_{};
  size_t current_ = kSlots - 1;
  const ScreenReaderWatch& watch_ = ScreenReaderWatch::shared();
};

}  // namespace tarvoss::ui
