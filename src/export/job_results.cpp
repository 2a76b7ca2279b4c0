/*
 * Serialises each clip result and the job answer into the JSON the route returns, and builds the
 * common clip results: done, failed and cancelled.
 */
#include "export/job_results.h"

#include "export/export_events.h"

namespace morvane::commands::download {

using nlohmann::json;

json ClipResult::to_json() const {
    json out{{"index", index}, {"ok", ok}};
    // Each optional field is written only when present, so a missing name, path, reason or details
    // leaves its key out.
    for (auto const& [key, value] : {std::pair{"name", &name}, std::pair{"path", &path}, std::pair{"reason", &reason},
                                     std::pair{"details", &details}}) {
        if (*value) {
            out[key] = **value;
        }
    }
    return out;
}

ClipResult clip_done(std::uint64_t index, std::string name, std::string path) {
    return {.index = index, .name = std::move(name), .ok = true, .path = std::move(path)};
}

ClipResult clip_failed(std::uint64_t index, std::string name, std::optional<std::string> reason,
                       std::optional<std::string> details) {
    return {.index = index, .name = std::move(name), .reason = std::move(reason), .details = std::move(details)};
}

// The cancelled event is sent before the result is built, so each cancelled clip result comes with
// its event; the name stays empty.
ClipResult cancelled_clip_result(AppHandle& app, ClipRef const& clip) {
    emit_clip_cancelled(app, clip);
    return {.index = clip.clip_index, .reason = "cancelled"};
}

json JobAnswer::to_json() const {
    // An error wins over cancelled, and cancelled over results; neither an error nor a cancelled
    // answer carries results or export_dir.
    if (error) {
        json out{{"error", *error}};
        if (details) {
            out["details"] = *details;
        }
        return out;
    }
    if (cancelled) {
        return json{{"ok", true}, {"cancelled", true}};
    }
    json list = json::array();
    for (auto const& result : results) {
        list.push_back(result.to_json());
    }
    return json{{"ok", true}, {"results", std::move(list)}, {"export_dir", export_dir}};
}

} // namespace morvane::commands::download
