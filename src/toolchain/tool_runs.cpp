#include "toolchain/tool_runs.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "toolchain/media_input.h"
#include "toolchain/tool_network.h"

namespace morvane::commands::download {

namespace {

// Ends the tool's group with SIGKILL once it has outlived a cancel of its clip, or the caller's giving up (which
// sends the SIGTERM a cancel request sends), by export_control::kKillAfter.
class KillAfterCancel {
  public:
    KillAfterCancel(ClipRef const& clip, std::uint32_t pgid, GiveUpFn const& give_up)
        : clip_{clip}, pgid_{pgid}, give_up_{give_up} {}

    void check() {
        if (killed_) {
            return;
        }
        auto const now = std::chrono::steady_clock::now();
        if (!ending_since_) {
            if (give_up_ && give_up_()) {
                export_control::kill_tree(pgid_);
                ending_since_ = now;
            } else if (export_control::is_cancelled(clip_)) {
                ending_since_ = now;
            }
        } else if (now - *ending_since_ >= export_control::kKillAfter) {
            export_control::kill_tree_now(pgid_);
            killed_ = true;
        }
    }

  private:
    ClipRef const& clip_;
    std::uint32_t pgid_;
    GiveUpFn const& give_up_;
    std::optional<std::chrono::steady_clock::time_point> ending_since_;
    bool killed_ = false;
};

} // namespace

proc::ExitStatus run_tracked_streams(proc::Command cmd, ClipRef const& clip, proc::LineFn const& on_stdout,
                                     proc::LineFn const& on_stderr, proc::Unterminated last, GiveUpFn const& give_up) {
    cmd.stdout_mode = on_stdout ? proc::Stdio::Pipe : proc::Stdio::Null;
    cmd.stderr_mode = proc::Stdio::Pipe;
    cmd.new_process_group = true;
    auto child = proc::spawn(cmd);
    auto const pid = static_cast<std::uint32_t>(child.pid());
    export_control::TrackedProcess const tracked{clip, pid};
    KillAfterCancel deadline{clip, pid, give_up};
    child.drain_lines(on_stdout, on_stderr, last, [&] { deadline.check(); });
    // The pipes can end before the tool does; the deadline holds until it has.
    while (true) {
        if (auto const status = child.try_wait()) {
            return *status;
        }
        deadline.check();
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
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
        return media::media_input_args();
    }
    std::vector<std::string> args{"-protocol_whitelist", std::string{kProxiedProtocols}};
    if (input.starts_with("http")) {
        args.insert(args.end(), {"-rw_timeout", std::to_string(timeout_ms * 1000)});
    }
    return args;
}

} // namespace morvane::commands::download
