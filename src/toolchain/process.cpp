#include "toolchain/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/folders.h"
#include "toolchain/paths.h"

extern char** environ;

namespace morvane::proc {

namespace {

[[noreturn]] void throw_errno(int err, std::string const& what) {
    throw std::system_error{err, std::generic_category(), what};
}

void check(int rc, char const* what) {
    if (rc != 0) {
        throw_errno(rc, what);
    }
}

// Owns the spawn attribute objects so every exit path destroys them.
struct FileActions {
    posix_spawn_file_actions_t value{};
    FileActions() { check(posix_spawn_file_actions_init(&value), "posix_spawn_file_actions_init"); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
    FileActions(FileActions const&) = delete;
    FileActions& operator=(FileActions const&) = delete;
};

struct SpawnAttr {
    posix_spawnattr_t value{};
    SpawnAttr() { check(posix_spawnattr_init(&value), "posix_spawnattr_init"); }
    ~SpawnAttr() { posix_spawnattr_destroy(&value); }
    SpawnAttr(SpawnAttr const&) = delete;
    SpawnAttr& operator=(SpawnAttr const&) = delete;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw_errno(errno, "pipe2");
    }
    return Pipe{UniqueFd{fds[0]}, UniqueFd{fds[1]}};
}

// Sets up one output stream of the child; returns the parent's read end for a pipe.
UniqueFd setup_stream(FileActions& actions, Stdio mode, int target, std::optional<Pipe>& keep) {
    switch (mode) {
    case Stdio::Null:
        check(posix_spawn_file_actions_addopen(&actions.value, target, "/dev/null", O_WRONLY, 0), "addopen");
        return {};
    case Stdio::Pipe: {
        keep = make_pipe();
        check(posix_spawn_file_actions_adddup2(&actions.value, keep->write.get(), target), "adddup2");
        return std::move(keep->read);
    }
    case Stdio::Inherit:
        return {};
    }
    return {};
}

// The tools' folder: made private (0700, ours, not a link) on every start, as the temporary root is.
std::filesystem::path tool_home() {
    try {
        auto folder = folders::temp_root() / kToolHomeName;
        folders::make_private(folder);
        return folder;
    } catch (std::exception const& e) {
        throw std::system_error{EACCES, std::generic_category(),
                                std::string{"no private folder for tools: "} + e.what()};
    }
}

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Where a tool would look for configuration and plugins, all inside its private folder.
EnvChanges private_environment(std::filesystem::path const& home) {
    std::string const h = home.string();
    EnvChanges changes{{"HOME", h},
                       {"XDG_CONFIG_HOME", h + "/.config"},
                       {"XDG_CACHE_HOME", h + "/.cache"},
                       {"XDG_DATA_HOME", h + "/.local/share"},
                       {"PYTHONNOUSERSITE", "1"}};
    for (char const* name :
         {"appdata", "APPDATA", "PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE", "PYTHONPLATLIBDIR"}) {
        changes.emplace_back(name, std::nullopt);
    }
    return changes;
}

std::vector<std::string> build_environment(Command const& cmd, EnvChanges const& defaults) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry{*e};
        auto const eq = entry.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string key{entry.substr(0, eq)};
        if (vars.emplace(key, std::string{entry.substr(eq + 1)}).second) {
            order.push_back(std::move(key));
        }
    }
    EnvChanges changes = defaults;
    changes.insert(changes.end(), cmd.env.begin(), cmd.env.end());
    for (auto const& [key, value] : changes) {
        if (value) {
            if (vars.insert_or_assign(key, *value).second) {
                order.push_back(key);
            }
        } else {
            vars.erase(key);
        }
    }
    std::vector<std::string> out;
    for (auto const& key : order) {
        if (auto it = vars.find(key); it != vars.end()) {
            out.push_back(key + "=" + it->second);
            vars.erase(it);
        }
    }
    return out;
}

// Reads every requested pipe to its end together, so neither fills up while the other is read.
template <typename OnChunk>
void drain(std::array<UniqueFd*, 2> fds, OnChunk&& on_chunk, std::function<void()> const& tick = {}) {
    std::array<char, 65536> buffer{};
    while (true) {
        std::array<pollfd, 2> pfds{};
        std::array<int, 2> which{};
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] != nullptr && fds[i]->valid()) {
                pfds[n] = pollfd{fds[i]->get(), POLLIN, 0};
                which[n] = i;
                ++n;
            }
        }
        if (n == 0) {
            return;
        }
        int const ready = ::poll(pfds.data(), n, tick ? static_cast<int>(kTickInterval.count()) : -1);
        if (tick) {
            tick();
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, "poll");
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (pfds[k].revents == 0) {
                continue;
            }
            UniqueFd& fd = *fds[which[k]];
            ssize_t const got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got > 0) {
                on_chunk(which[k], std::string_view{buffer.data(), static_cast<std::size_t>(got)});
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.reset();
            }
        }
    }
}

