/*
 * Finds out over D-Bus whether a screen reader listens, and turns lines to speak into GTK widgets
 * that become visible so that it reads them. The watch works as a chain of asynchronous calls
 * ending in a flag, which is worked out anew after each bus signal. The notices read that flag
 * together with whether their bar is mapped: an interrupting line goes out at once, others wait in
 * a queue. Two main loop timers empty the queue, one for a visible bar and one for a hidden one,
 * into a ring of widgets or into the fallback speaker.
 */
#include "ui/screen_reader_route.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <wx/nativewin.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "core/common/logging.h"

namespace tarvoss::ui {

namespace {

// Serves as both the bus name and the interface name in the calls and subscriptions below.
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
// A call unanswered for five seconds finishes with an error, which events() counts as no listener.
constexpr int kCallTimeoutMs = 5000;

// "Object:StateChanged:Showing" and "object:state-changed:showing" alike:
// lower case, no dashes, split at the colons.
std::vector<std::string> event_parts(const std::string& name) {
  // Starts with one empty part for back() to append to. Trailing empty parts are trimmed below, so
  // "object:" gives {"object"} and "" gives an empty list.
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == ':') {
      parts.emplace_back();
    } else if (c != '-') {
      // tolower is undefined for negative values, hence the cast to unsigned char first.
      parts.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// Each callback asks this before it touches its data pointer, because after a cancellation the
// watch may already be destroyed.
bool cancelled(GError* error) { return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Leaves the error to the caller, who still has to clear it.
void note_failure(const char* what, GError* error) {
  logging::debug(std::string("No screen reader route: ") + what + ": " + (error ? error->message : "no answer"));
}

}  // namespace

// Compares part by part, so a shorter registration covers more: "object:state-changed" matches on
// two parts and "" matches on none, while "object:state-changed:focused" fails at the third.
bool ScreenReaderWatch::covers_showing(const std::string& registered) {
  static const std::vector<std::string> showing = {"object", "statechanged", "showing"};
  const std::vector<std::string> parts = event_parts(registered);
  // std::equal runs for the length of the first range, so a longer name would read past the end of
  // `showing`.
  if (parts.size() > showing.size()) return false;
  return std::equal(parts.begin(), parts.end(), showing.begin());
}

// The steps of reaching the registry, each the answer to the one before.
struct WatchSteps {
  static void session_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_finish(result, &error);
    if (cancelled(error)) return g_error_free(error);
    auto* watch = static_cast<ScreenReaderWatch*>(data);
    if (session == nullptr) {
      note_failure("no session bus", error);
      g_clear_error(&error);
      return;
    }
    // The reference from g_bus_get_finish is kept here until the destructor releases it.
    watch->session_ = session;
    // Never started by us: a bus launcher of our own (in a private session)
    // would take the player's bus socket's place.
    g_dbus_connection_call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                           watch->cancellable_, &WatchSteps::address, watch);
  }

  static void address(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return g_error_free(error);
    auto* watch = static_cast<ScreenReaderWatch*>(data);
    if (reply == nullptr) {
      note_failure("no accessibility bus", error);
      g_clear_error(&error);
      return;
    }
    // "&s" borrows the string from the reply, so the reply is released after connect() has used
    // it.
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    connect(watch, address);
    g_variant_unref(reply);
  }

  static void connect(ScreenReaderWatch* watch, const char* address) {
    // The message bus flag makes GIO register with the bus, without which calls addressed to a bus
    // name would not work.
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, watch->cancellable_, &WatchSteps::accessibility_bus, watch);
  }

