#pragma once
// Helpers for driving modal dialogs from a test: run steps inside the modal
// loop with a deadline, press buttons, and send key presses the way GTK
// delivers them (to the top-level window, which hands them to the focused
// widget), so wx and the native widgets see a real key event.
#include <chrono>
#include <functional>

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>

namespace tarvoss::test {

// What run_modal returns when the steps left the dialog open, or when the
// deadline ended it.
constexpr int kStillOpen = -100;
constexpr int kTimedOut = -101;

// Shows `dialog` modally and runs `steps` inside its modal loop. Steps that
// end the dialog make ShowModal return its result; if the dialog is still
// open afterwards it is ended with kStillOpen. A timer ends it with kTimedOut
// should the steps hang.
inline int run_modal(wxDialog& dialog, std::function<void()> steps,
                     std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  wxTimer guard;
  guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (dialog.IsModal()) dialog.EndModal(kTimedOut);
  });
  guard.StartOnce(static_cast<int>(deadline.count()));
  dialog.CallAfter([&dialog, steps = std::move(steps)] {
    steps();
    if (dialog.IsModal()) dialog.EndModal(kStillOpen);
  });
  const int result = dialog.ShowModal();
  guard.Stop();
  return result;
}

// Sends a button's click event, as a mouse click or Space on it would.
inline void click_button(wxWindow* parent, int id) {
  auto* button = dynamic_cast<wxButton*>(parent->FindWindow(id));
  if (!button) return;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

// Presses and releases a key (a GDK key value such as GDK_KEY_Escape) in the
// top-level window of `window`, with `modifiers` (GDK_CONTROL_MASK...) held.
inline void press_key(wxWindow* window, guint keyval, guint modifiers = 0) {
  wxWindow* top = wxGetTopLevelParent(window);
  GdkWindow* gdk_window = gtk_widget_get_window(top->GetHandle());
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  guint16 keycode = 0;
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys) && n_keys > 0)
    keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  static guint32 serial = 0;
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
    event->key.send_event = TRUE;
    // wx drops a key event with the same time stamp as the previous one.
    event->key.time = static_cast<guint32>(g_get_monotonic_time() / 1000) + ++serial;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = keycode;
    if (keyboard) gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

}  // namespace tarvoss::test
