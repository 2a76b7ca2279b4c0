// The application handle that requests, jobs and commands carry: the event broadcast and the shell's folders.
// The GTK shell implements it; tests use a recording one (tests/support).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

class AppHandle {
public:
    AppHandle() = default;
    AppHandle(AppHandle const&) = delete;
    AppHandle& operator=(AppHandle const&) = delete;
    virtual ~AppHandle() = default;

    // Broadcasts an application event to the interface. May be called from any thread and never blocks on
    // the interface. payload_json is one complete JSON value.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // The application-data folder (folders::app_data() in the real program), or nullopt when unknown.
    [[nodiscard]] virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

} // namespace morvane
