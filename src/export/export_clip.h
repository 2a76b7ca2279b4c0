// The per-clip export of the speed mode: one clip of an online source becomes one file in the export folder,
// through one of three roads chosen by the request's codec: audio only ("mp3", "wav"), re-encode (frame-exact cut
// first, then a section download or, when the section is unusable, a whole-source download, and an encode), or
// stream copy ("original"). Every road ends in the name-and-move step, which picks the free name at the moment of
// the move and never replaces a file, so two clips of the same name keep both files.
//
// Returns the clip's result object: {index, name, ok true, path} or {index, name, ok false, reason}. Never throws
// for a failure of the clip's own work; events go out through the application handle.
#pragma once
#include "export/clip_inputs.h"
#include "export/export_setup.h"
#include "export/job_results.h"

namespace morvane::commands::download {

[[nodiscard]] ClipResult export_clip(ClipInputs const& in, ExportSetup const& setup);

} // namespace morvane::commands::download
