/*
 * Keeps a view's page alive with two signal handlers. Each handler owns heap state that is deleted
 * when its signal is disconnected. Recovery counts reloads in a sliding time window and reloads
 * the start page with the reason. FreezeWatch starts a one-shot timer when WebKit reports the
 * process unresponsive. If the process still does not answer when the timer fires, the watch ends
 * the process, and the termination handler then reloads the page.
 */
#include "shell/page_recovery.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>

#include "shell/app_origin.h"
#include "shell/script_dialogs.h"
#include "toolchain/log.h"

namespace morvane::shell {

namespace {

using Clock = std::chrono::steady_clock;

struct Recovery {
    std::string title;
    std::function<bool()> exports_running;
    std::deque<Clock::time_point> recent; // the reloads within the recovery window
};

// Reloads are counted in a sliding window. For example, with 3 and 60 s: ends at 0, 10 and 20 s
// reload the page. An end at 30 s finds three entries, so the page is not reloaded and the user is
// told. An end at 65 s first drops the 0 s entry, leaves two, and reloads.
void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& recovery = *static_cast<Recovery*>(data);
    auto const why = termination_word(static_cast<int>(reason));
    auto const now = Clock::now();
    while (!recovery.recent.empty() && now - recovery.recent.front() > kRecoveryWindow) {
        recovery.recent.pop_front();
    }
    // A refused end is not recorded, so later ends keep being refused until old entries age out.
    if (static_cast<int>(recovery.recent.size()) >= kMaxRecoveries) {
        append_file_log("[WINDOW] the page's process ended (" + std::string{why} + ") again; not reloading");
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        tell_user(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, recovery.title,
                  "Morvane's window stopped working (" + std::string{why} + ") " + std::to_string(kMaxRecoveries + 1) +
                      " times in a row.\n\nExports already started go on. Quit and start Morvane again to get "
                      "the window back.");
        return;
    }
    recovery.recent.push_back(now);
    append_file_log("[WINDOW] the page's process ended (" + std::string{why} + "); reloading the page");
    bool exporting = false;
    try {
        // An empty function, or one that throws, counts as not exporting.
        exporting = recovery.exports_running && recovery.exports_running();
    } catch (...) {
        // Unknown: the page says nothing about exports.
    }
    // For example, a crash during an export loads the start URL followed by
    // "?recovered=crashed&exporting=1".
    webkit_web_view_load_uri(view, recovered_start_url(why, exporting).c_str());
}

// Owns the pending check of a page that stopped answering; goes with the view's signal connection.
class FreezeWatch {
  public:
    explicit FreezeWatch(WebKitWebView* view) : view_{view} {}
    FreezeWatch(FreezeWatch const&) = delete;
    FreezeWatch& operator=(FreezeWatch const&) = delete;
    ~FreezeWatch() { cancel(); }

    // Starts only one timer per unresponsive spell; a report that the page is responsive again
    // cancels it.
    void responsiveness_changed() {
        if (webkit_web_view_get_is_web_process_responsive(view_)) {
            cancel();
        } else if (timer_ == 0) {
            timer_ = g_timeout_add_seconds(static_cast<guint>(kUnresponsiveLimit.count()), on_limit, this);
        }
    }

  private:
    static gboolean on_limit(gpointer data) {
        auto& self = *static_cast<FreezeWatch*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so timer_ is cleared first. Otherwise a
        // later cancel would remove an id that is no longer valid.
        self.timer_ = 0;
        if (!webkit_web_view_get_is_web_process_responsive(self.view_)) {
            append_file_log("[WINDOW] the page has not answered for " + std::to_string(kUnresponsiveLimit.count()) +
                            " s; ending its process");
            // Ending it reloads the page through the termination handler.
            webkit_web_view_terminate_web_process(self.view_);
        }
        return G_SOURCE_REMOVE;
    }

    void cancel() {
        if (timer_ != 0) {
            g_source_remove(timer_);
            timer_ = 0;
        }
    }

    WebKitWebView* view_;
    guint timer_ = 0;
};

} // namespace

std::string_view termination_word(int webkit_reason) noexcept {
    switch (webkit_reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "memory";
    default:
        // Any other reason, including an end requested through the API, reads as "ended".
        return "ended";
    }
}

std::string recovered_start_url(std::string_view why, bool exporting) {
    return std::string{kAppStartUrl} + "?recovered=" + std::string{why} + (exporting ? "&exporting=1" : "");
}

// Neither connection is disconnected here, so both states last until the view's handlers are
// dropped.
void reload_when_page_process_ends(WebKitWebView* view, std::string title, std::function<bool()> exports_running) {
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_terminated),
        new Recovery{std::move(title), std::move(exports_running), {}},
        [](gpointer p, GClosure*) { delete static_cast<Recovery*>(p); }, static_cast<GConnectFlags>(0));
    g_signal_connect_data(
        view, "notify::is-web-process-responsive", G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer data) {
            static_cast<FreezeWatch*>(data)->responsiveness_changed();
        }),
        new FreezeWatch{view}, [](gpointer p, GClosure*) { delete static_cast<FreezeWatch*>(p); },
        static_cast<GConnectFlags>(0));
}

} // namespace morvane::shell
