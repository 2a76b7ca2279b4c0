// What earlier runs left in the private temporary folder: the temporaries of exports that never finished and the
// unfinished work of the preview folder (locks, partial copies, the downloader's pieces, the byte-range cache).
// Finished preview files stay. Only the running instance calls this, once, before its agent starts, so nothing
// it removes can belong to a live run.
#pragma once

#include <filesystem>

namespace morvane::shell {

void clear_earlier_runs(std::filesystem::path const& temp_root);

// The start of the running instance: finds the private temporary folder (logging when the usual name is taken or
// no folder can be made at all), clears what earlier runs left in it, and removes the fresh folders that earlier
// runs used in its place.
void clear_at_start() noexcept;

} // namespace morvane::shell
