/*
 * Delivers events from any thread to the page in batches. emit appends to a mutex-guarded queue
 * and posts a flush to the main thread only when that queue was empty. The flush swaps out the
 * whole queue and runs one script in the attached view. Shared is held through shared_ptr so
 * posted flushes outlive the broadcast, while the view's destroy handler holds only a weak_ptr.
 */
#include "shell/event_broadcast.h"

#include <webkit2/webkit2.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "shell/main_thread.h"

namespace morvane::shell {

struct EventBroadcast::Shared {
    std::mutex mutex;
    std::vector<PendingEvent> queue;
    // Main thread only: cleared by the view's "destroy".
    WebKitWebView* view = nullptr;

    static void flush(std::shared_ptr<Shared> const& self) {
        std::vector<PendingEvent> batch;
        {
            std::lock_guard lock{self->mutex};
            batch.swap(self->queue);
        }
        // The queue is emptied even with no view, so events emitted before a view is attached or
        // after it is destroyed are dropped.
        if (batch.empty() || self->view == nullptr) {
            return;
        }
        auto const script = event_batch_script(batch);
        webkit_web_view_evaluate_javascript(self->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
};

std::string event_batch_script(std::span<PendingEvent const> batch) {
    std::string items;
    for (auto const& event : batch) {
        items += items.empty() ? "{\"event\":" : ",{\"event\":";
        // The replace handler turns invalid UTF-8 in the name into replacement characters instead
        // of throwing.
        items += nlohmann::json(event.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        items += ",\"payload\":";
        items += nlohmann::json::accept(event.payload_json) ? event.payload_json : std::string{"null"};
        items += '}';
    }
    std::string const global{bridge::kGlobalName};
    // One event "a" with payload 1 gives window.G&&window.G.D([{"event":"a","payload":1}]); where
    // G and D stand for the bridge names. The leading guard keeps a page without the global from
    // throwing.
    return "window." + global + "&&window." + global + "." + std::string{bridge::kDispatchName} + "([" + items + "]);";
}

EventBroadcast::EventBroadcast(std::optional<std::filesystem::path> app_data)
    : shared_{std::make_shared<Shared>()}, app_data_{std::move(app_data)} {}

EventBroadcast::~EventBroadcast() = default;

void EventBroadcast::emit(std::string_view event, std::string payload_json) {
    try {
        bool schedule = false;
        {
            std::lock_guard lock{shared_->mutex};
            // Only the first event into an empty queue schedules a flush; later ones ride along
            // with it.
            schedule = shared_->queue.empty();
            shared_->queue.push_back(PendingEvent{std::string{event}, std::move(payload_json)});
        }
        if (schedule) {
            post_to_main([shared = shared_] { Shared::flush(shared); });
        }
    } catch (...) {
        // Out of memory: the event is lost, the caller goes on.
    }
}

std::optional<std::filesystem::path> EventBroadcast::app_data_dir() const {
    return app_data_;
}

void EventBroadcast::attach_view(WebKitWebView* view) {
    shared_->view = view;
    auto* weak = new std::weak_ptr<Shared>{shared_};
    g_signal_connect_data(
        view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            if (auto shared = static_cast<std::weak_ptr<Shared>*>(data)->lock();
                shared && shared->view == WEBKIT_WEB_VIEW(widget)) {
                shared->view = nullptr;
            }
        }),
        weak, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Shared>*>(data); },
        static_cast<GConnectFlags>(0));
}

} // namespace morvane::shell
