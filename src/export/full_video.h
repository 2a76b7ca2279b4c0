// The whole-video save after the speed road: yt-dlp downloads the whole video into the export folder as
// "<title, at most 80 bytes> (full video).<ext>", and a video this machine cannot play (neither H.264 nor HEVC,
// nor AV1 where it is decoded in hardware) is converted to H.264 with its audio copied; the conversion then
// replaces the download.
//
// The downloaded file is found by its name alone: the last "(full video)" of the file name followed by one
// extension, which leaves out partial and per-format intermediate files. A file that appeared during this
// download wins over one that was already there ("--no-mtime" keeps the server's date off the file); among
// several, the newest. The converted file takes a free name chosen at the moment of its move.
//
// Progress: "quality_full_video" (0, then the download percent) and "quality_full_convert" (0 to 100). The
// download and the conversion are recorded for the whole export, so a cancel stops them: a stopped download saves
// nothing, a stopped conversion keeps the unconverted file. A download that is not a video (another extension than
// a video container's, or no video stream) is removed and saves nothing. Returns whether a whole video now lies in
// the folder.
#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_setup.h"
#include "export/job_place.h"
#include "platform/app_handle.h"

namespace morvane::commands::download {

[[nodiscard]] bool save_whole_video(AppHandlePtr app, std::string const& url, JobPlace const& place,
                                    std::optional<std::string> const& export_id, ExportSetup const& setup);

// Whether a file name is a finished whole-video file: "... (full video).<ext>", ext letters and digits only.
[[nodiscard]] bool is_full_video_name(std::string_view file_name) noexcept;

// Whether the name ends in the extension of a video container the save keeps (mp4, m4v, mov, webm, mkv, ts; any
// case). A page decides the downloaded file's extension, so anything else is never left in the export folder.
[[nodiscard]] bool has_video_container_ext(std::string_view file_name) noexcept;

// The whole-video file among the folder's entries now (video containers only): names listed in `before` lose to
// new ones; the newest modification time wins within each group (ties: the one listed later). Nothing when none
// qualifies.
[[nodiscard]] std::optional<std::filesystem::path> find_full_video(std::filesystem::path const& folder,
                                                                   std::set<std::string> const& before);

// The file names in a folder (empty when it cannot be listed).
[[nodiscard]] std::set<std::string> folder_names(std::filesystem::path const& folder);

// H.264 output arguments for the height with the audio copied: the value after "-c:a" becomes "copy" and a
// following "-b:a" and its value are dropped.
[[nodiscard]] std::vector<std::string> audio_copy_args(std::vector<std::string> args);

} // namespace morvane::commands::download
