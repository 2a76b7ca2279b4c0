// An AppHandle for tests: records every emitted (event, payload) pair, thread-safely, and lets a test wait
// until the recording satisfies a condition.
//
//   auto app = std::make_shared<morvane::test::RecordingAppHandle>();
//   app->set_app_data_dir(dir.path());
//   ... code under test calls app->emit("export-progress", R"({"percent":50})") from any thread ...
//   ASSERT_TRUE(app->wait_for_event("export-done", std::chrono::seconds{30}));
//   for (auto const& e : app->events_named("export-progress")) { e.json()["percent"] ... }
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"

namespace morvane::test {

struct RecordedEvent {
    std::string name;
    std::string payload; // the JSON text exactly as emitted
    // The payload parsed; throws nlohmann::json::parse_error when it is not JSON.
    [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

class RecordingAppHandle final : public AppHandle {
  public:
    RecordingAppHandle() = default;
    explicit RecordingAppHandle(std::optional<std::filesystem::path> app_data) : app_data_{std::move(app_data)} {}

    void emit(std::string_view event, std::string payload_json) override;
    [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const override;
    void set_app_data_dir(std::optional<std::filesystem::path> dir);

    // A copy of everything recorded so far, in emission order.
    [[nodiscard]] std::vector<RecordedEvent> events() const;
    [[nodiscard]] std::vector<RecordedEvent> events_named(std::string_view name) const;
    void clear();

    // Waits until predicate(all events so far) is true, re-checking after every emit. Returns false on timeout.
    [[nodiscard]] bool wait_for(std::function<bool(std::vector<RecordedEvent> const&)> const& predicate,
                                std::chrono::milliseconds timeout);
    // Waits until at least `count` events with this name were recorded.
    [[nodiscard]] bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout, std::size_t count = 1);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::optional<std::filesystem::path> app_data_;
};

} // namespace morvane::test
