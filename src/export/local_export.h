// Clips of a file on the user's disk, one after another on the job's thread, with ffmpeg alone: a video clip is
// re-encoded from the frame that holds its In point and holds exactly the frames up to its Out point; an audio
// clip ("mp3", "wav") is cut by time and encoded to the chosen format.
//
// The file is opened once and read only as media (toolchain/opened_file.h): a file that is no media file, such as
// a playlist in a video's name, fails every clip with "cut_failed" and reads nothing else. A path that the
// interface opened in this run must still name the file it opened then (preview/local_access.h): one replaced since
// fails every clip the same way, and so does a run where ffprobe cannot start, with the system's reason.
//
// Each ffmpeg run is recorded under its clip, so a cancel stops the clip in progress (its working file is removed
// and it is reported cancelled) and every later clip is reported cancelled without starting. Finished files are
// moved into the export folder under a free name chosen at the moment of the move; nothing is replaced.
//
// Returns the job's answer {"export_dir":…,"ok":true,"results":[…]}; emits the clip events and "export-all-done".
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "export/clip_inputs.h"
#include "export/export_setup.h"
#include "export/job_place.h"
#include "export/job_results.h"
#include "platform/app_handle.h"

namespace morvane::commands::download {

[[nodiscard]] JobAnswer export_local_file(AppHandlePtr app, std::filesystem::path const& local_path,
                                          nlohmann::json const& clips, std::string const& codec,
                                          std::optional<AudioChoice> const& audio,
                                          std::optional<std::string> const& export_id, JobPlace const& place,
                                          ExportSetup const& setup);

} // namespace morvane::commands::download
