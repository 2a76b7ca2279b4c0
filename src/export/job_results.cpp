#include "export/job_results.h"

#include "export/export_events.h"

namespace morvane::commands::download {

using nlohmann::json;

json cancelled_clip_result(AppHandle& app, ClipRef const& clip) {
    emit_clip_cancelled(app, clip);
    return json{{"index", clip.clip_index}, {"ok", false}, {"reason", "cancelled"}};
}

std::string job_answer(json results, std::string const& export_dir_text) {
    return json{{"ok", true}, {"results", std::move(results)}, {"export_dir", export_dir_text}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

} // namespace morvane::commands::download
