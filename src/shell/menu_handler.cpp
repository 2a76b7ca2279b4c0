/*
 * Acts on menu activations. Only the contact-support item leads anywhere; its text answer is
 * posted to the main thread and shown in a message box over the program's main window.
 */
#include "shell/menu_handler.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "shell/config/app_config.h"
#include "shell/main_thread.h"
#include "shell/menu.h"
#include "shell/script_dialogs.h"
#include "shell/support.h"

namespace morvane::shell {

namespace {

// The program's window the menu belongs to: a shown top-level window that is no dialog, the focused one first.
GtkWindow* main_window() {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (GTK_IS_DIALOG(w) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL ||
            !gtk_widget_get_visible(GTK_WIDGET(w))) {
            continue;
        }
        // Keeps the first window that qualifies, and replaces it only with one that is active.
        if (found == nullptr || gtk_window_is_active(w)) {
            found = w;
        }
    }
    g_list_free(all);
    return found;
}

} // namespace

void handle_menu_event(AppHandlePtr const& app, std::string_view item_id) {
    // Every other id belongs to items that act by themselves, or to none.
    if (item_id != kContactSupportId) {
        return;
    }
    static_cast<void>(app);
    support::on_menu_item(item_id, [](std::string text) {
        post_to_main([text = std::move(text)] { tell_user(main_window(), std::string{config::PRODUCT_NAME}, text); });
    });
}

} // namespace morvane::shell
