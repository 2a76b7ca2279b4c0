// Tool runs recorded under a clip: the process starts as the leader of its own group, is recorded in the export
// registry from just after its start until just after it was waited for, and so ends with its group when the clip
// or its export is cancelled (at once when it already was).
#pragma once
#include <string>

#include "toolchain/export_control.h"
#include "toolchain/process.h"

namespace morvane::commands::download {

// Standard output and standard error captured whole. Throws std::system_error when the tool cannot be started.
[[nodiscard]] proc::Output run_tracked(proc::Command cmd, ClipRef const& clip);

// Standard output discarded; each standard-error line handed to on_line. Throws std::system_error when the tool
// cannot be started. A failed wait is reported as an ExitStatus whose code and signal are both -1.
[[nodiscard]] proc::ExitStatus run_tracked_lines(proc::Command cmd, ClipRef const& clip, proc::LineFn const& on_line);

// "-rw_timeout" and the time-out in microseconds, for a network input; nothing for a local path.
[[nodiscard]] std::vector<std::string> network_input_args(std::string_view input, long long timeout_ms);

} // namespace morvane::commands::download
