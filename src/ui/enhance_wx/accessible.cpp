#include "ui/enhance_wx/accessible.h"

#include <wx/dataview.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace tarvoss::ui {

#ifdef __WXGTK__
namespace {
// Composite controls (a multi-line text box is a scrolled window around a text
// view) expose the inner widget to the screen reader, so both get the name.
// A data view's connect widget is its scrolled window, yet the focus and the
// rows live in the tree view inside it.
GtkWidget* focus_widget(wxWindow* window) {
  if (auto* view = dynamic_cast<wxDataViewCtrl*>(window)) {
    if (GtkWidget* tree = view->GtkGetTreeView()) return tree;
  }
  GtkWidget* w = window->GetConnectWidget();
  return w ? w : window->GetHandle();
}

// The accessible objects of the widget and, when it is another, of the
// widget inside it that takes the focus.
template <typename Set>
void for_each_accessible(wxWindow* window, Set&& set) {
  GtkWidget* outer = window->GetHandle();
  if (outer) set(gtk_widget_get_accessible(outer));
  GtkWidget* inner = focus_widget(window);
  if (inner && inner != outer) set(gtk_widget_get_accessible(inner));
}
}  // namespace
#endif

void set_accessible_name(wxWindow* window, const wxString& name) {
  if (!window) return;
  window->SetName(name);
#ifdef __WXGTK__
  const wxScopedCharBuffer utf8 = name.utf8_str();
  for_each_accessible(window, [&](AtkObject* object) { atk_object_set_name(object, utf8.data()); });
#endif
}

void set_accessible_description(wxWindow* window, const wxString& description) {
  if (!window) return;
#ifdef __WXGTK__
  const wxScopedCharBuffer utf8 = description.utf8_str();
  for_each_accessible(window, [&](AtkObject* object) { atk_object_set_description(object, utf8.data()); });
#else
  (void)description;
#endif
}

wxString get_accessible_description(wxWindow* window) {
#ifdef __WXGTK__
  if (window && window->GetHandle()) {
    const char* text = atk_object_get_description(gtk_widget_get_accessible(window->GetHandle()));
    if (text) return wxString::FromUTF8(text);
  }
#else
  (void)window;
#endif
  return wxString();
}

void report_windows_showing_when_mapped() {
#ifdef __WXGTK__
  static bool installed = false;
  if (installed) return;
  installed = true;
  // "map-event" comes when the X server has really shown a window, which is
  // when ATK starts reporting it as showing.
  auto on_mapped = +[](GSignalInvocationHint*, guint count, const GValue* values, gpointer) -> gboolean {
    if (count == 0) return TRUE;
    GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_WINDOW(instance)) return TRUE;
    GtkWidget* window = GTK_WIDGET(instance);
    AtkObject* accessible = gtk_widget_get_accessible(window);
    atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, TRUE);
    if (gtk_window_is_active(GTK_WINDOW(window))) g_signal_emit_by_name(accessible, "activate");
    return TRUE;  // stay installed
  };
  g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, on_mapped, nullptr, nullptr);
#endif
}

wxString get_accessible_name(wxWindow* window) {
  if (!window) return {};
#ifdef __WXGTK__
  GtkWidget* inner = focus_widget(window);
  if (!inner) return {};
  const char* name = atk_object_get_name(gtk_widget_get_accessible(inner));
  return name ? wxString::FromUTF8(name) : wxString();
#else
  return window->GetName();
#endif
}

}  // namespace tarvoss::ui
