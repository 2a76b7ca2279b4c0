// What a job answers: the result object of a clip skipped or stopped by a cancel, and the answer text that
// gathers the clips' results.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "toolchain/export_control.h"

namespace morvane::commands::download {

// Emits "export-clip-cancelled" and returns {index, ok false, reason "cancelled"}.
[[nodiscard]] nlohmann::json cancelled_clip_result(AppHandle& app, ClipRef const& clip);

// {"export_dir":…,"ok":true,"results":[…]}, invalid UTF-8 replaced.
[[nodiscard]] std::string job_answer(nlohmann::json results, std::string const& export_dir_text);

} // namespace morvane::commands::download
