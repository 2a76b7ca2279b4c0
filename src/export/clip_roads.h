// The audio-only and stream-copy roads of the per-clip export (internal to the export layer). Each ends through
// the frame's exits: the clip's file delivered into the export folder, or a failure reason.
#pragma once
#include "export/clip_road.h"
#include "export/job_results.h"

namespace morvane::commands::download::road {

// "mp3" / "wav": yt-dlp fetches the clip's section of the best audio, ffmpeg encodes it to the audio choice.
[[nodiscard]] ClipResult audio_road(Clip const& c);

// "original": a section download in an MP4 format, shortened by stream copy when it came out longer than asked.
[[nodiscard]] ClipResult copy_road(Clip const& c);

} // namespace morvane::commands::download::road
