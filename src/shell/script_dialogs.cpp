/*
 * Replaces WebKit's script dialogs (alert, confirm, prompt and before-unload) with GTK message
 * dialogs. These carry the given title and selectable text. Each open dialog keeps a reference to
 * the WebKit dialog in a Pending until the user answers. The response handler sets the result,
 * closes and releases the WebKit dialog, and destroys the box. tell_user reuses the same box for a
 * plain informational message with no page involved.
 */
#include "shell/script_dialogs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace morvane::shell {

namespace {

// Holds one reference on the WebKit dialog from the moment it opens until on_response.
struct Pending {
    WebKitScriptDialog* dialog;
    GtkWidget* entry; // prompts only
};

void make_labels_selectable(GtkWidget* area) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* l = children; l != nullptr; l = l->next) {
        if (GTK_IS_LABEL(l->data)) {
            gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
        }
    }
    g_list_free(children);
}

void on_response(GtkDialog* box, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    // Any other response, whether Cancel, Escape or closing the box, counts as a refusal.
    bool const accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, accepted);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // A refused prompt leaves its text unset.
        if (accepted) {
            webkit_script_dialog_prompt_set_text(pending->dialog, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
        }
        break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    // Closes and releases the WebKit dialog first, then frees Pending, and destroys the box last.
    webkit_script_dialog_close(pending->dialog);
    webkit_script_dialog_unref(pending->dialog);
    delete pending;
    gtk_widget_destroy(GTK_WIDGET(box));
}

// An alert gets an info box with OK; every other type gets a question with OK and Cancel. The text
// goes through "%s", so percent signs in page text show literally.
GtkWidget* message_box(GtkWindow* parent, bool alert, std::string const& title, char const* text) {
    GtkWidget* box = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    make_labels_selectable(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box)));
    // Makes OK the default, so Enter in a prompt's entry answers OK.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    return box;
}

// A selectable message would take the focus and show itself selected: the button answers Enter instead.
void focus_answer(GtkWidget* box, GtkWidget* entry) {
    if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK); ok != nullptr) {
        gtk_widget_grab_focus(entry != nullptr ? entry : ok);
    }
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto const& title = *static_cast<std::string const*>(data);
    auto const type = webkit_script_dialog_get_dialog_type(dialog);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The parent is null when the view is not inside a window.
    GtkWidget* box = message_box(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                 type == WEBKIT_SCRIPT_DIALOG_ALERT, title, webkit_script_dialog_get_message(dialog));
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(area), entry);
    }
    // Answered when the user closes it; the page waits meanwhile, as with WebKit's own dialog.
    auto* pending = new Pending{webkit_script_dialog_ref(dialog), entry};
    g_signal_connect(box, "response", G_CALLBACK(on_response), pending);
    gtk_widget_show_all(box);
    focus_answer(box, entry);
    // Returning TRUE tells WebKit the dialog is handled, so WebKit shows none of its own.
    return TRUE;
}

} // namespace

void use_own_script_dialogs(WebKitWebView* view, std::string title) {
    g_signal_connect_data(
        view, "script-dialog", G_CALLBACK(on_script_dialog), new std::string{std::move(title)},
        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, static_cast<GConnectFlags>(0));
}

void tell_user(GtkWindow* parent, std::string const& title, std::string const& text) {
    GtkWidget* box = message_box(parent, true, title, text.c_str());
    // Any response, including closing the box, destroys it.
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(box);
    focus_answer(box, nullptr);
}

} // namespace morvane::shell
