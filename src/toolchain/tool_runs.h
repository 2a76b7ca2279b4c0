// The tool runs of an export, the one place where a tool is recorded under its clip. Those recorded under a clip start
// as the leader of their own group, are recorded in the export registry from just after their start until just after
// they were waited for, and so end with their group when the clip or its export is cancelled (at once when it already
// was): SIGTERM first, SIGKILL when the tool is still there export_control::kKillAfter later. The short stream-copy
// steps run unrecorded, with this program's standard output and error.
#pragma once
#include <functional>
#include <string>

#include "toolchain/export_control.h"
#include "toolchain/process.h"

namespace morvane::commands::download {

// Whether the caller gives up on a running tool: asked at least every proc::kTickInterval while it runs.
using GiveUpFn = std::function<bool()>;

// Both streams read together, line by line (lines end at a line feed or a carriage return; empty lines are
// skipped); standard output is discarded when on_stdout is empty. Once give_up (when given) answers true, the tool's
// group is ended as a cancel ends it. Throws std::system_error when the tool cannot be started. A failed wait is
// reported as an ExitStatus whose code and signal are both -1.
[[nodiscard]] proc::ExitStatus run_tracked_streams(proc::Command cmd, ClipRef const& clip,
                                                   proc::LineFn const& on_stdout, proc::LineFn const& on_stderr,
                                                   proc::Unterminated last = proc::Unterminated::Deliver,
                                                   GiveUpFn const& give_up = {});

// Standard output and standard error captured whole. Throws std::system_error when the tool cannot be started.
[[nodiscard]] proc::Output run_tracked(proc::Command cmd, ClipRef const& clip);

// Standard output discarded; each standard-error line handed to on_line. Throws std::system_error when the tool
// cannot be started. A failed wait is reported as an ExitStatus whose code and signal are both -1.
[[nodiscard]] proc::ExitStatus run_tracked_lines(proc::Command cmd, ClipRef const& clip, proc::LineFn const& on_line);

// Waits for the tool; a cancel does not end it. Throws std::system_error when the tool cannot be started.
[[nodiscard]] proc::ExitStatus run_untracked(proc::Command cmd);

// The options of an input: for a local path (one that starts with "/") those that read it as media only
// (toolchain/media_input.h); otherwise the protocols that go through the tool proxy only, and for an http(s) input
// "-rw_timeout" with the time-out in microseconds.
[[nodiscard]] std::vector<std::string> network_input_args(std::string_view input, long long timeout_ms);

} // namespace morvane::commands::download
