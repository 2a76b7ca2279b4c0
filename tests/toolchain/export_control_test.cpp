#include "toolchain/export_control.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_groups.h"
#include "toolchain/process.h"
#include "toolchain/tool_runs.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
namespace ec = export_control;

using test::group_members;
using test::wait_until;

// A tool group like yt-dlp with its ffmpeg: a shell with two sleeping children in a group of its own, led by the
// tool guard (kMembers counts all four). The group is ended when the object goes, whatever the registry did,
// before the guard is reaped.
struct LiveGroup {
    static constexpr std::size_t kMembers = 4;
    proc::Child child;
    LiveGroup() : child{spawn_group()} {
        pid_t const pgid = child.pid();
        EXPECT_TRUE(wait_until([&] { return group_members(pgid).size() == kMembers; }, 5s));
    }
    LiveGroup(LiveGroup const&) = delete;
    LiveGroup& operator=(LiveGroup const&) = delete;
    ~LiveGroup() { ec::kill_tree(pid()); }

    [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(child.pid()); }
    [[nodiscard]] std::size_t members() const { return group_members(child.pid()).size(); }
    [[nodiscard]] bool gone_within(std::chrono::milliseconds timeout) const {
        return wait_until([&] { return members() == 0; }, timeout);
    }

    static proc::Child spawn_group() {
        auto cmd = proc::command("/bin/sh");
        cmd.add_args({"-c", "sleep 30 & sleep 30 & wait"});
        cmd.new_process_group = true;
        return proc::spawn(cmd);
    }
};

std::string unique_id(std::string_view base) {
    return std::string{base} + "-" + std::to_string(::getpid());
}

TEST(ExportControl, ClipCancelEndsItsWholeGroupAndOnlyThatClip) {
    auto const id = unique_id("clip-cancel");
    auto const gen = ec::begin(id);
    LiveGroup clip1;
    LiveGroup clip2;
    ec::track(ClipRef{id, 1}, clip1.pid());
    ec::track(ClipRef{id, 2}, clip2.pid());

    EXPECT_TRUE(ec::cancel(id, 2));

    EXPECT_TRUE(clip2.gone_within(1s));
    EXPECT_EQ(clip2.child.wait().signal, SIGTERM);
    EXPECT_EQ(clip1.members(), LiveGroup::kMembers);
    EXPECT_TRUE(ec::is_cancelled(ClipRef{id, 2}));
    EXPECT_FALSE(ec::is_cancelled(ClipRef{id, 1}));
    EXPECT_FALSE(ec::all_cancelled(id));

    EXPECT_TRUE(ec::cancel(id, std::nullopt));
    EXPECT_TRUE(clip1.gone_within(1s));
    ec::end(id, gen);
}

TEST(ExportControl, TrackAfterWholeExportCancelEndsTheProcessAtOnce) {
    auto const id = unique_id("late-track");
    auto const gen = ec::begin(id);
    EXPECT_TRUE(ec::cancel(id, std::nullopt)); // running although nothing was recorded
    EXPECT_TRUE(ec::all_cancelled(id));
    EXPECT_TRUE(ec::is_cancelled(ClipRef{id, 7}));
    EXPECT_TRUE(ec::is_cancelled(ClipRef{id, ClipRef::WHOLE_EXPORT}));

    LiveGroup group;
    ec::track(ClipRef{id, 7}, group.pid());
    EXPECT_TRUE(group.gone_within(1s));
    ec::end(id, gen);
}

// The groups recorded for an export, clip by clip.
std::vector<std::uint32_t> recorded_groups(std::string const& id) {
    std::vector<std::uint32_t> groups;
    ec::registry().with_table([&](ec::Registry::Table& table) {
        for (auto const& [clip, pids] : table.at(id).pids_by_clip) {
            groups.insert(groups.end(), pids.begin(), pids.end());
        }
    });
    return groups;
}

