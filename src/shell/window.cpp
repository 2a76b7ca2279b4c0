#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>

#include "platform/folders.h"
#include "shell/app_origin.h"
#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/close_question.h"
#include "shell/icons.h"
#include "shell/page_recovery.h"
#include "shell/script_dialogs.h"

namespace morvane::shell {

namespace {

WebKitWebContext* make_web_context(std::optional<std::filesystem::path> const& data_folder) {
    WebKitWebContext* context = nullptr;
    if (data_folder) {
        auto const data = (*data_folder / "data").string();
        auto const cache = (*data_folder / "cache").string();
        // The web view keeps the page's storage and cache there with the usual modes: the folders above them are
        // the owner's alone, and so is what an earlier run left in them.
        try {
            folders::make_private_path(data);
            folders::make_private(cache);
            folders::narrow_contents(*data_folder);
        } catch (std::exception const&) {
            // The web view makes what it can itself.
        }
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    } else {
        context = webkit_web_context_new();
    }
    register_app_scheme(context);
    return context;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto const& opener = *static_cast<std::shared_ptr<ExternalOpener>*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string const uri = raw != nullptr ? raw : "";
    switch (decide_navigation(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case Navigation::allow:
        webkit_policy_decision_use(decision);
        return TRUE;
    case Navigation::open_externally:
        if (opener && *opener) {
            try {
                (*opener)(uri);
            } catch (...) {
                // The opener reports its own failures.
            }
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case Navigation::refuse:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Keys reach the page before the menu's shortcuts, as in a browser: the page's own shortcuts and its paste
// handling see Ctrl+V and the like. A key the page leaves alone comes back from WebKit as a second press, which then
// goes to the menu's accelerators. Returning TRUE after that keeps GTK from handing the key to the page again.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    GtkWidget* focus = gtk_window_get_focus(window);
    if (focus == nullptr || !WEBKIT_IS_WEB_VIEW(focus)) {
        return FALSE;
    }
    if (gtk_window_propagate_key_event(window, event)) {
        return TRUE;
    }
    if (!gtk_window_activate_key(window, event)) {
        static_cast<void>(gtk_bindings_activate_event(G_OBJECT(window), event));
    }
    return TRUE;
}

} // namespace

MainWindow open_main_window(WindowOptions options) {
    WebKitWebContext* context = make_web_context(options.data_folder);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bridge::install(content, options.dispatcher);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect_data(
        view, "decide-policy", G_CALLBACK(on_decide_policy), new std::shared_ptr<ExternalOpener>{options.opener},
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<ExternalOpener>*>(p); },
        static_cast<GConnectFlags>(0));
    use_own_script_dialogs(WEBKIT_WEB_VIEW(view), options.config.title);
    reload_when_page_process_ends(WEBKIT_WEB_VIEW(view), options.config.title, options.exports_running);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options.config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.config.width, options.config.height);
    gtk_window_set_role(GTK_WINDOW(window), options.config.label.c_str());
    icons::apply_to(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         if (gtk_main_level() > 0) {
                             gtk_main_quit();
                         }
                     }),
                     nullptr);

    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    ask_before_closing(GTK_WINDOW(window), options.config.title, std::move(options.exports_running));

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    std::string const start{kAppStartUrl};
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_window_present(GTK_WINDOW(window));
    return MainWindow{GTK_WINDOW(window), GTK_BOX(box), WEBKIT_WEB_VIEW(view)};
}

} // namespace morvane::shell
