/*
 * Tests the helpers that put downloaded and exported files in their final place. They cover
 * finding an existing output by extension, moving a temporary file to its final name without
 * replacing anything, and choosing unique output names when moves race or the name is too long.
 * Cross-file-system cases use ShmDir, a scratch folder under /dev/shm, so the move there cannot
 * rename and has to copy. The staging-sweep test builds hidden ".moving" names from dead, live and
 * reused process ids and start ticks, then checks which ones a later move into the folder removes.
 * Each test works in its own TempDir, and names_in lists a folder so outcomes can be compared.
 */
#include "toolchain/media_files.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_start.h"
#include "platform/staging.h"
#include "support/process_groups.h"
#include "support/temp_dir.h"

namespace morvane::commands::media {
namespace {

namespace fs = std::filesystem;
using test::names_in;

// A folder on another file system than the test's temporary folder, so renames between them fail with EXDEV.
class ShmDir {
  public:
    // mkdtemp rewrites the trailing XXXXXX inside the buffer, so templ's data is passed. On
    // failure path_ stays empty, which every user checks with ASSERT_FALSE before touching the
    // folder.
    ShmDir() {
        std::string templ = "/dev/shm/morvane-media-XXXXXX";
        if (::mkdtemp(templ.data()) != nullptr) {
            path_ = templ;
        }
    }
    // Copying is deleted so that only one object ever removes the folder in its destructor.
    ShmDir(ShmDir const&) = delete;
    ShmDir& operator=(ShmDir const&) = delete;
    ~ShmDir() {
        // The error_code overload of remove_all keeps a failed cleanup from throwing out of the
        // destructor.
        std::error_code ec;
        if (!path_.empty()) {
            fs::remove_all(path_, ec);
        }
    }
    [[nodiscard]] fs::path const& path() const { return path_; }

  private:
    fs::path path_;
};

// An empty extension list and a missing file both give nullopt. A finished clip.m4a is found. Once
// clip.mp4.part appears, mp4 wins over the existing m4a, and the listing afterwards shows the
// .part was completed as clip.mp4 rather than copied.
TEST(PickExistingWithExt, FindsFileOrFinishesPartialDownload) {
    test::TempDir dir;
    EXPECT_EQ(pick_existing_with_ext(dir / "clip", {"mp4", "m4a"}), std::nullopt);
    EXPECT_EQ(pick_existing_with_ext(dir / "clip", {}), std::nullopt);

    test::write_file(dir / "clip.m4a", "a");
    EXPECT_EQ(pick_existing_with_ext(dir / "clip", {"mp4", "m4a"}), dir / "clip.m4a");

    test::write_file(dir / "clip.mp4.part", "v");
    EXPECT_EQ(pick_existing_with_ext(dir / "clip", {"mp4", "m4a"}), dir / "clip.mp4");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"clip.m4a", "clip.mp4"}));
}

