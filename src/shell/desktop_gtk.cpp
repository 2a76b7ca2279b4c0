/*
 * Implements Desktop over GIO and GTK. open_uri defers to the opener, and open_folder launches the
 * default inode/directory handler from the calling thread. clipboard_text and open_dialog post
 * their GTK work to the main thread with post_to_main, then block on a std::promise that the GTK
 * callback fulfils. Only the clipboard wait is bounded, by clipboard_wait_. The small deleters
 * give GObject references, GErrors and g_free'd strings scoped ownership.
 */
#include "shell/desktop_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>

#include "shell/main_thread.h"
#include "shell/opener.h"

namespace morvane::shell {

namespace {

struct GObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p != nullptr) {
            g_object_unref(p);
        }
    }
};
// Owns one GObject reference and drops it with g_object_unref when it goes out of scope.
template <class T> using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFreeText {
    void operator()(gchar* p) const noexcept { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeText>;

// The window the dialog belongs to: the active one, else the first visible toplevel.
GtkWindow* dialog_parent() {
    // The list is new but its windows are not referenced, so only the list itself is freed below.
    GList* const list = gtk_window_list_toplevels();
    GtkWindow* chosen = nullptr;
    for (GList* l = list; l != nullptr; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        // An active window wins at once. Otherwise the first visible plain toplevel (popups
        // excluded) is kept as a fallback while the loop goes on looking for an active one.
        if (gtk_window_is_active(w)) {
            chosen = w;
            break;
        }
        if (chosen == nullptr && gtk_widget_get_visible(GTK_WIDGET(w)) &&
            gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL) {
            chosen = w;
        }
    }
    g_list_free(list);
    return chosen;
}

void add_filters(GtkFileChooser* chooser, std::vector<DialogFilter> const& filters) {
    for (auto const& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (auto const& ext : f.extensions) {
            if (ext == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Patterns are case-sensitive: accept "clip.MP4" as well as "clip.mp4".
            std::string pattern = "*.";
            // Each letter becomes a bracket pair, so "mp4" gives "*.[mM][pP]4". Digits and other
            // characters go in unchanged.
            for (char const c : ext) {
                auto const lower = g_ascii_tolower(c);
                auto const upper = g_ascii_toupper(c);
                if (lower != upper) {
                    pattern += '[';
                    pattern += lower;
                    pattern += upper;
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
}

using DialogPromise = std::promise<Result<std::vector<std::string>>>;

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back ownership of the promise released in show_dialog, so the promise is freed when
    // this handler returns.
    std::unique_ptr<DialogPromise> promise{static_cast<DialogPromise*>(data)};
    std::vector<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* const files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* l = files; l != nullptr; l = l->next) {
            GText const path{g_file_get_path(G_FILE(l->data))};
            // Files with no local path yield null and are left out.
            if (path) {
                chosen.emplace_back(path.get());
            }
        }
        g_slist_free_full(files, g_object_unref);
    }
    // A cancelled or closed dialog delivers an empty list, which callers read as cancellation.
    promise->set_value(std::move(chosen));
    // Drops the reference from gtk_file_chooser_native_new, which kept the dialog alive while it
    // was shown.
    g_object_unref(dialog);
}

void show_dialog(OpenDialogRequest const& request, std::unique_ptr<DialogPromise> promise) {
    GtkFileChooserAction const action =
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string const title = request.title.value_or(request.directory ? "Choose a folder" : "Open");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), dialog_parent(), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (request.default_path) {
        GRef<GFile> const file{g_file_new_for_path(request.default_path->c_str())};
        // A directory becomes the starting folder. Anything else, including a path that does not
        // exist, is preselected as the file.
        if (g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
            gtk_file_chooser_set_current_folder_file(chooser, file.get(), nullptr);
        } else {
            gtk_file_chooser_set_file(chooser, file.get(), nullptr);
        }
    }
    // Folder choosers get no filters.
    if (!request.directory) {
        add_filters(chooser, request.filters);
    }
    // Ownership of the promise passes to the response handler, and the caller stays blocked on its
    // future until then.
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), promise.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

Result<> DesktopGtk::open_uri(std::string const& uri) {
    if (auto error = opener::open(uri)) {
        return fail(std::move(*error));
    }
    return {};
}

Result<> DesktopGtk::open_folder(std::string const& path) {
    // The folder handler is looked up by type, so a folder that does not exist still opens the file manager
    // (which reports it) instead of failing here.
    GRef<GAppInfo> const handler{g_app_info_get_default_for_type("inode/directory", FALSE)};
    if (!handler) {
        return fail("no application is registered for opening folders");
    }
    GRef<GFile> const file{g_file_new_for_commandline_arg(path.c_str())};
    GText const uri{g_file_get_uri(file.get())};
    // A one-element list on the stack avoids an allocation; it only has to live through the launch
    // call.
    GList uris{uri.get(), nullptr, nullptr};
    GError* raw = nullptr;
    if (!g_app_info_launch_uris(handler.get(), &uris, nullptr, &raw)) {
        GErrorPtr const error{raw};
        // The launch may fail without setting an error, hence the fallback text.
        return fail(error && error->message != nullptr ? error->message : "cannot start the file manager");
    }
    return {};
}

std::string DesktopGtk::clipboard_text() {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answer = promise->get_future();
    // GTK calls run only on the main thread, so the request is posted there while this thread
    // waits on the future.
    post_to_main([promise] {
        // A heap copy of the shared promise travels through GTK's plain function-pointer callback.
        // It keeps the promise alive even after this caller has stopped waiting.
        auto* holder = new std::shared_ptr<std::promise<std::string>>{promise};
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, gchar const* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<std::string>>> const p{
                    static_cast<std::shared_ptr<std::promise<std::string>>*>(data)};
                (*p)->set_value(text != nullptr ? text : "");
            },
            holder);
    });
    // Waits at most clipboard_wait_ (5 s by default). On timeout the caller gets "", and the late
    // answer goes into a promise nobody reads.
    if (answer.wait_for(clipboard_wait_) != std::future_status::ready) {
        return {};
    }
    return answer.get();
}

Result<std::vector<std::string>> DesktopGtk::open_dialog(OpenDialogRequest const& request) {
    auto promise = std::make_unique<DialogPromise>();
    auto answer = promise->get_future();
    // std::function needs a copyable callable and unique_ptr is move-only, so the promise is
    // wrapped in a shared_ptr for the lambda.
    auto shared = std::make_shared<std::unique_ptr<DialogPromise>>(std::move(promise));
    post_to_main([request, shared] { show_dialog(request, std::move(*shared)); });
    // Blocks until the user answers the dialog; there is no timeout here.
    return answer.get();
}

std::string web_engine_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

} // namespace morvane::shell
