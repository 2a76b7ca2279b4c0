/*
 * Events are recorded under one mutex, and waiters are woken through one condition variable. emit
 * appends an event and then notifies. wait_for checks its predicate against the live list while
 * holding that same lock, so it never sees a list in the middle of an append. Readers get copies,
 * so filtering runs outside the lock.
 */
#include "support/recording_app.h"

#include <algorithm>

namespace morvane::test {

void RecordingAppHandle::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard lock{mutex_};
        events_.push_back(RecordedEvent{std::string{event}, std::move(payload_json)});
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once; no wakeup
    // is lost, because the append itself happened under the lock.
    changed_.notify_all();
}

std::optional<std::filesystem::path> RecordingAppHandle::app_data_dir() const {
    std::lock_guard lock{mutex_};
    return app_data_;
}

void RecordingAppHandle::set_app_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock{mutex_};
    app_data_ = std::move(dir);
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
    std::lock_guard lock{mutex_};
    return events_;
}

std::vector<RecordedEvent> RecordingAppHandle::events_named(std::string_view name) const {
    std::vector<RecordedEvent> out;
    // events() returns a copy, so its elements can be moved out without touching the recording.
    for (auto& e : events()) {
        if (e.name == name) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

void RecordingAppHandle::clear() {
    std::lock_guard lock{mutex_};
    events_.clear();
}

bool RecordingAppHandle::wait_for(std::function<bool(std::vector<RecordedEvent> const&)> const& predicate,
                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock{mutex_};
    // The predicate runs while the non-recursive mutex is held, so it must not call events() or
    // any other locking member of this object.
    return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
}

bool RecordingAppHandle::wait_for_event(std::string_view name, std::chrono::milliseconds timeout, std::size_t count) {
    return wait_for(
        [&](std::vector<RecordedEvent> const& all) {
            return static_cast<std::size_t>(std::count_if(
                       all.begin(), all.end(), [&](RecordedEvent const& e) { return e.name == name; })) >= count;
        },
        timeout);
}

} // namespace morvane::test
