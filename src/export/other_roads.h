// The export job's roads besides the speed road: the quality mode, the local file and the whole-video save after
// the speed road. The job chooses between them; each receives what it needs and reports through the same events.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "export/clip_inputs.h"
#include "export/export_request.h"
#include "export/export_setup.h"
#include "export/full_video.h"
#include "export/job_place.h"
#include "export/job_results.h"
#include "platform/app_handle.h"

namespace morvane::commands::download {

// Quality mode: the job's answer.
[[nodiscard]] JobAnswer run_quality_export(AppHandlePtr app, ExportRequest const& request, JobPlace const& place,
                                           ExportSetup const& setup);

// A local source file: the job's answer.
[[nodiscard]] JobAnswer run_local_export(AppHandlePtr app, std::filesystem::path const& local_path,
                                         nlohmann::json const& clips, std::string const& codec,
                                         std::optional<AudioChoice> const& audio,
                                         std::optional<std::string> const& export_id, JobPlace const& place,
                                         ExportSetup const& setup);

// Whole-video save after the speed road: whether a whole video now lies in the export folder, and why not.
[[nodiscard]] FullVideoResult save_full_video(AppHandlePtr app, std::string const& url, JobPlace const& place,
                                              std::optional<std::string> const& export_id, ExportSetup const& setup);

} // namespace morvane::commands::download
