/*
 * Tests OpenedFile, which keeps a regular file open and hands external tools a path that reaches
 * that same open file. It also tests holds_media, which decides through ffprobe whether the open
 * file is media. The first test changes what the path names after opening and checks that ffprobe
 * still reads the original. The second lists what open refuses. The third checks that list files
 * naming other files are not media. ffprobe_format runs the real ffprobe and returns its trimmed
 * format line.
 */
#include "toolchain/opened_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/media_fixtures.h"
#include "support/media_fixtures_more.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/media_input.h"
#include "toolchain/process.h"
#include "toolchain/strings_util.h"

namespace morvane::local_files {
namespace {

namespace fs = std::filesystem;
namespace fixtures = test::media;

// Prints format_name,duration as CSV; an empty string means ffprobe read nothing.
std::string ffprobe_format(std::vector<std::string> args) {
    auto cmd = proc::command("/usr/bin/ffprobe");
    cmd.add_args({"-v", "error", "-show_entries", "format=format_name,duration", "-of", "csv=p=0"});
    cmd.add_args(args);
    return std::string{strings::trim(proc::run(std::move(cmd)).out)};
}

TEST(OpenedFile, ToolsReadTheFileThatWasOpenedWhateverThePathNamesLater) {
    test::TempDir dir;
    auto const path = dir / "clip.mp4";
    fixtures::make_h264_aac_mp4(path, 1.0);
    auto opened = OpenedFile::open(path);
    ASSERT_TRUE(std::holds_alternative<OpenedFile>(opened));
    auto const& file = std::get<OpenedFile>(opened);
    EXPECT_EQ(file.size(), fs::file_size(path));

    // Another file renamed over the path, then a link to yet another one in its place.
    fixtures::make_vp9_opus_webm(dir / "other.webm", 3.0);
    fs::rename(dir / "other.webm", path);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // The identity (device, inode) of the open file differs from whatever now sits at the path,
    // which shows the swap really happened.
    EXPECT_NE(file.identity(), (Identity{now.st_dev, now.st_ino}));
    // tool_path still leads ffprobe to the opened 1-second mp4, not to the 3-second webm now at
    // the path, nor later to the link.
    EXPECT_EQ(ffprobe_format({file.tool_path()}), R"("mov,mp4,m4a,3gp,3g2,mj2",1.000000)");
    fs::remove(path);
    fs::create_symlink(fixtures::h264_aac_mp4(), path);
    EXPECT_EQ(ffprobe_format({file.tool_path()}), R"("mov,mp4,m4a,3gp,3g2,mj2",1.000000)");
}

TEST(OpenedFile, OnlyRegularFilesOpen) {
    test::TempDir dir;
    test::write_file(dir / "plain.mp4", "bytes");
    fs::create_symlink(dir / "plain.mp4", dir / "link.mp4");
    fs::create_directory(dir / "folder.mp4");
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);

    // Links are followed by default, so a link to a plain file opens.
    EXPECT_TRUE(std::holds_alternative<OpenedFile>(OpenedFile::open(dir / "link.mp4")));
    struct Case {
        fs::path path;
        Links links;
    };
    // Each refused case gives NotFile: a missing path, a folder, a FIFO, a device, and with
    // RefuseLast a link as the last component.
    Case const refused[] = {
        {dir / "missing.mp4", Links::Follow}, {dir / "folder.mp4", Links::Follow},
        {dir / "fifo.mp4", Links::Follow}, // no writer: an open that waited would never return
        {"/dev/null", Links::Follow},         {dir / "link.mp4", Links::RefuseLast},
    };
    for (auto const& c : refused) {
        auto const opened = OpenedFile::open(c.path, c.links);
        ASSERT_TRUE(std::holds_alternative<OpenError>(opened)) << c.path;
        EXPECT_EQ(std::get<OpenError>(opened), OpenError::NotFile) << c.path;
    }
}

TEST(OpenedFile, ListsThatNameOtherFilesAreNoMedia) {
    test::TempDir dir;
    test::TestBundle bundle;
    for (auto const& list : fixtures::make_lists_naming(dir.path())) {
        // Plain ffprobe follows the list to the secret; limited to media it does not open the list at all.
        EXPECT_NE(ffprobe_format({list.string()}), "") << list;
        auto const file = std::get<OpenedFile>(OpenedFile::open(list));
        EXPECT_FALSE(holds_media(file, bundle.resolver())) << list;
        // media_input_args limits ffprobe to media input. With those options placed before the
        // list, ffprobe prints nothing.
        auto const args = commands::media::media_input_args();
        std::vector<std::string> limited(args);
        limited.push_back(list.string());
        EXPECT_EQ(ffprobe_format(limited), "") << list;
    }
    fixtures::make_vp9_opus_webm(dir / "clip.webm", 1.0);
    fixtures::make_mp3(dir / "song.mp3", 1.0);
    // secret.ts, the file the lists point at, is media itself, so the lists are refused for what
    // they are, not for their target.
    for (auto const& media : {fixtures::h264_aac_mp4(), dir / "clip.webm", dir / "song.mp3", dir / "secret.ts"}) {
        EXPECT_TRUE(holds_media(std::get<OpenedFile>(OpenedFile::open(media)), bundle.resolver())) << media;
    }
}

} // namespace
} // namespace morvane::local_files
