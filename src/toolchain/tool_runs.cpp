#include "toolchain/tool_runs.h"

#include <cstdint>

#include "toolchain/tool_network.h"

namespace morvane::commands::download {

proc::ExitStatus run_tracked_streams(proc::Command cmd, ClipRef const& clip, proc::LineFn const& on_stdout,
                                     proc::LineFn const& on_stderr, proc::Unterminated last) {
    cmd.stdout_mode = on_stdout ? proc::Stdio::Pipe : proc::Stdio::Null;
    cmd.stderr_mode = proc::Stdio::Pipe;
    cmd.new_process_group = true;
    auto child = proc::spawn(cmd);
    export_control::TrackedProcess const tracked{clip, static_cast<std::uint32_t>(child.pid())};
    child.drain_lines(on_stdout, on_stderr, last);
    return child.wait();
}

proc::Output run_tracked(proc::Command cmd, ClipRef const& clip) {
    proc::Output output;
    output.status = run_tracked_streams(
        std::move(cmd), clip, [&](std::string_view line) { (output.out += line) += '\n'; },
        [&](std::string_view line) { (output.err += line) += '\n'; });
    return output;
}

proc::ExitStatus run_tracked_lines(proc::Command cmd, ClipRef const& clip, proc::LineFn const& on_line) {
    return run_tracked_streams(std::move(cmd), clip, nullptr, on_line);
}

proc::ExitStatus run_untracked(proc::Command cmd) {
    cmd.stdout_mode = proc::Stdio::Inherit;
    cmd.stderr_mode = proc::Stdio::Inherit;
    auto child = proc::spawn(cmd);
    return child.wait();
}

std::vector<std::string> network_input_args(std::string_view input, long long timeout_ms) {
    if (input.starts_with('/')) {
        return {};
    }
    std::vector<std::string> args{"-protocol_whitelist", std::string{kProxiedProtocols}};
    if (input.starts_with("http")) {
        args.insert(args.end(), {"-rw_timeout", std::to_string(timeout_ms * 1000)});
    }
    return args;
}

} // namespace morvane::commands::download
