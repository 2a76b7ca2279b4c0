// The quality mode of an online source: the best video stream and the best audio stream are downloaded once
// (through the yt-dlp runner, with its retries, cancellation and progress), merged into one MP4 (streams copied
// when they can stay, else re-encoded to H.264/AAC), and every clip is cut from the merged file by stream copy,
// one after another, from the frame shown at its In for the frames of its plan (cut_plan.h), like the other roads.
// On request the merged video is kept in the export folder.
//
// Progress: "quality_download_video" 10..35, "quality_download_audio" 35..55, "quality_merge" 55..95, each
// rising only. Names in the export folder are chosen at the moment of each move and nothing is replaced, so a
// clip named like the video keeps its file. All temporary files carry the job stamp.
//
// Returns the job's answer: {"export_dir":…,"ok":true,"results":[…]}, {"cancelled":true,"ok":true} when the
// export was cancelled before the cuts (work folder removed, every clip reported cancelled), or
// {"error":"quality_video_missing" | "quality_audio_missing" | "quality_merge_spawn_failed"}.
#pragma once
#include <string>
#include <string_view>

#include "export/export_request.h"
#include "export/export_setup.h"
#include "export/job_place.h"
#include "export/job_results.h"
#include "platform/app_handle.h"

namespace morvane::commands::download {

[[nodiscard]] JobAnswer export_quality(AppHandlePtr app, ExportRequest const& request, JobPlace const& place,
                                       ExportSetup const& setup);

// Whether the merge must re-encode: when asked to, or when the video is not H.264, HEVC or AV1, or the audio is
// not AAC.
[[nodiscard]] bool quality_merge_reencodes(bool force_h264, std::string_view video_codec,
                                           std::string_view audio_codec) noexcept;

} // namespace morvane::commands::download
