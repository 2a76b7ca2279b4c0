/*
 * Tests the single-instance guard. acquire locks a file in a per-user folder, and whoever holds
 * the lock is primary. The primary's serve accepts argument lists that later launches pass through
 * hand_over. A secondary's hand_over is delivered only once the primary serves; it waits up to its
 * timeout and returns false when nobody listens. The tests also check that the folder ends
 * owner-only, that a folder reached through a link is refused before anything is written, and
 * where instance_folder puts the folder.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "shell/iterate_until.h"
#include "shell/single_instance.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::shell;
using namespace std::chrono_literals;

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
    test::TempDir dir;
    auto const folder = dir / "com.morvane";
    auto first = SingleInstance::acquire(folder);
    ASSERT_TRUE(first.is_primary());
    // Masking with perms::all keeps only the permission bits, so the check demands exactly owner
    // read, write and execute and nothing for group or others.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    std::vector<std::vector<std::string>> received;
    // The callback only collects each handed-over list; the check below waits for it through
    // iterate_until rather than a fixed sleep.
    first.serve([&](std::vector<std::string> args) { received.push_back(std::move(args)); });

    // The lock belongs to an open file, so a second acquire in this process plays the later launch.
    auto second = SingleInstance::acquire(folder);
    EXPECT_FALSE(second.is_primary());
    bool delivered = false;
    // hand_over blocks until delivery or timeout, so it runs on its own thread while this thread
    // keeps the primary's side going. The list holds bytes above ASCII and an empty string, to
    // show both arrive unchanged.
    std::thread launch{[&] { delivered = second.hand_over({"--flag", "caf\xC3\xA9", ""}, 10s); }};
    ASSERT_TRUE(test::iterate_until([&] { return !received.empty(); }));
    // Joining before reading delivered keeps the flag's write on the other thread ordered before
    // the check.
    launch.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(received.front(), (std::vector<std::string>{"--flag", "caf\xC3\xA9", ""}));
}

TEST(SingleInstance, TheLockIsFreedWhenTheRunningInstanceEnds) {
    test::TempDir dir;
    {
        auto first = SingleInstance::acquire(dir.path());
        ASSERT_TRUE(first.is_primary());
        first.serve([](std::vector<std::string>) {});
    }
    // Leaving the block destroyed first, which must release the lock; otherwise this acquire would
    // come back non-primary.
    auto again = SingleInstance::acquire(dir.path());
    EXPECT_TRUE(again.is_primary());
    // A socket file left by the ended instance does not stop the new one from listening.
    EXPECT_NO_THROW(again.serve([](std::vector<std::string>) {}));
}

TEST(SingleInstance, HandOverGivesUpWhenNobodyListens) {
    test::TempDir dir;
    auto first = SingleInstance::acquire(dir.path());
    auto second = SingleInstance::acquire(dir.path());
    ASSERT_FALSE(second.is_primary());
    auto const start = std::chrono::steady_clock::now();
    // first never called serve, so nothing listens. The 200ms limit must end the wait with false,
    // well inside the 10s bound checked next.
    EXPECT_FALSE(second.hand_over({"x"}, 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(SingleInstance, RefusesAFolderThatIsALinkAndNarrowsAnOpenOne) {
    test::TempDir dir;
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    // The cast discards the returned guard, since only the throw matters here.
    EXPECT_THROW(static_cast<void>(SingleInstance::acquire(dir / "link")), std::runtime_error);
    // The refusal comes before any file is created through the link.
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "instance.lock"));

    fs::create_directory(dir / "open");
    // The folder starts open to everyone (0777) so the check below shows acquire narrowing an
    // existing folder, not only one it creates.
    fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    auto guard = SingleInstance::acquire(dir / "open");
    EXPECT_EQ(fs::status(dir / "open").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(SingleInstance, FolderFollowsTheRuntimeDirectoryElseTheTemporaryRoot) {
    test::TempDir dir;
    {
        // ScopedEnv sets the variable for the block and restores it at the block's end.
        test::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
        EXPECT_EQ(instance_folder(), dir / "com.morvane");
    }
    {
        // With no runtime directory the folder moves below TMPDIR, into a name carrying the user
        // id so users sharing that root don't collide.
        test::ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
        test::ScopedEnv tmp{"TMPDIR", dir.path().string()};
        EXPECT_EQ(instance_folder(), dir / ("morvane-" + std::to_string(::getuid())) / "instance");
    }
}
