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
    EXPECT_EQ(startup::kStartMarker.size(), 27u);

    // A second start appends a second marker behind the earlier lines.
    test::write_file(folder / "velomarin.log", test::read_file(folder / "velomarin.log") + "[X] line\n");
    startup::prepare_log(folder);
    EXPECT_EQ(test::read_file(folder / "velomarin.log"),
              "\n--- Velomarin Started ---\n[X] line\n\n--- Velomarin Started ---\n");
    EXPECT_FALSE(fs::exists(folder / "velomarin.1.log"));
}

TEST(StartupLog, RotatesOnlyAboveTheThresholdAndKeepsOneGeneration) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    for (auto const c : {Case{5'242'880, false}, Case{5'242'881, true}, Case{0, false}}) {
        SCOPED_TRACE(c.size);
        test::TempDir dir;
        make_file_of_size(dir / "velomarin.log", c.size);
        test::write_file(dir / "velomarin.1.log", "older generation");
        startup::prepare_log(dir.path());
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(dir / "velomarin.1.log"), c.size);
            EXPECT_EQ(test::read_file(dir / "velomarin.log"), startup::kStartMarker);
        } else {
            EXPECT_EQ(test::read_file(dir / "velomarin.1.log"), "older generation");
            EXPECT_EQ(fs::file_size(dir / "velomarin.log"), c.size + startup::kStartMarker.size());
        }
    }
}

TEST(StartupLog, AFolderThatCannotBeMadeIsIgnored) {
    test::TempDir dir;
    test::write_file(dir / "blocker", "a file where a folder should be");
    startup::prepare_log(dir / "blocker" / "Logs"); // must neither throw nor crash
    EXPECT_FALSE(fs::exists(dir / "blocker" / "Logs"));
}

// Without a home folder the log lies below /tmp, where anyone may plant links: none is followed, neither at a
// folder on the way nor at the log file.
TEST(StartupLog, BelowASharedRootNoPlantedLinkIsFollowed) {
    auto const relative = fs::path{"Library"} / "Logs" / "Velomarin";
    {
        test::TempDir root;
        startup::prepare_log_below_shared_root(root.path(), relative);
        EXPECT_EQ(test::read_file(root / relative / "velomarin.log"), startup::kStartMarker);
    }
    {
        test::TempDir root;
        test::TempDir elsewhere;
        fs::create_symlink(elsewhere.path(), root / "Library");
        startup::prepare_log_below_shared_root(root.path(), relative);
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
    {
        test::TempDir root;
        fs::create_directories(root / relative);
        test::write_file(root / "victim.txt", std::string(5'242'881, 'v'));
        fs::create_symlink(root / "victim.txt", root / relative / "velomarin.log");
        startup::prepare_log_below_shared_root(root.path(), relative);
        EXPECT_EQ(fs::file_size(root / "victim.txt"), 5'242'881u);
        EXPECT_TRUE(fs::is_symlink(root / relative / "velomarin.log"));
        EXPECT_FALSE(fs::exists(root / relative / "velomarin.1.log"));
    }
}

TEST(StartupProof, WritesTheProofAndTruncatesAnOldOne) {
    test::TempDir dir;
    test::write_file(dir / "velomarin_proof.txt", "something much longer than the proof text itself");
    startup::write_proof_file(dir.path());
    EXPECT_EQ(test::read_file(dir / "velomarin_proof.txt"), "MAIN EXECUTED\n");
}

TEST(StartupProof, DoesNotFollowALinkPlantedInItsPlace) {
    test::TempDir dir;
    test::write_file(dir / "victim.txt", "precious");
    fs::create_symlink(dir / "victim.txt", dir / "velomarin_proof.txt");
    startup::write_proof_file(dir.path());
    EXPECT_EQ(test::read_file(dir / "victim.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "velomarin_proof.txt"));
}
