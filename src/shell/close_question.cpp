/*
 * Asks for confirmation before a window closes while its busy check reports work.
 * ask_before_closing attaches a Guard to the window's delete event. on_delete shows a modal
 * question when busy returns true, and on_answer destroys the window only when the user chooses to
 * quit anyway.
 */
#include "shell/close_question.h"

#include <gtk/gtk.h>

namespace morvane::shell {

namespace {

struct Guard {
    std::string title;
    std::function<bool()> busy;
    GtkWidget* question = nullptr; // while it is shown
};

void on_answer(GtkDialog* question, gint response, gpointer data) {
    auto* guard = static_cast<Guard*>(data);
    GtkWindow* window = gtk_window_get_transient_for(GTK_WINDOW(question));
    // Cleared before the dialog is destroyed, so the next close attempt builds a fresh question.
    guard->question = nullptr;
    gtk_widget_destroy(GTK_WIDGET(question));
    // Only the accept button closes the window; any other response keeps it open.
    if (response == GTK_RESPONSE_ACCEPT && window != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(window));
    }
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* guard = static_cast<Guard*>(data);
    // A second close attempt while the question is up raises the existing dialog instead of
    // stacking another.
    if (guard->question != nullptr) {
        gtk_window_present(GTK_WINDOW(guard->question));
        return TRUE;
    }
    bool running = false;
    try {
        // With no busy function, or one that throws, running stays false and the window closes.
        running = guard->busy && guard->busy();
    } catch (...) {
        // Nothing known to lose: the window closes.
    }
    if (!running) {
        // FALSE lets the default handling close the window; TRUE below blocks the close.
        return FALSE;
    }
    GtkWidget* question = gtk_message_dialog_new(
        GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", kCloseQuestionText);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                             "Quitting now cancels the clips that are not finished.");
    gtk_dialog_add_buttons(GTK_DIALOG(question), kQuitAnywayLabel, GTK_RESPONSE_ACCEPT, kKeepExportingLabel,
                           GTK_RESPONSE_CANCEL, nullptr);
    // Cancel is the default response, so Enter keeps exporting.
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(question), guard->title.c_str());
    g_signal_connect(question, "response", G_CALLBACK(on_answer), guard);
    guard->question = question;
    gtk_widget_show_all(question);
    return TRUE;
}

} // namespace

void ask_before_closing(GtkWindow* window, std::string title, std::function<bool()> busy) {
    // The Guard is deleted by the destroy notify when the handler is disconnected.
    g_signal_connect_data(
        window, "delete-event", G_CALLBACK(on_delete), new Guard{std::move(title), std::move(busy)},
        [](gpointer p, GClosure*) { delete static_cast<Guard*>(p); }, static_cast<GConnectFlags>(0));
}

} // namespace morvane::shell
