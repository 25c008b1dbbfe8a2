#include "ui/enhance_wx/accessible.h"

#include <wx/checklst.h>
#include <wx/dataview.h>
#include <wx/statbox.h>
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

// Makes `label` the one label a screen reader gives `accessible` (none when
// null). GTK guesses a label for a widget that has none, and only then.
void relabel(AtkObject* accessible, GtkWidget* label) {
  AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
  while (AtkRelation* old = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
    atk_relation_set_remove(relations, old);
  }
  g_object_unref(relations);
  if (label) atk_object_add_relationship(accessible, ATK_RELATION_LABELLED_BY, gtk_widget_get_accessible(label));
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
    // GTK names a message box after its kind ("Warning", "Question"); the
    // player should hear the box's own title, as on every other window.
    if (GTK_IS_MESSAGE_DIALOG(window)) {
      const gchar* title = gtk_window_get_title(GTK_WINDOW(window));
      if (title && *title) atk_object_set_name(accessible, title);
    }
    atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, TRUE);
    if (gtk_window_is_active(GTK_WINDOW(window))) g_signal_emit_by_name(accessible, "activate");
    return TRUE;  // stay installed
  };
  g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, on_mapped, nullptr, nullptr);
#endif
}

void name_check_list_rows(wxCheckListBox* list) {
  if (!list) return;
#ifdef __WXGTK__
  // A check list is a tree view with a check-box cell and a text cell per
  // row. The focus sits on the check-box cell, which has no name, and the
  // screen reader reads the whole row only when the row number differs from
  // the last list's: the second list's first row was heard as a bare
  // "check box not checked". Naming the check-box cell after its row makes
  // every row heard with its text.
  if (!list->m_treeview) return;
  AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(list->m_treeview));
  if (!ATK_IS_TABLE(table)) return;
  const int columns = atk_table_get_n_columns(ATK_TABLE(table));
  for (unsigned row = 0; row < list->GetCount(); ++row) {
    const wxString row_text = list->GetString(row);
    const wxScopedCharBuffer text = row_text.utf8_str();
    for (int column = 0; column < columns; ++column) {
      AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), static_cast<gint>(row), column);
      if (!cell) continue;
      const gchar* name = atk_object_get_name(cell);
      if (ATK_IS_ACTION(cell) && (!name || !*name || g_strcmp0(name, text.data()) == 0)) {
        atk_object_set_name(cell, text.data());
      }
      g_object_unref(cell);
    }
  }
#endif
}

void label_group_by_caption(wxStaticBox* box) {
  if (!box) return;
  const wxString caption = wxStripMenuCodes(box->GetLabel(), wxStrip_Mnemonics);
#ifdef __WXGTK__
  // A screen reader names a group by the labels its relations point to, and
  // GTK guesses these for a frame that has none: a group was announced with
  // the previous group's caption before its own. The group is labelled by
  // its own caption, and by nothing else.
  GtkWidget* frame = box->GetHandle();
  if (!frame) return;
  AtkObject* accessible = gtk_widget_get_accessible(frame);
  const wxScopedCharBuffer utf8 = caption.utf8_str();
  atk_object_set_name(accessible, utf8.data());
  relabel(accessible, GTK_IS_FRAME(frame) ? gtk_frame_get_label_widget(GTK_FRAME(frame)) : nullptr);
#else
  box->SetName(caption);
#endif
}

void set_accessible_label(wxWindow* control, wxWindow* label) {
  if (!control || !label) return;
#ifdef __WXGTK__
  GtkWidget* text = label->GetHandle();
  if (GtkWidget* outer = control->GetHandle()) relabel(gtk_widget_get_accessible(outer), text);
  GtkWidget* inner = focus_widget(control);
  if (inner && inner != control->GetHandle()) relabel(gtk_widget_get_accessible(inner), text);
#endif
}

wxString get_accessible_label(wxWindow* control) {
  wxString text;
#ifdef __WXGTK__
  GtkWidget* inner = control ? focus_widget(control) : nullptr;
  if (!inner) return text;
  AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(inner));
  if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
    GPtrArray* targets = atk_relation_get_target(relation);
    for (guint i = 0; targets && i < targets->len; ++i) {
      const gchar* name = atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, i)));
      if (!name) continue;
      if (!text.empty()) text += " ";
      text += wxString::FromUTF8(name);
    }
  }
  g_object_unref(relations);
#endif
  return text;
}

void keep_text_unselected_on_focus() {
#ifdef __WXGTK__
  // GTK selects a field's whole text when Tab brings the focus to it, and
  // the screen reader's "selected" for that cuts off the field's name and
  // role it was saying: a player tabbing to a volume heard "20 selected".
  // The caret stays where it was instead; Ctrl+A still selects everything.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-entry-select-on-focus", FALSE, nullptr);
  }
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
