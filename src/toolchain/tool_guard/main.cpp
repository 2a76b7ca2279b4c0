// morvane-tool-guard: the parent of every tool the program starts, so that no tool outlives the program.
//
//   morvane-tool-guard <program> <arguments...>
//
// Descriptor 3 is the read end of a pipe whose only write end the program holds: it reports hang-up when the
// program ends, however it ends (a parent-death signal would follow the spawning thread instead). Descriptor 4
// receives the errno of a failed exec (nothing when the program started) and is closed right after.
//
// The guard stays in the process group it was started in (a new group when the program asked for one). A
// termination signal sent to the guard is passed on to the tool (one sent to the group reaches the tool twice,
// which tools take as once), and the guard lives on to answer with the tool's own exit status or signal. As a child
// subreaper it inherits whatever the tool orphans while it runs (anything that detaches), and when the program goes
// it ends the tool with everything below it (the ffmpeg that yt-dlp starts too). What a tool leaves running on
// purpose after its own exit is not the guard's to end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kLifeFd = 3;
constexpr int kReportFd = 4;
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
volatile sig_atomic_t tool_pid = 0;

void pass_on(int signal) {
    if (tool_pid > 0) {
        ::kill(tool_pid, signal);
    }
}

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int const signal : kTerminationSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

void set_disposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Kills every child, reaps it, and repeats for the orphans it leaves us, until no child is left.
void end_descendants() {
    std::string const list = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
    for (;;) {
        if (FILE* f = std::fopen(list.c_str(), "re")) {
            long pid = 0;
            while (std::fscanf(f, "%ld", &pid) == 1) {
                if (pid > 1) {
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
                }
            }
            std::fclose(f);
        }
        int status = 0;
        pid_t const reaped = ::waitpid(-1, &status, 0);
        if (reaped < 0 && errno != EINTR) {
            return; // ECHILD: nothing left
        }
    }
}

[[noreturn]] void exit_like(int status) {
    if (WIFEXITED(status)) {
        ::_exit(WEXITSTATUS(status));
    }
    int const signal = WTERMSIG(status);
    struct rlimit const no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    set_disposition(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

[[noreturn]] void report_and_exit(int error) {
    static_cast<void>(::write(kReportFd, &error, sizeof error));
    ::_exit(127);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 127;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Held back until the tool's pid is known, so none is lost or sent to pid 0.
    sigset_t const termination = termination_set();
    ::sigprocmask(SIG_BLOCK, &termination, nullptr);
    for (int const signal : kTerminationSignals) {
        set_disposition(signal, pass_on);
    }

    int exec_result[2];
    if (::pipe2(exec_result, O_CLOEXEC) != 0) {
        report_and_exit(errno);
    }
    pid_t const tool = ::fork();
    if (tool < 0) {
        report_and_exit(errno);
    }
    if (tool == 0) {
        for (int const signal : kTerminationSignals) {
            set_disposition(signal, SIG_DFL);
        }
        ::sigprocmask(SIG_UNBLOCK, &termination, nullptr);
        ::close(kLifeFd);
        ::close(kReportFd);
        ::execv(argv[1], argv + 1);
        int const error = errno;
        static_cast<void>(::write(exec_result[1], &error, sizeof error));
        ::_exit(127);
    }
    tool_pid = tool;
    ::sigprocmask(SIG_UNBLOCK, &termination, nullptr);
    ::close(exec_result[1]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(exec_result[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        ::waitpid(tool, &status, 0);
        report_and_exit(error);
    }
    ::close(exec_result[0]);
    ::close(kReportFd);
    // The tool's output pipes end when the tool's side closes, not when the guard does.
    if (int const null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }

    int const tool_fd = static_cast<int>(::syscall(SYS_pidfd_open, tool, 0));
    while (tool_fd >= 0) {
        pollfd watched[2] = {{kLifeFd, POLLIN, 0}, {tool_fd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[0].revents != 0) {
            // The program is gone: nothing may run on for it.
            end_descendants();
            ::_exit(137);
        }
        if (watched[1].revents != 0) {
            break;
        }
    }
    int status = 0;
    while (::waitpid(tool, &status, 0) < 0) {
        if (errno != EINTR) {
            ::_exit(127);
        }
    }
    // What the tool left running on purpose (nothing, for the bundled tools) is no longer ours to end.
    exit_like(status);
}
