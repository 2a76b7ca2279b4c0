// The export job: one export request becomes files in the export folder. Reads the request and refuses what it
// cannot run, takes the job stamp, chooses and creates the export folder, and runs one road: the speed road for an
// online source (one thread per clip, at most four working, results collected in clip order, then the optional
// whole-video save), the quality road, or the local road. Reports through the export events.
//
// Returns the job's answer: the results and the export folder when the road ran to its end, or the refusal's
// `error` word. Throws (FatalError and others) when the job must be abandoned: a tool
// missing, a clip thread that cannot start or that ended abnormally; the route turns that into "export_panicked".
// Blocks until every clip and download of the job has ended.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/export_setup.h"
#include "export/job_results.h"
#include "platform/app_handle.h"

namespace morvane::commands::download {

[[nodiscard]] JobAnswer handle_download_all(AppHandlePtr app, std::string_view body);
[[nodiscard]] JobAnswer handle_download_all(AppHandlePtr app, std::string_view body, ExportSetup const& setup);

// Permits of the speed road: min(max(n, 1), 4).
[[nodiscard]] std::size_t clip_permits(std::size_t clip_count) noexcept;

// Runs work(i) for every i below n, each on a thread of its own (all started at once), at most `permits` at a time.
// A permit comes back on every way out of a clip, and no exception leaves a thread: a clip whose work throws is
// logged and its slot stays empty. Returns the slots in index order once every thread has ended; throws FatalError
// when any clip ended abnormally (after all others finished).
[[nodiscard]] std::vector<std::optional<ClipResult>>
run_clips_limited(std::size_t n, std::size_t permits, std::function<ClipResult(std::size_t)> const& work);

} // namespace morvane::commands::download
