// What is left of a process group, read from /proc, for tests that cancel tools; and a pid no process has.
//
//   auto alive = morvane::test::group_members(pgid);            // live members (zombies do not count)
//   EXPECT_TRUE(morvane::test::wait_until([&] { return morvane::test::group_members(pgid).empty(); }, 1s));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace morvane::test {

// Pids of the live (not zombie) processes whose process group is pgid.
[[nodiscard]] std::vector<pid_t> group_members(pid_t pgid);

// The pid of a child that has ended and been waited for: no process has it (until the system hands it out again).
[[nodiscard]] pid_t ended_pid();

// Polls condition every 10 ms until it holds (true) or the timeout passes (false).
[[nodiscard]] bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds timeout);

} // namespace morvane::test
