// The shell's application handle: events from any thread reach the page's listeners in emission order.
//
// emit() appends to a queue and, when the queue was empty, schedules one flush on the main thread; the flush takes
// the whole queue and hands it to the page in one script: window.__MORVANE__ calls every listener registered with
// listen(event, callback) as callback(payload). Events emitted while no page view is attached are
// dropped, like events nobody listens to.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.h"

typedef struct _WebKitWebView WebKitWebView;

namespace morvane::shell {

struct PendingEvent {
    std::string name;
    std::string payload_json;
};

// The script that delivers a batch to the page. A payload that is not one complete JSON value is delivered as
// null rather than breaking the whole batch.
[[nodiscard]] std::string event_batch_script(std::span<PendingEvent const> batch);

class EventBroadcast final : public AppHandle {
  public:
    explicit EventBroadcast(std::optional<std::filesystem::path> app_data);
    ~EventBroadcast() override;

    void emit(std::string_view event, std::string payload_json) override;
    [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const override;

    // Main thread only. The view receives the batches from now on; the broadcast forgets it when it is destroyed.
    void attach_view(WebKitWebView* view);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::optional<std::filesystem::path> app_data_;
};

} // namespace morvane::shell
