// What a job answers: the result of each clip and the job's answer that gathers them, typed until a caller writes
// them out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "toolchain/export_control.h"

namespace morvane::commands::download {

// One clip's result object: {index, name, ok true, path} or {index, name, ok false, reason}. name is absent for a
// clip skipped by a cancel before it was read; a failed local clip carries no reason (its event does); a failed
// quality cut carries the path it would have had; details give the system's reason for a failure (what the export
// folder refused, a tool that could not start or failed, an output refused as short).
struct ClipResult {
    std::uint64_t index = 0;
    std::optional<std::string> name;
    bool ok = false;
    std::optional<std::string> path;
    std::optional<std::string> reason;
    std::optional<std::string> details;

    [[nodiscard]] nlohmann::json to_json() const;
};

[[nodiscard]] ClipResult clip_done(std::uint64_t index, std::string name, std::string path);
[[nodiscard]] ClipResult clip_failed(std::uint64_t index, std::string name, std::optional<std::string> reason,
                                     std::optional<std::string> details = std::nullopt);

// Emits "export-clip-cancelled" and returns {index, ok false, reason "cancelled"}.
[[nodiscard]] ClipResult cancelled_clip_result(AppHandle& app, ClipRef const& clip);

// The job's answer: a refusal {"error":word} (with "details" when the reader or a failed tool gave some), a job
// cancelled before its clips were cut {"ok":true,"cancelled":true}, or the road's end
// {"export_dir":…,"ok":true,"results":[…]}.
struct JobAnswer {
    std::optional<std::string> error;
    std::optional<std::string> details;
    bool cancelled = false;
    std::vector<ClipResult> results;
    std::string export_dir;

    [[nodiscard]] nlohmann::json to_json() const;
};

} // namespace morvane::commands::download
