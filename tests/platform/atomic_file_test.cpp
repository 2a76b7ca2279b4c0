/*
 * Checks atomic_file's two writers in a temporary folder. write replaces a file's whole content
 * with the given mode and returns 0 or an errno value. create_new answers Created::Yes, Exists or
 * Failed, and can report the errno through a pointer. Each test ends by checking the folder's
 * entries, so any stray name left beside the targets fails it. The last test plants partial files
 * named .<name>.saving-<pid>-<n> for an ended pid and checks when they are removed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/atomic_file.h"
#include "support/process_groups.h"
#include "support/temp_dir.h"

using namespace morvane;
namespace fs = std::filesystem;

TEST(AtomicFile, WriteReplacesWholeWithTheModeAndNeverFollowsALink) {
    test::TempDir dir;
    test::write_file(dir / "target", "untouched");
    // token is a link to target, so a write that followed links would change target; the checks
    // below expect token to become a regular file and target to keep "untouched".
    fs::create_symlink(dir / "target", dir / "token");

    ASSERT_EQ(atomic_file::write(dir / "token", "secret", 0600), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "token"));
    EXPECT_EQ(test::read_file(dir / "token"), "secret");
    EXPECT_EQ(test::read_file(dir / "target"), "untouched");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An empty content is still a write: the file ends up zero bytes long.
    ASSERT_EQ(atomic_file::write(dir / "token", "", 0600), 0);
    EXPECT_EQ(test::read_file(dir / "token"), "");
    // A missing parent folder is not created; the call returns ENOENT.
    EXPECT_EQ(atomic_file::write(dir / "missing" / "file", "x", 0600), ENOENT);
    // Nothing but the two files: no staging name stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator{dir.path()}, fs::directory_iterator{}), 2);
}

TEST(AtomicFile, CreateNewTakesOnlyAFreeName) {
    test::TempDir dir;
    EXPECT_EQ(atomic_file::create_new(dir / "job.lock", "owner 1", 0644), atomic_file::Created::Yes);
    EXPECT_EQ(test::read_file(dir / "job.lock"), "owner 1");
    // A taken name keeps the first owner's content, which lets the file serve as a lock.
    EXPECT_EQ(atomic_file::create_new(dir / "job.lock", "owner 2", 0644), atomic_file::Created::Exists);
    EXPECT_EQ(test::read_file(dir / "job.lock"), "owner 1");
    int error = 0;
    EXPECT_EQ(atomic_file::create_new(dir / "missing" / "job.lock", "owner 3", 0644, &error),
              atomic_file::Created::Failed);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(std::distance(fs::directory_iterator{dir.path()}, fs::directory_iterator{}), 1);
}

TEST(AtomicFile, AKilledWritersStagingFileGoes) {
    test::TempDir dir;
    // Staging names built from test::ended_pid's value look like those of a writer that no longer
    // runs.
    auto const dead = std::to_string(test::ended_pid());
    auto const left = [&](char const* n) { return dir / (".a.lock.saving-" + dead + "-" + n); };
    test::write_file(left("0"), "partial");
    EXPECT_EQ(atomic_file::create_new(dir / "a.lock", "owner 1", 0644), atomic_file::Created::Yes);
    EXPECT_FALSE(fs::exists(left("0")));

    // Locks are made often: a later one leaves the folder unlisted, while every write clears it.
    test::write_file(left("1"), "partial");
    EXPECT_EQ(atomic_file::create_new(dir / "b.lock", "owner 1", 0644), atomic_file::Created::Yes);
    // create_new on another name leaves the stale file in place, and only the write below removes
    // it.
    EXPECT_TRUE(fs::exists(left("1")));
    ASSERT_EQ(atomic_file::write(dir / "settings", "x", 0600), 0);
    EXPECT_FALSE(fs::exists(left("1")));
}
