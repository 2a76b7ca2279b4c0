// What earlier runs left in the private temporary folder: the temporaries of exports that never finished and the
// unfinished work of the preview folder (locks, partial copies, the downloader's pieces, the byte-range cache).
// Finished preview files stay. Only the running instance calls this, once, before its agent starts, so nothing
// it removes can belong to a live run.
#pragma once

#include <filesystem>

namespace morvane::shell {

void clear_earlier_runs(std::filesystem::path const& temp_root);

} // namespace morvane::shell
