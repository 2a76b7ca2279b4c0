// The whole-video save after the speed road. yt-dlp downloads the whole video into a folder of the job's own in the
// temporary folder as "<title, at most 80 bytes> (full video).<ext>"; a file with a video stream that this machine
// cannot play (neither H.264 nor HEVC, nor AV1 where it is decoded in hardware) or that lies in another container
// (an .avi, .flv, .3gp, .ogv) is converted to H.264 there with its audio copied. Then
// the one finished file, the conversion or else the download, moves into the export folder under a free name: the
// downloaded name, or "<its stem> (H.264).mp4", cleaned (platform/file_name.h). So the save never reads, replaces
// or removes a file of the export folder, and nothing unfinished ever lies there: the job's folder goes however the
// save ends, and what a killed run left there goes with the start-up clearing of the temporary folder.
//
// The downloaded file is the finished whole-video file that this download wrote: the last "(full video)" of the
// file name followed by one extension, which leaves out partial and per-format intermediate files; the newest
// when there are several. Every tool opens it as media only (toolchain/opened_file.h).
//
// Progress: "quality_full_video" (0, then the download percent) and "quality_full_convert" (0 to 100). The
// download and the conversion are recorded for the whole export, so a cancel stops them: a stopped download saves
// nothing, a stopped conversion keeps the unconverted file.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_setup.h"
#include "export/job_place.h"
#include "platform/app_handle.h"

namespace morvane::commands::download {

// Whether a whole video now lies in the export folder; when not, why:
//   "cancelled"              the export was cancelled before or during the download
//   "yt_dlp_failed"          the download failed (details: the system's reason, when known)
//   "yt_dlp_output_missing"  the download ended well but wrote no whole-video file
//   "not_a_video"            what it wrote is no video (no video stream; or another container whose conversion
//                            failed, details saying so)
//   "save_failed"            the export folder refused the file (details: "cannot write to <folder>: <error>")
struct FullVideoResult {
    bool saved = false;
    std::optional<std::string> reason;
    std::optional<std::string> details;
};

[[nodiscard]] FullVideoResult save_whole_video(AppHandlePtr app, std::string const& url, JobPlace const& place,
                                               std::optional<std::string> const& export_id, ExportSetup const& setup);

// Whether a file name is a finished whole-video file: "... (full video).<ext>", ext letters and digits only.
[[nodiscard]] bool is_full_video_name(std::string_view file_name) noexcept;

// Whether the name ends in the extension of a video container the save keeps (mp4, m4v, mov, webm, mkv, ts; any
// case). A page decides the downloaded file's extension, so anything else is only ever saved converted.
[[nodiscard]] bool has_video_container_ext(std::string_view file_name) noexcept;

// H.264 output arguments for the height with the audio copied: the value after "-c:a" becomes "copy" and a
// following "-b:a" and its value are dropped.
[[nodiscard]] std::vector<std::string> audio_copy_args(std::vector<std::string> args);

} // namespace morvane::commands::download
