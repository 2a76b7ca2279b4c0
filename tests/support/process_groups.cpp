/*
 * Support for tests about process lifetime: the pid of a child that has already been reaped, the
 * live members of a process group read from each /proc/<pid>/stat, and a polling wait with a
 * deadline.
 */
#include "support/process_groups.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace morvane::test {

// The child exits at once, and waitpid reaps it, so no process holds the returned pid afterwards.
pid_t ended_pid() {
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::vector<pid_t> group_members(pid_t pgid) {
    std::vector<pid_t> members;
    std::error_code ec;
    // The error_code form means an unreadable /proc yields an empty list instead of an exception.
    for (auto const& entry : std::filesystem::directory_iterator{"/proc", ec}) {
        auto const name = entry.path().filename().string();
        // Only entries named entirely by digits are processes; others such as "self" or "sys" are
        // skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in{entry.path() / "stat"};
        std::string stat;
        std::getline(in, stat);
        // The command name may hold spaces and parentheses: the fields after it start at the last ')'.
        auto const close = stat.rfind(')');
        // A process that ended between listing and reading leaves the line empty, so it has no ')'
        // and is skipped.
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        // For "42 (a) b) S 1 42 ...", the text after the last ')' reads state 'S', ppid 1 and pgrp
        // 42.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
            state != 'Z') {
            members.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return members;
}

bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout. The longest wait is about the timeout plus 10 ms plus one evaluation of
    // the condition.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
}

} // namespace morvane::test