// Splits a stream into lines at "\n", "\r" or "\r\n"; empty lines are skipped.
class LineSplitter {
  public:
    explicit LineSplitter(LineFn const& fn) : fn_{fn} {}
    void feed(std::string_view chunk) {
        for (char c : chunk) {
            if (c == '\n' || c == '\r') {
                flush();
            } else {
                pending_.push_back(c);
            }
        }
    }
    void flush() {
        if (!pending_.empty()) {
            if (fn_) {
                fn_(pending_);
            }
            pending_.clear();
        }
    }

  private:
    LineFn const& fn_;
    std::string pending_;
};

// Descriptors handed to the guard are moved above the standard and guard numbers first, so that placing one at 3
// or 4 in the child never overwrites another still to be placed.
UniqueFd above_guard_numbers(UniqueFd fd) {
    int const moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10);
    if (moved < 0) {
        throw_errno(errno, "fcntl");
    }
    return UniqueFd{moved};
}

// The program's life line: a pipe whose write end only this process holds, for its whole life. Every guard
// watches the read end and sees hang-up when the process ends, whichever thread started the tool. A forked copy
// of the process drops the line it inherited and makes its own.
int life_line() {
    static std::mutex lock;
    static pid_t owner = -1;
    static int read_end = -1;
    static int write_end = -1;
    std::lock_guard const guard{lock};
    if (owner != ::getpid()) {
        if (owner != -1) {
            ::close(read_end);
            ::close(write_end);
        }
        Pipe pipe = make_pipe();
        write_end = above_guard_numbers(std::move(pipe.write)).release();
        read_end = above_guard_numbers(std::move(pipe.read)).release();
        owner = ::getpid();
    }
    return read_end;
}

// The guard beside the running executable; none when it is missing (a tool then runs unguarded).
std::optional<std::string> guard_program() {
    static std::optional<std::string> const found = []() -> std::optional<std::string> {
        auto const guard = paths::beside_executable(kGuardName);
        if (!guard || ::access(guard->c_str(), X_OK) != 0) {
            return std::nullopt;
        }
        return guard->string();
    }();
    return found;
}

// "/proc/self/..." and "/proc/thread-self/..." as "/proc/<pid>/...".
std::string as_seen_from_child(std::string const& path) {
    for (std::string_view const own : {"/proc/self/", "/proc/thread-self/"}) {
        if (path.starts_with(own)) {
            return "/proc/" + std::to_string(::getpid()) + "/" + path.substr(own.size());
        }
    }
    return path;
}

// The guard's answer on descriptor 4: the errno of a failed start, or 0 once the tool runs.
int read_start_report(UniqueFd const& report) {
    int error = 0;
    std::size_t have = 0;
    while (have < sizeof error) {
        ssize_t const got = ::read(report.get(), reinterpret_cast<char*>(&error) + have, sizeof error - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return 0;
        }
        have += static_cast<std::size_t>(got);
    }
    return error;
}

ExitStatus from_wait_status(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) {
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signal = WTERMSIG(status);
    }
    return s;
}

} // namespace

std::string ExitStatus::describe() const {
    if (signal != 0) {
        char const* abbrev = ::sigabbrev_np(signal);
        return "signal: " + std::to_string(signal) +
               (abbrev != nullptr ? " (SIG" + std::string{abbrev} + ")" : std::string{});
    }
    return "exit status: " + std::to_string(code);
}

Command command(std::filesystem::path program) {
    Command cmd;
    cmd.program = std::move(program);
    return cmd;
}

Child::Child(pid_t pid, UniqueFd out, UniqueFd err) noexcept : pid_{pid}, out_{std::move(out)}, err_{std::move(err)} {}

Child::Child(Child&& other) noexcept
    : pid_{std::exchange(other.pid_, -1)}, out_{std::move(other.out_)}, err_{std::move(other.err_)},
      status_{std::exchange(other.status_, std::nullopt)} {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        reap();
        pid_ = std::exchange(other.pid_, -1);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    reap();
}

