// What is left of processes and process groups, read from /proc, for tests that cancel or kill tools.
//
//   auto alive = morvane::test::group_members(pgid);            // live members (zombies do not count)
//   EXPECT_TRUE(morvane::test::wait_until([&] { return morvane::test::group_members(pgid).empty(); }, 1s));
//   auto gone = morvane::test::ended_pid();                    // a pid whose process has ended
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace morvane::test {

// Pids of the live (not zombie) processes whose process group is pgid.
[[nodiscard]] std::vector<pid_t> group_members(pid_t pgid);

// True while the process exists and is no zombie.
[[nodiscard]] bool is_running(pid_t pid);

// The pid of a child of this process that has ended and been reaped.
[[nodiscard]] pid_t ended_pid();

// Polls condition every 10 ms until it holds (true) or the timeout passes (false).
[[nodiscard]] bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds timeout);

} // namespace morvane::test
