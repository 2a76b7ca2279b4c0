// The audio-only and stream-copy roads of the per-clip export (internal to the export layer). Each ends through
// the frame's exits: the clip's file delivered into the export folder, or a failure reason.
#pragma once
#include "export/clip_road.h"
#include "export/job_results.h"

namespace morvane::commands::download::road {

// "mp3" / "wav": ffmpeg reads the clip's range of the best audio's stream (section_cut.h) and encodes it to the
// audio choice; the file must hold the clip's length.
[[nodiscard]] ClipResult audio_road(Clip const& c);

// "original": ffmpeg copies the streams from the frame shown at In past Out into MP4 (section_cut.h), and the edit
// lists state the plan's length (edit_lists.h); a file that lacks a kind of stream the source has, or does not show
// the planned frames in order (source_clock.h), fails.
[[nodiscard]] ClipResult copy_road(Clip const& c);

} // namespace morvane::commands::download::road