void Child::reap() noexcept {
    // Close our ends first: a child still writing then gets EPIPE instead of blocking us forever.
    out_.reset();
    err_.reset();
    if (pid_ > 0 && !status_) {
        (void)wait();
    }
}

void Child::drain_lines(LineFn const& on_stdout, LineFn const& on_stderr, Unterminated last,
                        std::function<void()> const& tick) {
    LineSplitter out{on_stdout};
    LineSplitter err{on_stderr};
    drain(
        {&out_, &err_}, [&](int which, std::string_view chunk) { (which == 0 ? out : err).feed(chunk); }, tick);
    if (last == Unterminated::Deliver) {
        out.flush();
        err.flush();
    }
}

ExitStatus Child::wait() {
    if (status_) {
        return *status_;
    }
    if (pid_ <= 0) {
        return ExitStatus{};
    }
    int status = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    status_ = rc == pid_ ? from_wait_status(status) : ExitStatus{};
    return *status_;
}

std::optional<ExitStatus> Child::try_wait() {
    if (status_ || pid_ <= 0) {
        return wait();
    }
    int status = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        return std::nullopt;
    }
    status_ = rc == pid_ ? from_wait_status(status) : ExitStatus{};
    return *status_;
}

Child spawn(Command const& cmd) {
    if (cmd.cannot_start) {
        throw *cmd.cannot_start;
    }
    FileActions actions;
    check(posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0), "addopen");
    std::optional<Pipe> out_pipe;
    std::optional<Pipe> err_pipe;
    UniqueFd out = setup_stream(actions, cmd.stdout_mode, 1, out_pipe);
    UniqueFd err = setup_stream(actions, cmd.stderr_mode, 2, err_pipe);
    auto const home = tool_home();
    check(posix_spawn_file_actions_addchdir_np(&actions.value, cmd.cwd.value_or(home).c_str()), "addchdir");
    auto const guard = guard_program();
    UniqueFd report_read;
    std::optional<Pipe> report;
    if (guard) {
        report = make_pipe();
        report->write = above_guard_numbers(std::move(report->write));
        check(posix_spawn_file_actions_adddup2(&actions.value, life_line(), 3), "adddup2");
        check(posix_spawn_file_actions_adddup2(&actions.value, report->write.get(), 4), "adddup2");
        report_read = std::move(report->read);
    }
    // Whatever else the program has open (listening sockets, other tools' pipes) must not leak into the tool.
    check(posix_spawn_file_actions_addclosefrom_np(&actions.value, guard ? 5 : 3), "addclosefrom");

    SpawnAttr attr;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    check(posix_spawnattr_setsigdefault(&attr.value, &defaults), "setsigdefault");
    check(posix_spawnattr_setsigmask(&attr.value, &empty_mask), "setsigmask");
    if (cmd.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        check(posix_spawnattr_setpgroup(&attr.value, 0), "setpgroup");
    }
    check(posix_spawnattr_setflags(&attr.value, flags), "setflags");

    std::string const program = cmd.program.string();
    std::string const started = guard.value_or(program);
    // The guard runs the program from a process of its own: a path into this process's /proc entry must name it
    // by its number.
    std::string const guarded_program = guard ? as_seen_from_child(program) : program;
    std::vector<char*> argv;
    if (guard) {
        argv.push_back(const_cast<char*>(guard->c_str()));
    }
    argv.push_back(const_cast<char*>(guarded_program.c_str()));
    for (auto const& a : cmd.args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = build_environment(cmd, private_environment(home));
    std::vector<char*> envp;
    for (auto& e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (int const rc = ::posix_spawn(&pid, started.c_str(), &actions.value, &attr.value, argv.data(), envp.data());
        rc != 0) {
        throw_errno(rc, "cannot start " + program);
    }
    // The write ends in out_pipe/err_pipe close here, so only the child holds them.
    Child child{pid, std::move(out), std::move(err)};
    if (report) {
        report.reset();
        if (int const error = read_start_report(report_read); error != 0) {
            throw_errno(error, "cannot start " + program);
        }
    }
    return child;
}

Output run(Command cmd) {
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Pipe;
    Child child = spawn(cmd);
    Output result;
    drain({&child.stdout_pipe(), &child.stderr_pipe()},
          [&](int which, std::string_view chunk) { (which == 0 ? result.out : result.err).append(chunk); });
    result.status = child.wait();
    return result;
}

} // namespace morvane::proc
