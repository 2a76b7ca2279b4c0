/*
 * Tests the start-up helpers. prepare_log creates the log folder with its parents, makes it and
 * the log owner-only, moves an oversized log to a single older generation and appends a start
 * marker. prepare_log_below_shared_root does the same below a root others can write to, following
 * no link. write_proof_file overwrites a fixed proof file. A log folder that cannot be made is
 * skipped without an exception.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "shell/startup.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::shell;

namespace {

// Creating an empty file and extending it gives any size without building a buffer of that size in
// memory.
void make_file_of_size(fs::path const& file, std::uintmax_t size) {
    test::write_file(file, "");
    fs::resize_file(file, size);
}

} // namespace

TEST(StartupLog, CreatesTheFolderWithParentsAndWritesTheMarkerOnce) {
    test::TempDir dir;
    auto const folder = dir / "home" / "Library" / "Logs" / "Velomarin";
    startup::prepare_log(folder);
    EXPECT_EQ(test::read_file(folder / "velomarin.log"), "\n--- Velomarin Started ---\n");
    // The marker is pinned at 27 bytes: a leading newline, the started line and a trailing
    // newline. The size sums in the rotation test depend on that length.
    EXPECT_EQ(startup::kStartMarker.size(), 27u);

    // A second start appends a second marker behind the earlier lines.
    test::write_file(folder / "velomarin.log", test::read_file(folder / "velomarin.log") + "[X] line\n");
    // The log is still far below the rotation threshold, so this call only appends and no .1 file
    // appears.
    startup::prepare_log(folder);
    EXPECT_EQ(test::read_file(folder / "velomarin.log"),
              "\n--- Velomarin Started ---\n[X] line\n\n--- Velomarin Started ---\n");
    EXPECT_FALSE(fs::exists(folder / "velomarin.1.log"));
}

// Others cannot read the log or enter its folder, whatever the umask, also when an earlier version left the log and
// its older generation open to them; folders above that already existed keep their modes.
TEST(StartupLog, TheLogAndItsFolderAreTheOwnersAlone) {
    test::TempDir dir;
    auto const folder = dir / "home" / "Library" / "Logs" / "Velomarin";
    auto const mode = [](fs::path const& p) { return fs::status(p).permissions() & fs::perms::all; };
    fs::create_directories(dir / "home");
    fs::permissions(dir / "home", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // With a umask of 0 new files and folders would get whatever mode they are asked for, so the
    // owner-only modes checked below must be set on purpose.
    mode_t const old = ::umask(0);
    startup::prepare_log(folder);
    // These are the three folders prepare_log had to create; each must end up 0700.
    for (auto const& f : {folder, folder.parent_path(), folder.parent_path().parent_path()}) {
        EXPECT_EQ(mode(f), fs::perms::owner_all) << f;
    }
    EXPECT_EQ(mode(folder / "velomarin.log"), fs::perms::owner_read | fs::perms::owner_write);
    // home existed before the call, so its 0750 mode is left alone.
    EXPECT_EQ(mode(dir / "home"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    for (auto const* name : {"velomarin.log", "velomarin.1.log"}) {
        test::write_file(folder / name, "an earlier run\n");
        fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
    }
    // An existing folder opened to everyone must also be narrowed back to 0700.
    fs::permissions(folder, fs::perms::all);
    startup::prepare_log(folder);
    ::umask(old);
    EXPECT_EQ(mode(folder), fs::perms::owner_all);
    for (auto const* name : {"velomarin.log", "velomarin.1.log"}) {
        EXPECT_EQ(mode(folder / name), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
}

TEST(StartupLog, RotatesOnlyAboveTheThresholdAndKeepsOneGeneration) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    // The threshold is 5,242,880 bytes (5 × 1024 × 1024). A log of exactly that size is kept, one
    // byte more rotates it, and an empty log just receives the marker.
    for (auto const c : {Case{5'242'880, false}, Case{5'242'881, true}, Case{0, false}}) {
        SCOPED_TRACE(c.size);
        test::TempDir dir;
        make_file_of_size(dir / "velomarin.log", c.size);
        test::write_file(dir / "velomarin.1.log", "older generation");
        startup::prepare_log(dir.path());
        if (c.rotated) {
            // Rotation moves the whole log over the older generation, then starts a fresh log
            // holding only the marker.
            EXPECT_EQ(fs::file_size(dir / "velomarin.1.log"), c.size);
            EXPECT_EQ(test::read_file(dir / "velomarin.log"), startup::kStartMarker);
        } else {
            EXPECT_EQ(test::read_file(dir / "velomarin.1.log"), "older generation");
            // Without rotation the log grows by exactly the marker: for example 5,242,880 + 27 =
            // 5,242,907 bytes.
            EXPECT_EQ(fs::file_size(dir / "velomarin.log"), c.size + startup::kStartMarker.size());
        }
    }
}

TEST(StartupLog, AFolderThatCannotBeMadeIsIgnored) {
    test::TempDir dir;
    test::write_file(dir / "blocker", "a file where a folder should be");
    // blocker is a regular file, so no folder can be created below it.
    startup::prepare_log(dir / "blocker" / "Logs"); // must neither throw nor crash
    EXPECT_FALSE(fs::exists(dir / "blocker" / "Logs"));
}

// Without a home folder the log lies below /tmp, where anyone may plant links: none is followed, neither at a
// folder on the way nor at the log file.
TEST(StartupLog, BelowASharedRootNoPlantedLinkIsFollowed) {
    auto const relative = fs::path{"Library"} / "Logs" / "Velomarin";
    {
        test::TempDir root;
        // With no links in the way, the log is created under the root like prepare_log would
        // create it.
        startup::prepare_log_below_shared_root(root.path(), relative);
        EXPECT_EQ(test::read_file(root / relative / "velomarin.log"), startup::kStartMarker);
    }
    {
        test::TempDir root;
        test::TempDir elsewhere;
        // Library is a link to another folder; had it been followed, the log would appear inside
        // elsewhere.
        fs::create_symlink(elsewhere.path(), root / "Library");
        startup::prepare_log_below_shared_root(root.path(), relative);
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
    {
        test::TempDir root;
        fs::create_directories(root / relative);
        test::write_file(root / "victim.txt", std::string(5'242'881, 'v'));
        // The log name is a link to an oversized file. Following it would rotate or append to the
        // victim.
        fs::create_symlink(root / "victim.txt", root / relative / "velomarin.log");
        startup::prepare_log_below_shared_root(root.path(), relative);
        // The victim keeps its size, the link stays a link and no older generation is made from
        // it.
        EXPECT_EQ(fs::file_size(root / "victim.txt"), 5'242'881u);
        EXPECT_TRUE(fs::is_symlink(root / relative / "velomarin.log"));
        EXPECT_FALSE(fs::exists(root / relative / "velomarin.1.log"));
    }
}

TEST(StartupProof, WritesTheProofAndTruncatesAnOldOne) {
    test::TempDir dir;
    test::write_file(dir / "velomarin_proof.txt", "something much longer than the proof text itself");
    // The old text is longer than the proof, so an exact match shows the file was truncated, not
    // overwritten in place.
    startup::write_proof_file(dir.path());
    EXPECT_EQ(test::read_file(dir / "velomarin_proof.txt"), "MAIN EXECUTED\n");
}

TEST(StartupProof, DoesNotFollowALinkPlantedInItsPlace) {
    test::TempDir dir;
    test::write_file(dir / "victim.txt", "precious");
    fs::create_symlink(dir / "victim.txt", dir / "velomarin_proof.txt");
    startup::write_proof_file(dir.path());
    // Writing through the link would have replaced the victim's content; the proof name must stay
    // a link to an untouched file.
    EXPECT_EQ(test::read_file(dir / "victim.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "velomarin_proof.txt"));
}
