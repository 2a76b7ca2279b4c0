/*
 * Exercises the process layer: proc::command builds a Command, spawn starts it as a Child, and run
 * captures standard output, standard error and the exit status. The tests observe from inside the
 * child, through /proc and shell tools, what it inherits: its process group, open descriptors,
 * standard input, signal mask and dispositions, environment and working folder. Other tests cover
 * reading both pipes together, line splitting, status descriptions, signal delivery, and what is
 * left running after the program is killed or a Child is destroyed or moved. Tests that change
 * process-wide state (SIGPIPE disposition, signal mask, environment) restore it once run returns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <thread>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"
#include "support/process_groups.h"
#include "support/temp_dir.h"
#include "toolchain/process.h"

using namespace morvane;

namespace {

// Wraps a script as /bin/sh -c so each test can describe the child with shell commands; the stream
// modes stay as proc::command set them.
proc::Command sh(std::string script) {
    auto cmd = proc::command("/bin/sh");
    cmd.arg("-c").arg(std::move(script));
    return cmd;
}

// Splits at each '\n' and yields no piece after a final newline: "a\nb\n" and "a\nb" both give
// {"a", "b"}, "\n\n" gives {"", ""}, and "" gives nothing.
std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto const end = text.find('\n', pos);
        // With no newline left, end is npos, so end - pos is large enough for substr to take the
        // rest of the text.
        out.push_back(text.substr(pos, end - pos));
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    return out;
}

} // namespace

TEST(Process, CommandStartsEmpty) {
    auto const cmd = proc::command("/usr/bin/ffmpeg");
    EXPECT_EQ(cmd.program, "/usr/bin/ffmpeg");
    EXPECT_TRUE(cmd.args.empty());
    EXPECT_TRUE(cmd.env.empty());
    EXPECT_FALSE(cmd.cwd);
    EXPECT_EQ(cmd.stdout_mode, proc::Stdio::Null);
    EXPECT_EQ(cmd.stderr_mode, proc::Stdio::Null);
    EXPECT_FALSE(cmd.new_process_group);
}

TEST(Process, ChildInNewGroupIsLeaderWithOnlyStandardDescriptorsAndNullStdin) {
    // A descriptor the program left inheritable must still not reach the tool.
    UniqueFd leaked{::open("/dev/null", O_RDONLY)};
    ASSERT_TRUE(leaked);
    ASSERT_GT(leaked.get(), 2);

    // Field 5 of /proc/<pid>/stat is the process group id, so the first line is the group. The
    // shell then lists its own descriptors, shows where standard input points and counts the bytes
    // that input yields.
    auto cmd = sh("set -- $(cat /proc/$$/stat); echo \"$5\"; "
                  "ls /proc/$$/fd | tr '\\n' ' '; echo; readlink /proc/$$/fd/0; "
                  "head -c 10 | wc -c");
    cmd.new_process_group = true;
    cmd.stdout_mode = proc::Stdio::Pipe;
    auto child = proc::spawn(cmd);
    std::string out;
    // drain_lines strips each line ending, so a newline is put back for lines_of; standard error
    // stays Null here, so it gets no callback.
    child.drain_lines([&](std::string_view l) { out.append(l).push_back('\n'); }, nullptr);
    ASSERT_TRUE(child.wait().success());
    auto const lines = lines_of(out);
    ASSERT_GE(lines.size(), 4u) << out;

    // The id the registry records leads the group the tool runs in.
    EXPECT_EQ(lines[0], std::to_string(child.pid()));
    // Only 0, 1 and 2 are open, so the descriptor opened above, numbered above 2, did not reach
    // the child.
    EXPECT_EQ(lines[1], "0 1 2 ");
    EXPECT_EQ(lines[2], "/dev/null");
    // head reads at most 10 bytes; 0 means standard input was at end of file at once.
    EXPECT_EQ(lines[3], "0");
}

TEST(Process, ChildWithoutNewGroupStaysInOurGroup) {
    // Without new_process_group, field 5 must equal this process's group from getpgrp.
    auto const result = proc::run(sh("set -- $(cat /proc/$$/stat); echo $5"));
    EXPECT_EQ(result.out, std::to_string(::getpgrp()) + "\n");
}

// SIGPIPE is ignored and SIGUSR1 blocked in this thread before the spawn; both are put back right
// after run so later tests start from the old state.
TEST(Process, SignalDispositionAndMaskAreReset) {
    struct sigaction old_pipe {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t block;
    sigset_t old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    // exec makes grep the shell process itself, and exec keeps the mask and ignored signals, so
    // /proc/self/status shows what the spawned process received.
    auto const result = proc::run(sh("exec grep -E '^Sig(Ign|Blk):' /proc/self/status"));

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);

    auto const lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    // Reads the hex mask after the prefix; a missing line gives all bits set, which fails both
    // checks below.
    auto mask_of = [&](std::string const& prefix) {
        for (auto const& l : lines) {
            if (l.starts_with(prefix)) {
                // find_first_of skips the whitespace between the label and the hex digits.
                return std::stoull(l.substr(l.find_first_of("0123456789abcdef", prefix.size())), nullptr, 16);
            }
        }
        return ~0ull;
    };
    // An empty blocked set means SIGUSR1, blocked in this thread, was unblocked for the child.
    EXPECT_EQ(mask_of("SigBlk:"), 0u);
    // Signal n sits at bit n-1 of the mask; that bit being clear means SIGPIPE's disposition went
    // back from ignore to default.
    EXPECT_EQ(mask_of("SigIgn:") & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Process, DrainsBothPipesPastPipeCapacity) {
    // Standard error fills first; reading standard output to its end first would deadlock.
    auto const result =
        proc::run(sh("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o; exit 3"));
    EXPECT_EQ(result.status.code, 3);
    // 300000 bytes is far more than a pipe's default capacity, so this passes only if standard
    // error is read while standard output is still open.
    EXPECT_EQ(result.err, std::string(300000, 'e'));
    EXPECT_EQ(result.out, std::string(200000, 'o'));
}

TEST(Process, DrainLinesSplitsAtEveryLineEnd) {
    auto cmd = sh("printf 'a\\r\\nb\\rc\\n\\n'; printf 'x\\ny' >&2; "
                  "i=0; while [ $i -lt 5000 ]; do echo \"line $i\"; echo \"err $i\" >&2; i=$((i+1)); done; "
                  "printf 'tail'");
    cmd.stdout_mode = proc::Stdio::Pipe;
    cmd.stderr_mode = proc::Stdio::Pipe;
    auto child = proc::spawn(cmd);
    std::vector<std::string> out;
    std::vector<std::string> err;
    child.drain_lines([&](std::string_view l) { out.emplace_back(l); },
                      [&](std::string_view l) { err.emplace_back(l); });
    EXPECT_TRUE(child.wait().success());
    // a, b and c, then 5000 lines, then the unterminated "tail" make 5009, so the blank line from
    // the second \n gives no callback.
    ASSERT_EQ(out.size(), 3u + 5000u + 1u);
    EXPECT_EQ((std::vector<std::string>{out[0], out[1], out[2]}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(out[3 + 4999], "line 4999");
    EXPECT_EQ(out.back(), "tail");
    ASSERT_EQ(err.size(), 1u + 5000u);
    EXPECT_EQ(err[0], "x");
    // "y" has no line ending, so it joins the next write, "err 0", as a single line; "x" plus 5000
    // lines make 5001.
    EXPECT_EQ(err[1], "yerr 0");
}

TEST(Process, ExitStatusDescriptions) {
    auto const exited = proc::run(sh("exit 1")).status;
    EXPECT_FALSE(exited.success());
    EXPECT_EQ(exited.describe(), "exit status: 1");

    // The shell sends TERM to itself before sleep runs, so the status carries signal 15 and code
    // -1.
    auto const killed = proc::run(sh("kill -TERM $$; sleep 5")).status;
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_EQ(killed.code, -1);
    EXPECT_EQ(killed.describe(), "signal: 15 (SIGTERM)");

    EXPECT_TRUE(proc::run(sh("exit 0")).status.success());
}

TEST(Process, ASignalToTheChildReachesTheTool) {
    auto cmd = sh("trap 'exit 9' TERM; echo ready; while :; do sleep 0.05; done");
    cmd.stdout_mode = proc::Stdio::Pipe;
    auto child = proc::spawn(cmd);
    char c = 0;
    // Reading to the first newline waits for "ready", which the script prints only after the trap
    // is set; a signal sent earlier would end the shell without exit code 9.
    while (c != '\n' && ::read(child.stdout_pipe().get(), &c, 1) == 1) {
    }
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    // Code 9 shows the TERM sent to child.pid() reached the shell and ran its trap.
    EXPECT_EQ(child.wait().code, 9);
}

TEST(Process, EnvironmentAndWorkingFolder) {
    test::TempDir dir;
    ::setenv("MORVANE_TEST_REMOVED", "present", 1);
    auto cmd = sh("pwd; echo \"${MORVANE_TEST_SET}\"; echo \"${MORVANE_TEST_REMOVED:-gone}\"");
    // A value sets a variable and nullopt removes one this process has; the ":-gone" fallback
    // shows the removed variable was absent.
    cmd.env = {{"MORVANE_TEST_SET", "value"}, {"MORVANE_TEST_REMOVED", std::nullopt}};
    cmd.cwd = dir.path();
    auto const result = proc::run(cmd);
    ::unsetenv("MORVANE_TEST_REMOVED");
    // pwd prints the working folder set through cwd.
    EXPECT_EQ(result.out, dir.path().string() + "\nvalue\ngone\n");
}

TEST(Process, AProgramNamedThroughThisProcesssProcEntryIsThisProgram) {
    // The child execs this test binary through /proc/self/exe; listing tests with a filter makes
    // it print one name and exit.
    auto cmd = proc::command("/proc/self/exe");
    cmd.arg("--gtest_list_tests").arg("--gtest_filter=Process.CommandStartsEmpty");
    auto const result = proc::run(cmd);
    EXPECT_TRUE(result.status.success());
    EXPECT_NE(result.out.find("CommandStartsEmpty"), std::string::npos) << result.out << result.err;
}

TEST(Process, MissingProgramThrows) {
    // A program that cannot be started is reported by spawn as std::system_error, not as a failed
    // exit status.
    EXPECT_THROW((void)proc::spawn(proc::command("/nonexistent/tool")), std::system_error);
}

// A program killed outright leaves nothing running: the tool, what the tool started, and what left its group.
TEST(Process, ToolsEndWhenTheProgramIsKilled) {
    // Each case runs twice: once with the tool leading its own group and once with it sharing the
    // forked program's group.
    for (bool const new_group : {true, false}) {
        SCOPED_TRACE(new_group ? "own group" : "program's group");
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        pid_t const program = ::fork();
        ASSERT_GE(program, 0);
        // The forked child plays the program: it spawns from a thread, reports the pids, then
        // kills itself with SIGKILL, so no destructor runs.
        if (program == 0) {
            ::close(report[0]);
            // A tool thread starts the tool and ends: the tool must still go with the process, not the thread.
            std::thread{[&] {
                // The script prints a background sleep's pid, the pid of a sleep started by setsid
                // in a session of its own, and its own pid, then becomes a sleep through exec.
                auto cmd = sh("sleep 300 & echo $!; setsid sleep 300 & echo $!; echo $$; exec sleep 300");
                cmd.new_process_group = new_group;
                cmd.stdout_mode = proc::Stdio::Pipe;
                auto child = proc::spawn(cmd);
                std::string pids;
                char c = 0;
                int lines = 0;
                // Exactly three lines are read, one byte at a time, so nothing after the third
                // newline is consumed.
                while (lines < 3 && ::read(child.stdout_pipe().get(), &c, 1) == 1) {
                    pids.push_back(c == '\n' ? ' ' : c);
                    lines += c == '\n' ? 1 : 0;
                }
                // The fourth number is the pid spawn reported.
                pids += std::to_string(child.pid()) + "\n";
                static_cast<void>(::write(report[1], pids.data(), pids.size()));
                // Kept past the thread's end: the process dies holding it.
                static_cast<void>(new proc::Child{std::move(child)});
            }}.join();
            ::raise(SIGKILL);
        }
        ::close(report[1]);
        std::string text;
        char buffer[256];
        // The read loop ends only when every write end is closed: this process closed its own
        // above, and the program's closes when it dies.
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        std::istringstream in{text};
        std::vector<pid_t> pids;
        for (pid_t pid = 0; in >> pid;) {
            pids.push_back(pid);
        }
        // Four pids arrive only if the program reached its report before being killed.
        ASSERT_EQ(pids.size(), 4u) << text;
        for (pid_t const pid : pids) {
            // Each process must be gone within five seconds, the setsid one outside the tool's
            // group included.
            EXPECT_TRUE(test::wait_until([&] { return !test::is_running(pid); }, std::chrono::seconds{5})) << pid;
        }
    }
}

TEST(Process, DestructorReapsAndUnblocksAWriter) {
    pid_t pid = -1;
    {
        // The child writes more than a pipe holds and nobody reads: closing our end must end it.
        auto cmd = sh("head -c 1000000 /dev/zero");
        cmd.stdout_mode = proc::Stdio::Pipe;
        auto child = proc::spawn(cmd);
        pid = child.pid();
    }
    errno = 0;
    // ECHILD means the pid is no longer an unreaped child of ours, so the Child's destructor
    // already collected it.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, WaitIsRepeatableAndMovePreservesTheChild) {
    auto child = proc::spawn(sh("exit 7"));
    proc::Child moved{std::move(child)};
    // The second wait returns the same code 7, so the status is kept after the first wait.
    EXPECT_EQ(moved.wait().code, 7);
    EXPECT_EQ(moved.wait().code, 7);
    // The moved-from Child reports pid -1.
    EXPECT_EQ(child.pid(), -1);
}
