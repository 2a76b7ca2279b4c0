// The end of a stream-copied MP4 clip, set by its edit lists. A stream copy must carry the frames that the last
// frames shown depend on (with B-frames, a later picture decoded first), so it ends after its Out; the edit list of
// every track then states the length shown, and players and decoders drop what lies beyond it.
//
// Only the lengths change, in place (the file keeps its size): each track's last edit, its track header and the
// movie header. Nothing is written unless the file is an MP4 whose every track has an edit list to shorten.
#pragma once
#include <filesystem>

namespace morvane::commands::download {

// Shows `seconds` of every track of the file, counted from where each track's presentation starts. False when the
// file is no MP4 with a movie box, a track lacks an edit list, or the file cannot be read or written.
[[nodiscard]] bool shorten_presentation(std::filesystem::path const& file, double seconds);

} // namespace morvane::commands::download