TEST(MoveTempToFinal, RenamesOrCopiesWithoutReplacing) {
    test::TempDir dir;
    test::write_file(dir / "a.tmp", "first");
    // move_temp_to_final returns an error code, so EXPECT_FALSE here means the move succeeded.
    EXPECT_FALSE(move_temp_to_final(dir / "a.tmp", dir / "a.mp4"));
    EXPECT_EQ(test::read_file(dir / "a.mp4"), "first");

    test::write_file(dir / "b.tmp", "second");
    // Moving onto a taken name fails with file_exists and leaves both the old content and b.tmp
    // untouched, as the final listing shows.
    EXPECT_EQ(move_temp_to_final(dir / "b.tmp", dir / "a.mp4"), std::errc::file_exists);
    EXPECT_EQ(test::read_file(dir / "a.mp4"), "first");

    ShmDir other;
    ASSERT_FALSE(other.path().empty());
    test::write_file(other.path() / "c.tmp", std::string(300000, 'x'));
    // From /dev/shm a rename cannot cross file systems, so this move copies all 300000 bytes and
    // then removes the source.
    EXPECT_FALSE(move_temp_to_final(other.path() / "c.tmp", dir / "c.mp4"));
    EXPECT_EQ(test::read_file(dir / "c.mp4").size(), 300000U);
    EXPECT_FALSE(fs::exists(other.path() / "c.tmp"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.mp4", "b.tmp", "c.mp4"}));
}

TEST(MoveTempToFinal, AFailedCopyLeavesNoPartialFile) {
    test::TempDir dir;
    ShmDir other;
    ASSERT_FALSE(other.path().empty());
    test::write_file(other.path() / "big.tmp", std::string(1 << 20, 'x'));

    // Files this process writes may not grow past 64 KiB: the copy fails half-way with EFBIG.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that passing the size limit makes the write fail with EFBIG instead of
    // killing the test process.
    auto* const old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // No ASSERT sits between this call and the restore of the limit and handler, so they are put
    // back whatever the move returns.
    auto const error = move_temp_to_final(other.path() / "big.tmp", dir / "big.mp4");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    // The failure is reported, neither big.mp4 nor a staging file is left in dir, and the source
    // in /dev/shm still exists.
    EXPECT_TRUE(error);
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_TRUE(fs::exists(other.path() / "big.tmp"));
}

// Staging names look like .<name>.moving-<pid>[-<start>]-<n>. A move into a folder removes those
// whose maker is gone: a dead pid, or a live pid whose start ticks differ. It keeps names whose
// maker still runs, names of this process, and names off the pattern, such as one without a
// leading dot or with nothing after the pid.
TEST(MoveTempToFinal, AKilledMovesStagingFileGoesWithTheNextMoveIntoTheFolder) {
    test::TempDir dir;
    ShmDir other;
    ASSERT_FALSE(other.path().empty());
    auto const dead = std::to_string(test::ended_pid());
    auto const running = std::to_string(::getppid());
    auto const mine = std::to_string(::getpid());
    // Names carry the maker's pid and start; a name without the start (an older version's) goes by the pid alone.
    auto const running_start = std::to_string(process_start::ticks_of(::getppid()).value());
    auto const my_start = std::to_string(process_start::own_ticks().value());
    // Adding one to real start ticks gives a start the live process does not have, for example
    // 5000 becomes 5001. The name then looks like an earlier holder of the same pid made it.
    auto const other_start = [](std::string const& start) { return std::to_string(std::stoull(start) + 1); };
    // The prefix shows the layout the lists below copy: a hidden name beside the target with pid
    // and start ticks after the tag.
    EXPECT_TRUE(staging::staging_path(dir / "d.mp4", "moving")
                    .filename()
                    .string()
                    .starts_with(".d.mp4.moving-" + mine + "-" + my_start + "-"));
    std::vector<std::string> const swept{
        ".whole0.mp4.moving-" + dead + "-1", ".whole1.mp4.moving-" + dead + "-" + running_start + "-1",
        ".reused.mp4.moving-" + running + "-" + other_start(running_start) + "-0", // a pid another process now has
        ".earlier.mp4.moving-" + mine + "-" + other_start(my_start) + "-3",        // this pid, an earlier process
    };
    std::vector<std::string> const kept{
        ".live.mp4.moving-" + running + "-0",
        ".live.mp4.moving-" + running + "-" + running_start + "-1",
        ".mine.mp4.moving-" + mine + "-7",
        ".mine.mp4.moving-" + mine + "-" + my_start + "-8",
        ".notes.moving-" + dead,
        "x.mp4.moving-" + dead + "-2",
    };
    // Afterwards the folder holds exactly the kept names plus c.mp4. expected is sorted to match
    // the order names_in yields.
    auto expected = kept;
    expected.emplace_back("c.mp4");
    std::sort(expected.begin(), expected.end());
    // The folder is swept whether the move renames or copies.
    for (auto const& from : {dir.path(), other.path()}) {
        SCOPED_TRACE(from);
        // Each source gets its own target folder, so the rename round and the copy round cannot
        // see each other's leftovers.
        auto const folder = dir / ("into from " + from.filename().string());
        fs::create_directories(folder);
        for (auto const& names : {swept, kept}) {
            for (auto const& name : names) {
                test::write_file(folder / name, "partial");
            }
        }
        test::write_file(from / "c.tmp", "whole");

        EXPECT_FALSE(move_temp_to_final(from / "c.tmp", folder / "c.mp4"));

        EXPECT_EQ(names_in(folder), expected);
    }
}

// Eight threads race to move t0 to t7 into out under the stem Clip. Clip.mp4 exists and Clip
// (1).mp4 is a dangling link, so both count as taken. The eight moves must then fill (2) to (9),
// and Clip (9).mp4 has to appear.
TEST(MoveToUniqueOutput, ConcurrentMovesGetDistinctNames) {
    test::TempDir dir;
    fs::create_directories(dir / "out");
    test::write_file(dir / "out" / "Clip.mp4", "existing");
    fs::create_symlink(dir / "nowhere", dir / "out" / "Clip (1).mp4"); // a dangling link is taken too

    constexpr int count = 8;
    for (int i = 0; i < count; ++i) {
        test::write_file(dir / ("t" + std::to_string(i)), std::to_string(i));
    }
    // Each thread writes only its own slot of moved, so no lock is needed; all threads are joined
    // before the slots are read.
    std::vector<MovedFile> moved(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(
            [&, i] { moved[i] = move_to_unique_output(dir / ("t" + std::to_string(i)), dir / "out", "Clip", ".mp4"); });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<fs::path> paths;
    for (int i = 0; i < count; ++i) {
        EXPECT_FALSE(moved[i].error) << moved[i].error.message();
        EXPECT_EQ(test::read_file(moved[i].path), std::to_string(i));
        paths.insert(moved[i].path);
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(test::read_file(dir / "out" / "Clip.mp4"), "existing");
    EXPECT_FALSE(paths.contains(dir / "out" / "Clip (1).mp4"));
    EXPECT_TRUE(paths.contains(dir / "out" / "Clip (9).mp4"));
}

// The 300-byte stem is cut so the whole name fits. 250 bytes plus ".mp4" gives 254; 251 would
// still fit but would split the last two-byte é. The second file needs " (1)", four more bytes, so
// its stem drops to 246. The extension is passed without a dot, yet the result has one.
TEST(MoveToUniqueOutput, ANameTooLongForTheFileSystemIsCutOnACharacterBoundary) {
    test::TempDir dir;
    ShmDir other; // across file systems the hidden staging name must fit as well
    ASSERT_FALSE(other.path().empty());
    std::string stem;
    for (int i = 0; i < 150; ++i) {
        stem += "\xc3\xa9"; // é: 300 bytes in all
    }
    std::vector<std::string> saved;
    for (int i = 0; i < 2; ++i) {
        test::write_file(other.path() / "t", std::to_string(i));
        auto const moved = move_to_unique_output(other.path() / "t", dir.path(), stem, "mp4");
        ASSERT_FALSE(moved.error) << moved.error.message();
        EXPECT_EQ(test::read_file(moved.path), std::to_string(i));
        saved.push_back(moved.path.filename().string());
    }
    EXPECT_EQ(saved[0], stem.substr(0, 250) + ".mp4"); // 251 bytes would split a character
    EXPECT_EQ(saved[1], stem.substr(0, 246) + " (1).mp4");
    EXPECT_EQ(names_in(dir.path()).size(), 2U);
}

} // namespace
} // namespace morvane::commands::media