  static void accessibility_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
    if (cancelled(error)) return g_error_free(error);
    auto* watch = static_cast<ScreenReaderWatch*>(data);
    if (bus == nullptr) {
      note_failure("cannot reach the accessibility bus", error);
      g_clear_error(&error);
      return;
    }
    watch->bus_ = bus;
    // Listeners come and go with these signals; a listener whose connection
    // ends (a screen reader that crashed) leaves through its bus name.
    watch->registry_signals_ = g_dbus_connection_signal_subscribe(
        bus, kRegistry, kRegistry, nullptr, kRegistryPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &WatchSteps::changed,
        watch, nullptr);
    watch->owner_signals_ = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &WatchSteps::changed, watch, nullptr);
    // Asked after both subscriptions are in place, so a listener that registers in between is not
    // missed.
    watch->refresh();
  }

  // The signal's content is ignored: the full list is read again, so no running tally of listeners
  // can drift.
  static void changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      gpointer data) {
    static_cast<ScreenReaderWatch*>(data)->refresh();
  }

  // Works out the flag from the whole list each time. A failed call leaves `listening` false, so
  // lines go to the fallback rather than to a reader that may be gone.
  static void events(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return g_error_free(error);
    auto* watch = static_cast<ScreenReaderWatch*>(data);
    bool listening = false;
    if (reply == nullptr) {
      note_failure("the registry does not answer", error);
      g_clear_error(&error);
    } else {
      GVariantIter* iter = nullptr;
      const char* bus_name = nullptr;
      const char* event = nullptr;
      g_variant_get(reply, "(a(ss))", &iter);
      while (g_variant_iter_loop(iter, "(&s&s)", &bus_name, &event)) {
        if (ScreenReaderWatch::covers_showing(event)) listening = true;
      }
      g_variant_iter_free(iter);
      g_variant_unref(reply);
    }
    if (listening != watch->running_.load()) {
      logging::debug(listening ? "A screen reader listens: lines go through it."
                               : "No screen reader listens: lines go to speech-dispatcher.");
    }
    watch->running_ = listening;
    // Raised after running_ is set, and for a failed call too, so whoever sees the new count also
    // sees the state that belongs to it.
    ++watch->updates_;
  }
};

ScreenReaderWatch::ScreenReaderWatch() : cancellable_(g_cancellable_new()) {
  // The accessibility bus is found as GTK's own bridge to it finds it: the
  // address in AT_SPI_BUS_ADDRESS (set when the session bus is a private
  // one, as the demo's is), else the session bus's org.a11y.Bus.
  const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
  // A variable that is set but empty counts as unset.
  if (address != nullptr && *address != '\0') {
    WatchSteps::connect(this, address);
  } else {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &WatchSteps::session_bus, this);
  }
}

