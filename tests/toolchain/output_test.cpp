/*
 * Tests unique_output_path_with_ext, which picks a free name in a folder for a stem and extension
 * without creating anything. The table covers how the extension is spelled, where leading dots are
 * dropped, and how names are numbered, where the lowest free " (n)" is taken. Two more tests cover
 * symbolic links and check that no file is made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "toolchain/output.h"

namespace fs = std::filesystem;
using morvane::output::unique_output_path_with_ext;

TEST(OutputNames, Table) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string stem;
        std::string ext;
        std::string expected;
    };
    // "..mp3" still gives Song.mp3, an empty extension keeps the dot, a folder blocks a name just
    // as a file does, and with (2) taken the gap at (1) is reused.
    std::vector<Case> const cases = {
        {{}, {}, "Song", "mp3", "Song.mp3"},
        {{}, {}, "Song", ".mp3", "Song.mp3"},
        {{}, {}, "Song", "..mp3", "Song.mp3"},
        {{}, {}, "Song", "", "Song."},
        {{}, {"Song.mp3"}, "Song", ".mp3", "Song (1).mp3"},
        {{"Clip.mp4"}, {}, "Clip", "mp4", "Clip (1).mp4"},
        {{"Clip.mp4", "Clip (1).mp4"}, {}, "Clip", "mp4", "Clip (2).mp4"},
        {{"Clip.mp4", "Clip (2).mp4"}, {}, "Clip", "mp4", "Clip (1).mp4"},
        {{"Clip."}, {}, "Clip", "", "Clip (1)."},
        {{"Clip.mp4"}, {}, "Clip", "mov", "Clip.mov"},
    };
    for (auto const& c : cases) {
        morvane::test::TempDir dir;
        for (auto const& f : c.files) {
            morvane::test::write_file(dir / f, "x");
        }
        for (auto const& f : c.folders) {
            fs::create_directory(dir / f);
        }
        EXPECT_EQ(unique_output_path_with_ext(dir.path(), c.stem, c.ext), dir / c.expected) << c.stem << " / " << c.ext;
    }
}

TEST(OutputNames, LinksCountByTheirTarget) {
    morvane::test::TempDir dir;
    fs::create_symlink(dir / "missing", dir / "A.mp4");
    // A dangling link counts as free here, while a link to an existing file takes its name.
    EXPECT_EQ(unique_output_path_with_ext(dir.path(), "A", "mp4"), dir / "A.mp4");
    morvane::test::write_file(dir / "target", "x");
    fs::create_symlink(dir / "target", dir / "B.mp4");
    EXPECT_EQ(unique_output_path_with_ext(dir.path(), "B", "mp4"), dir / "B (1).mp4");
}

TEST(OutputNames, DoesNotCreateTheFile) {
    morvane::test::TempDir dir;
    auto const p = unique_output_path_with_ext(dir.path(), "X", "mp4");
    EXPECT_FALSE(fs::exists(p));
}
