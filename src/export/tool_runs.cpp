/*
 * Runs child processes under the export's cancel bookkeeping. run_tracked and run_tracked_lines
 * start the command in its own process group and register its pid with the clip from spawn until
 * wait returns. run_untracked passes the standard streams through and registers nothing.
 * network_input_args adds a read time-out only for http inputs.
 */
#include "export/tool_runs.h"

#include <cstdint>

namespace morvane::commands::download {

namespace {

// Untracks on every way out, so a cancel never signals a group whose leader was already reaped.
class Tracked {
  public:
    Tracked(ClipRef clip, std::uint32_t pid) : clip_{std::move(clip)}, pid_{pid} { export_control::track(clip_, pid_); }
    Tracked(Tracked const&) = delete;
    Tracked& operator=(Tracked const&) = delete;
    // Exceptions are swallowed because one escaping a destructor would terminate the program.
    ~Tracked() {
        try {
            export_control::untrack(clip_, pid_);
        } catch (...) {
        }
    }

  private:
    ClipRef clip_;
    std::uint32_t pid_;
};

} // namespace

proc::Output run_tracked(proc::Command cmd, ClipRef const& clip) {
    cmd.stdout_mode = proc::Stdio::Pipe;
    cmd.stderr_mode = proc::Stdio::Pipe;
    cmd.new_process_group = true;
    auto child = proc::spawn(cmd);
    proc::Output output;
    {
        // Tracking starts only after a spawn that did not throw, so a failed start leaves nothing
        // registered.
        Tracked const tracked{clip, static_cast<std::uint32_t>(child.pid())};
        child.drain_lines([&](std::string_view line) { (output.out += line) += '\n'; },
                          [&](std::string_view line) { (output.err += line) += '\n'; });
        output.status = child.wait();
    }
    return output;
}

proc::ExitStatus run_tracked_lines(proc::Command cmd, ClipRef const& clip, proc::LineFn const& on_line) {
    cmd.stdout_mode = proc::Stdio::Null;
    cmd.stderr_mode = proc::Stdio::Pipe;
    cmd.new_process_group = true;
    auto child = proc::spawn(cmd);
    Tracked const tracked{clip, static_cast<std::uint32_t>(child.pid())};
    child.drain_lines(nullptr, on_line);
    return child.wait();
}

proc::ExitStatus run_untracked(proc::Command cmd) {
    cmd.stdout_mode = proc::Stdio::Inherit;
    cmd.stderr_mode = proc::Stdio::Inherit;
    auto child = proc::spawn(cmd);
    return child.wait();
}

std::vector<std::string> network_input_args(std::string_view input, long long timeout_ms) {
    if (!input.starts_with("http")) {
        return {};
    }
    // Milliseconds become the microseconds -rw_timeout counts: 30000 ms gives "30000000". The
    // "http" prefix also matches https.
    return {"-rw_timeout", std::to_string(timeout_ms * 1000)};
}

} // namespace morvane::commands::download