TEST(ExportControl, ToolsThatRunOnAfterACancelAreKilledWithTheirGroups) {
    struct Case {
        std::string name;
        std::vector<std::string> argv;
        bool killed; // ends only by SIGKILL
    };
    // Four clips encoding HEVC, as "Cancel all" meets them (ffmpeg flushes its encoder after SIGTERM), and a tool
    // that takes no notice of SIGTERM at all, with a child.
    std::vector<Case> const cases{
        {"HEVC encodes",
         {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-c:v", "libx265",
          "-x265-params", "log-level=error", "-progress", "pipe:2", "-nostats", "-f", "null", "-"},
         false},
        {"a tool that ignores SIGTERM", {"/bin/sh", "-c", "trap '' TERM; sleep 300 & echo frame=0 >&2; wait"}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const id = unique_id("runs-on");
        auto const gen = ec::begin(id);
        std::vector<std::future<proc::ExitStatus>> runs;
        std::array<std::atomic<bool>, 4> working{};
        for (std::uint64_t clip = 0; clip < 4; ++clip) {
            auto cmd = proc::command(c.argv.front());
            cmd.add_args({c.argv.begin() + 1, c.argv.end()});
            runs.push_back(std::async(std::launch::async, [cmd = std::move(cmd), &id, clip, &working]() mutable {
                return commands::download::run_tracked_lines(std::move(cmd), ClipRef{id, clip},
                                                             [&working, clip](std::string_view line) {
                                                                 if (line.starts_with("frame=")) {
                                                                     working[clip] = true;
                                                                 }
                                                             });
            }));
        }
        ASSERT_TRUE(wait_until(
            [&] { return std::all_of(working.begin(), working.end(), [](auto& w) { return w.load(); }); }, 60s));
        auto const groups = recorded_groups(id);
        EXPECT_TRUE(ec::cancel(id, std::nullopt));
        for (auto& run : runs) {
            ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "a tool outlived its cancel";
            auto const status = run.get();
            EXPECT_FALSE(status.success());
            if (c.killed) {
                EXPECT_EQ(status.signal, SIGKILL);
            }
        }
        for (auto const group : groups) {
            EXPECT_TRUE(group_members(static_cast<pid_t>(group)).empty()) << group;
        }
        ec::end(id, gen);
    }
}

TEST(ExportControl, UnknownEndedAndAnonymousExportsAnswerFalse) {
    auto const id = unique_id("ended");
    EXPECT_FALSE(ec::cancel(unique_id("never"), std::nullopt));
    EXPECT_FALSE(ec::all_cancelled(std::nullopt));
    auto const gen = ec::begin(id);
    ec::end(id, gen);
    EXPECT_FALSE(ec::cancel(id, 1));
    EXPECT_FALSE(ec::is_cancelled(ClipRef{id, 1}));
    EXPECT_FALSE(ec::is_cancelled(ClipRef{std::nullopt, 1}));

    // A clip without an export identifier is neither recorded nor signalled.
    LiveGroup group;
    ec::track(ClipRef{std::nullopt, 0}, group.pid());
    EXPECT_EQ(group.members(), LiveGroup::kMembers);
}

// What closing the window asks about: an export runs until it ends or is cancelled as a whole.
TEST(ExportControl, AnExportRunsUntilEndedOrCancelledAsAWhole) {
    ec::Registry registry;
    EXPECT_FALSE(registry.any_running());
    auto const first = registry.begin("first");
    auto const second = registry.begin("second");
    EXPECT_TRUE(registry.cancel("first", 2));
    EXPECT_TRUE(registry.cancel("second", std::nullopt));
    EXPECT_TRUE(registry.any_running());
    registry.end("first", first);
    EXPECT_FALSE(registry.any_running());
    registry.end("second", second);
    EXPECT_FALSE(registry.any_running());
}

TEST(ExportControl, RegistrationGenerationsKeepAReusedIdentifierRegistered) {
    auto const id = unique_id("reused");
    auto const first = ec::begin(id);
    EXPECT_TRUE(ec::cancel(id, 3));
    auto const second = ec::begin(id); // a fresh entry: marks of the first job are gone
    EXPECT_NE(first, second);
    EXPECT_FALSE(ec::is_cancelled(ClipRef{id, 3}));

    ec::end(id, first); // the first job ending late must not unregister the second
    EXPECT_TRUE(ec::cancel(id, std::nullopt));
    ec::end(id, second);
    EXPECT_FALSE(ec::cancel(id, std::nullopt));
}

TEST(ExportControl, UntrackRemovesEveryOccurrence) {
    ec::Registry registry;
    auto const gen = registry.begin("x");
    registry.track(ClipRef{"x", 4}, 4242);
    registry.track(ClipRef{"x", 4}, 4242);
    registry.track(ClipRef{"x", 4}, 4343);
    registry.untrack(ClipRef{"x", 4}, 4242);
    std::vector<std::uint32_t> left;
    registry.with_table([&](ec::Registry::Table& table) { left = table.at("x").pids_by_clip.at(4); });
    EXPECT_EQ(left, std::vector<std::uint32_t>{4343});
    registry.end("x", gen);
}

TEST(ExportControl, AnExceptionInALockedSectionBreaksTheRegistry) {
    ec::Registry registry;
    auto const gen = registry.begin("x");
    EXPECT_TRUE(registry.cancel("x", 1));
    EXPECT_THROW(registry.with_table([](ec::Registry::Table&) { throw std::runtime_error{"injected"}; }),
                 std::runtime_error);
    EXPECT_TRUE(registry.broken());

    // From now on the registry behaves as if it were empty.
    EXPECT_FALSE(registry.is_cancelled(ClipRef{"x", 1}));
    EXPECT_FALSE(registry.all_cancelled(std::string{"x"}));
    EXPECT_FALSE(registry.cancel("x", std::nullopt));
    (void)registry.begin("y");
    EXPECT_FALSE(registry.cancel("y", std::nullopt));

    // Recording a process under the cancelled clip no longer signals it.
    LiveGroup group;
    registry.track(ClipRef{"x", 1}, group.pid());
    EXPECT_EQ(group.members(), LiveGroup::kMembers);
    registry.end("x", gen);
    bool ran = false;
    registry.with_table([&](ec::Registry::Table&) { ran = true; });
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace morvane