ScreenReaderWatch::~ScreenReaderWatch() {
  // Answers still on their way see the cancellation and leave `this` alone.
  g_cancellable_cancel(cancellable_);
  // bus_ and the signal ids stay null and zero if the chain stopped early, so each is tested
  // before it is undone.
  if (bus_ != nullptr) {
    if (registry_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, registry_signals_);
    if (owner_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, owner_signals_);
    g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (session_ != nullptr) g_object_unref(session_);
  g_object_unref(cancellable_);
}

const ScreenReaderWatch& ScreenReaderWatch::shared() {
  static const ScreenReaderWatch* const watch = new ScreenReaderWatch();  // never destroyed: callbacks may come to the end
  return *watch;
}

// Does nothing until the accessibility bus is connected. Calls may overlap; each answer is
// complete in itself, and the last to arrive stands.
void ScreenReaderWatch::refresh() {
  if (bus_ == nullptr) return;
  g_dbus_connection_call(bus_, kRegistry, kRegistryPath, kRegistry, "GetRegisteredEvents", nullptr,
                         G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
                         &WatchSteps::events, this);
}

ScreenReaderNotices::ScreenReaderNotices(wxWindow* parent) {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  atk_object_set_role(gtk_widget_get_accessible(bar), ATK_ROLE_STATUSBAR);
  for (size_t i = 0; i < kSlots; ++i) {
    GtkWidget* notice = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    atk_object_set_role(gtk_widget_get_accessible(notice), ATK_ROLE_NOTIFICATION);
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // Labels are shown now but their notices stay hidden, so showing a notice later brings its
    // label along.
    gtk_widget_show(label);
    gtk_box_pack_start(GTK_BOX(notice), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(bar), notice, TRUE, TRUE, 0);
    notices_[i] = notice;
    labels_[i] = label;
  }
  gtk_widget_show(bar);
  bar_ = GTK_WIDGET(g_object_ref(bar));  // ours to disconnect from, whoever destroys it first
  // Connected before the bar is placed in the window, so that its first map is not missed.
  g_signal_connect(bar, "map", G_CALLBACK(&ScreenReaderNotices::on_map), this);
  window_ = new wxNativeWindow(parent, wxID_ANY, bar);
  // Room for one line, whether or not a notification shows.
  window_->SetMinSize(wxSize(-1, 2 * parent->GetCharHeight()));
}

// Leaves out whether the bar is mapped, unlike on_screen(), so that lines for a hidden window are
// still accepted and held.
bool ScreenReaderNotices::can_present() const { return watch_.running(); }

bool ScreenReaderNotices::on_screen() const { return watch_.running() && gtk_widget_get_mapped(bar_); }

// Both timers and the map handler carry `this`, so they go first. A timer's id is zeroed when it
// fires, so a nonzero one is still pending.
ScreenReaderNotices::~ScreenReaderNotices() {
  if (settle_source_ != 0) g_source_remove(settle_source_);
  if (hold_source_ != 0) g_source_remove(hold_source_);
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_object_unref(bar_);
}

void ScreenReaderNotices::speak(const std::string& text, bool interrupt) {
  if (interrupt) {
    // It answers a key press, at which Orca stopped its speech (ours was
    // part of it); our waiting lines are dropped, as on the direct path.
    waiting_.clear();
    // With no fallback the line goes into the ring even when nothing can show it.
    if (on_screen() || fallback_ == nullptr) {
      present(text);
    } else {
      fallback_->speak(text, true);
    }
    return;
  }
  waiting_.push_back(text);
  if (gtk_widget_get_mapped(bar_)) {
    settle(kSettleMs);
  } else {
    const long long now = g_get_monotonic_time();
    if (hold_source_ == 0) {
      held_since_us_ = now;
    } else {
      g_source_remove(hold_source_);
    }
    // The first line leaves 6000 ms, clamped to a 2000 ms wait. One that comes 5000 ms after it
    // leaves 1000 ms, so the restarted timer stays within the limit; past the limit the wait is 0.
    const long long left_ms = kHoldLimitMs - (now - held_since_us_) / 1000;
    const unsigned wait_ms = static_cast<unsigned>(std::clamp<long long>(left_ms, 0, kHoldMs));
    hold_source_ = g_timeout_add_full(G_PRIORITY_LOW, wait_ms, &on_held_too_long, this, nullptr);
  }
}

// A pending timer is not restarted, so a steady flow of lines cannot put off the queue, and a line
// arriving during the longer wait after a map shares that wait.
void ScreenReaderNotices::settle(unsigned delay_ms) {
  if (settle_source_ == 0) settle_source_ = g_timeout_add_full(G_PRIORITY_LOW, delay_ms, &on_settled, this, nullptr);
}

int ScreenReaderNotices::on_settled(void* self) {
  auto* notices = static_cast<ScreenReaderNotices*>(self);
  // Cleared first, since the source ends with this call: a later line can then start a new timer.
  notices->settle_source_ = 0;
  notices->present_waiting();
  return G_SOURCE_REMOVE;
}

int ScreenReaderNotices::on_held_too_long(void* self) {
  auto* notices = static_cast<ScreenReaderNotices*>(self);
  notices->hold_source_ = 0;
  if (!gtk_widget_get_mapped(notices->bar_)) notices->present_waiting();
  return G_SOURCE_REMOVE;
}

// Moves held lines from the hold timer to the settle timer, so they are not sent to the fallback
// while the window is appearing.
void ScreenReaderNotices::on_map(GtkWidget*, void* self) {
  auto* notices = static_cast<ScreenReaderNotices*>(self);
  if (notices->hold_source_ != 0) {
    g_source_remove(notices->hold_source_);
    notices->hold_source_ = 0;
  }
  if (!notices->waiting_.empty()) notices->settle(kAfterShowMs);
}

void ScreenReaderNotices::present_waiting() {
  // Decided once for the whole queue, so that waiting lines are not split between two voices.
  const bool here = on_screen() || fallback_ == nullptr;
  while (!waiting_.empty()) {
    if (here) {
      present(waiting_.front());
    } else {
      fallback_->speak(waiting_.front());
    }
    waiting_.pop_front();
  }
}

// Hides the last notice and fills the next while that is still hidden, so its text is in place
// when it shows. current_ starts at 15, so the first line takes slot (15 + 1) % 16 = 0, and a slot
// is reused after 16 lines.
void ScreenReaderNotices::present(const std::string& text) {
  gtk_widget_hide(notices_[current_]);
  current_ = (current_ + 1) % kSlots;
  gtk_label_set_text(GTK_LABEL(labels_[current_]), text.c_str());
  gtk_widget_show(notices_[current_]);  // maps it: the screen reader hears "showing"
}

// Empty until the first line is presented. It tests the notice's own visible flag, so the text is
// returned even while the window is hidden.
std::string ScreenReaderNotices::shown_text() const {
  if (!gtk_widget_get_visible(notices_[current_])) return {};
  return gtk_label_get_text(GTK_LABEL(labels_[current_]));
}

}  // namespace tarvoss::ui
