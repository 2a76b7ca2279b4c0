// Child processes of the bundled tools: one small wrapper over posix_spawn.
// Absolute program path, argv array (never a shell), stdin always /dev/null, every descriptor above 2 closed
// in the child, SIGPIPE and the signal mask reset, pipes O_CLOEXEC, every child reaped.
//
// Nothing but its arguments steers a tool: every tool runs in, and takes as its home and configuration folders, a
// folder of this user's own (kToolHomeName in the private temporary root), unless the command names another working
// folder. So no configuration, plugin or start-up file that a web page or another account placed in the export
// folder, the folder the program was started from or a shared folder is read; Python's user site and path
// variables are kept off too (yt-dlp loads plugins from every folder on its path).
//
// No tool outlives the program: every tool is started through the guard program that sits beside the executable
// (kGuardName, src/toolchain/tool_guard). The guard is the child this module sees (its pid, its process group,
// its exit status mirror the tool's) and ends the tool with all it started when this process ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace morvane::proc {

inline constexpr char const* kGuardName = "morvane-tool-guard";
inline constexpr char const* kToolHomeName = "tool-home";

enum class Stdio { Null, Pipe, Inherit };

struct ExitStatus {
    int code = -1;  // exit code when the process exited, else -1
    int signal = 0; // terminating signal, else 0
    [[nodiscard]] bool success() const noexcept { return signal == 0 && code == 0; }
    // "exit status: 1" / "signal: 15 (SIGTERM)"
    [[nodiscard]] std::string describe() const;
};

// A process description: the caller adds everything but the program.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env; // set (value) or remove (nullopt)
    std::optional<std::filesystem::path> cwd;
    Stdio stdout_mode = Stdio::Null;
    Stdio stderr_mode = Stdio::Null;
    bool new_process_group = false; // leader of a new group (pgid == pid): what the export registry cancels
    // Set when something the command depends on could not be had: spawn throws it, where its callers expect a
    // failed start, instead of whoever built the command.
    std::optional<std::system_error> cannot_start;

    Command& arg(std::string a) {
        args.push_back(std::move(a));
        return *this;
    }
    Command& add_args(std::vector<std::string> const& more) {
        args.insert(args.end(), more.begin(), more.end());
        return *this;
    }
};

[[nodiscard]] Command command(std::filesystem::path program);

using LineFn = std::function<void(std::string_view line)>;

inline constexpr std::chrono::milliseconds kTickInterval{100};

// What becomes of bytes after the last line end when a stream ends.
enum class Unterminated { Deliver, Drop };

// A running child. Move-only; the destructor waits for a child that was not waited for, so none is left a zombie.
class Child {
  public:
    Child(pid_t pid, UniqueFd out, UniqueFd err) noexcept;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    [[nodiscard]] UniqueFd& stdout_pipe() noexcept { return out_; }
    [[nodiscard]] UniqueFd& stderr_pipe() noexcept { return err_; }

    // Reads both pipes together (poll) until both reach end of file, handing every line (split at "\n", "\r" or
    // "\r\n", without the separator; empty lines skipped; a last unterminated line delivered too, unless `last`
    // says to drop it) to its callback. A null callback discards that stream. Pipes not requested are ignored.
    // While it waits, `tick` (when given) is called at least every kTickInterval.
    void drain_lines(LineFn const& on_stdout, LineFn const& on_stderr, Unterminated last = Unterminated::Deliver,
                     std::function<void()> const& tick = {});

    // Waits for the child (retrying EINTR) and returns its status; later calls return the same status.
    [[nodiscard]] ExitStatus wait();
    // The status when the child has ended (it is then reaped), nothing while it runs.
    [[nodiscard]] std::optional<ExitStatus> try_wait();

  private:
    void reap() noexcept;

    pid_t pid_ = -1;
    UniqueFd out_;
    UniqueFd err_;
    std::optional<ExitStatus> status_;
};

// Starts the command. Throws std::system_error when the program cannot be started, or when the tools' private
// folder cannot be had.
[[nodiscard]] Child spawn(Command const& cmd);

struct Output {
    ExitStatus status;
    std::string out; // raw bytes of standard output
    std::string err; // raw bytes of standard error
};

// Runs to completion with both streams piped and drained together. Throws std::system_error on spawn failure.
[[nodiscard]] Output run(Command cmd);

} // namespace morvane::proc
