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

// Sets a text property on the control's accessible object and, for composite
// controls, on the inner widget's too.
void set_on_both(wxWindow* window, const wxString& text, void (*set)(AtkObject*, const gchar*)) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  if (GtkWidget* outer = window->GetHandle()) set(gtk_widget_get_accessible(outer), utf8.data());
  GtkWidget* inner = focus_widget(window);
  if (inner && inner != window->GetHandle()) set(gtk_widget_get_accessible(inner), utf8.data());
}

wxString read_from_inner(wxWindow* window, const gchar* (*get)(AtkObject*)) {
  GtkWidget* inner = focus_widget(window);
  if (!inner) return {};
  const char* text = get(gtk_widget_get_accessible(inner));
  return text ? wxString::FromUTF8(text) : wxString();
}
}  // namespace
#endif

void set_accessible_name(wxWindow* window, const wxString& name) {
  if (!window) return;
  window->SetName(name);
#ifdef __WXGTK__
  set_on_both(window, name, atk_object_set_name);
#endif
}

void set_accessible_description(wxWindow* window, const wxString& description) {
  if (!window) return;
#ifdef __WXGTK__
  set_on_both(window, description, atk_object_set_description);
#else
  window->SetHelpText(description);
#endif
}

wxString get_accessible_description(wxWindow* window) {
  if (!window) return {};
#ifdef __WXGTK__
  return read_from_inner(window, atk_object_get_description);
#else
  return window->GetHelpText();
#endif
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
  return read_from_inner(window, atk_object_get_name);
#else
  return window->GetName();
#endif
}

}  // namespace tarvoss::ui
