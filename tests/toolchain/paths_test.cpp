/*
 * Tests how bundled tools are located. resolve_binary_path_from walks up from an executable inside
 * an .app bundle to Contents/Resources/bin, trying its own bundle first and then an enclosing one.
 * When nothing is found it throws FatalError with a fixed message, and there is no fallback to the
 * search path. The last test copies this test program into a TestBundle and reruns one test there,
 * with an environment variable telling the child which path to expect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/fatal_error.h"
#include "toolchain/paths.h"
#include "toolchain/process.h"

namespace fs = std::filesystem;
using morvane::FatalError;
using morvane::paths::resolve_binary_path_from;
using morvane::test::TempDir;

namespace {

// Only the file's existence matters to the lookup, so it is written empty.
void touch_tool(fs::path const& app, char const* tool) {
    morvane::test::write_file(app / "Contents" / "Resources" / "bin" / tool, "");
}

// Returns the FatalError text, or "<no error>" when resolution succeeds, so tests can compare the
// exact message.
std::string fatal_message(fs::path const& exe, char const* tool) {
    try {
        (void)resolve_binary_path_from(exe, tool);
    } catch (FatalError const& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace

TEST(ToolLocation, FindsToolInOwnBundleThenEnclosingBundle) {
    TempDir dir;
    fs::path const outer = dir / "Outer.app";
    fs::path const inner = outer / "Contents" / "Helpers" / "A.app";
    fs::path const exe = inner / "Contents" / "MacOS" / "morvane";
    fs::create_directories(exe.parent_path());
    touch_tool(outer, "ffmpeg");
    touch_tool(inner, "ffmpeg");

    // The inner A.app is nearest to the executable, so its tool wins. Removing that tool makes the
    // walk go on to Outer.app.
    EXPECT_EQ(resolve_binary_path_from(exe, "ffmpeg"), inner / "Contents/Resources/bin/ffmpeg");

    fs::remove(inner / "Contents/Resources/bin/ffmpeg");
    EXPECT_EQ(resolve_binary_path_from(exe, "ffmpeg"), outer / "Contents/Resources/bin/ffmpeg");
}

TEST(ToolLocation, SuffixTestIsCaseSensitiveAndAcceptsBareDotApp) {
    TempDir dir;
    touch_tool(dir / "X.APP", "ffprobe");
    // The .app suffix match is case-sensitive, so X.APP is not a bundle, while a folder named just
    // .app is one.
    EXPECT_EQ(fatal_message(dir / "X.APP/Contents/MacOS/morvane", "ffprobe"),
              "Failed to resolve bundled binary path for ffprobe");

    touch_tool(dir / ".app", "ffprobe");
    EXPECT_EQ(resolve_binary_path_from(dir / ".app/Contents/MacOS/morvane", "ffprobe"),
              dir / ".app/Contents/Resources/bin/ffprobe");
}

TEST(ToolLocation, FollowsLinksAndIgnoresDanglingOnes) {
    TempDir dir;
    fs::path const bin = dir / "A.app/Contents/Resources/bin";
    fs::create_directories(bin);
    fs::create_symlink("/nonexistent/yt-dlp", bin / "yt-dlp");
    // A link to a missing target counts as no tool. Once the link points at an existing file, the
    // link's own path is returned, not its target.
    EXPECT_EQ(fatal_message(dir / "A.app/Contents/MacOS/morvane", "yt-dlp"),
              "Failed to resolve bundled binary path for yt-dlp");
    fs::remove(bin / "yt-dlp");
    fs::create_symlink("/usr/bin/yt-dlp", bin / "yt-dlp");
    EXPECT_EQ(resolve_binary_path_from(dir / "A.app/Contents/MacOS/morvane", "yt-dlp"), bin / "yt-dlp");
}

TEST(ToolLocation, NoBundleNeverFallsBackToSearchPath) {
    ASSERT_TRUE(fs::exists("/usr/bin/ffprobe"));
    TempDir dir;
    // Even with a real ffprobe on the system, an executable outside any bundle gets FatalError.
    EXPECT_EQ(fatal_message(dir / "bin/morvane", "ffprobe"), "Failed to resolve bundled binary path for ffprobe");
    EXPECT_EQ(fatal_message("/usr/bin/morvane", "ffprobe"), "Failed to resolve bundled binary path for ffprobe");
}

TEST(ToolLocation, TestBinaryOutsideBundle) {
    // The test program itself runs from the build folder, outside any bundle.
    EXPECT_FALSE(morvane::paths::running_from_sandboxed_app());
    EXPECT_THROW((void)morvane::paths::resolve_binary_path("ffprobe"), FatalError);
}

TEST(ToolLocation, TestBundleResolverUsesTheRealWalk) {
    morvane::test::TestBundle bundle;
    auto const resolve = bundle.resolver();
    // The resolver runs the same walk, so removing a tool makes it throw.
    EXPECT_EQ(resolve("ffmpeg"), bundle.bin_dir() / "ffmpeg");
    bundle.remove_tool("ffmpeg");
    EXPECT_THROW((void)resolve("ffmpeg"), FatalError);
}

TEST(ToolLocation, RunningExecutableInsideABundle) {
    // Runs a copy of this test program from a bundle's MacOS folder, which then checks the lookup from its own
    // /proc/self/exe.
    if (char const* expected = std::getenv("MORVANE_EXPECT_BUNDLED_FFMPEG")) {
        EXPECT_TRUE(morvane::paths::running_from_sandboxed_app());
        EXPECT_EQ(morvane::paths::resolve_binary_path("ffmpeg"), fs::path{expected});
        EXPECT_EQ(morvane::paths::bundled_tools()("ffmpeg"), fs::path{expected});
        EXPECT_THROW((void)morvane::paths::resolve_binary_path("not-a-tool"), FatalError);
        return;
    }
    morvane::test::TestBundle bundle{"Bad\xFFName.app"};
    auto const exe = bundle.install_executable(fs::read_symlink("/proc/self/exe"));
    auto cmd = morvane::proc::command(exe);
    cmd.arg("--gtest_filter=ToolLocation.RunningExecutableInsideABundle");
    cmd.env.emplace_back("MORVANE_EXPECT_BUNDLED_FFMPEG", bundle.tool("ffmpeg").string());
    auto const result = morvane::proc::run(cmd);
    EXPECT_TRUE(result.status.success()) << result.out << result.err;
    // A zero exit alone is not enough. The output must also show one passed test, because a filter
    // that matched nothing would also succeed.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}
