// The whole-video save with the real yt-dlp against loopback files: an H.264 download is kept as it is, a VP9 one
// is converted and replaced, a folder whose name holds template fields or "(full video)" still works, and an older
// whole-video file in the folder is not taken for the new one.
#include "export/full_video.h"

#include <gtest/gtest.h>

#include "export/output_template.h"
#include "roads_fixtures.h"
#include "support/fixture_server.h"

namespace morvane::test::roads {
namespace {

using commands::download::save_whole_video;
using namespace std::chrono_literals;

struct FullRun : RoadRun {
    FullRun() : RoadRun{"full"} {}

    bool save(std::string const& url, fs::path const& folder) {
        return save_whole_video(app, url, place_in(folder, 2), std::string{"full"}, setup());
    }
    std::vector<std::int64_t> percents(std::string_view phase) const {
        std::vector<std::int64_t> out;
        for (auto const& p : payloads(*app, "export-progress")) {
            if (p["phase"] == phase) {
                out.push_back(p["globalPercent"].get<std::int64_t>());
            }
        }
        return out;
    }
};

std::string bytes_of(fs::path const& file) {
    return read_file(file);
}

TEST(FullVideoNames, OnlyFinishedWholeVideoFilesMatch) {
    using commands::download::is_full_video_name;
    EXPECT_TRUE(is_full_video_name("clip (full video).mp4"));
    EXPECT_TRUE(is_full_video_name("A (full video) talk (full video).webm"));
    EXPECT_FALSE(is_full_video_name("clip (full video).mp4.part"));
    EXPECT_FALSE(is_full_video_name("clip (full video).f137.mp4"));
    EXPECT_FALSE(is_full_video_name("clip (full video).temp.mp4"));
    EXPECT_FALSE(is_full_video_name("clip (full video).f1.mp4.part-Frag3"));
    EXPECT_FALSE(is_full_video_name("clip (full video) (H.264).mp4"));
    EXPECT_FALSE(is_full_video_name("clip (full video)"));
    EXPECT_FALSE(is_full_video_name("clip.mp4"));

    EXPECT_EQ(commands::download::template_in_folder("/x/100% %(id)s", "%(title)s.%(ext)s"),
              "/x/100%% %%(id)s/%(title)s.%(ext)s");
    EXPECT_EQ(commands::download::template_with_ext("/t%/base_1"), "/t%%/base_1.%(ext)s");
}

TEST(FullVideoNames, AudioIsCopiedInTheConversion) {
    EXPECT_EQ(commands::download::audio_copy_args({"-c:v", "libx264", "-c:a", "aac", "-b:a", "192k", "-tag:v", "avc1"}),
              (std::vector<std::string>{"-c:v", "libx264", "-c:a", "copy", "-tag:v", "avc1"}));
    EXPECT_EQ(commands::download::audio_copy_args({"-c:v", "libx264", "-c:a", "aac"}),
              (std::vector<std::string>{"-c:v", "libx264", "-c:a", "copy"}));
}

TEST(FullVideo, PlayableDownloadIsKeptAsItIs) {
    FullRun r;
    media::make_h264_aac_mp4(r.site / "clip.mp4");
    FixtureServer server{r.site.path()};
    auto const calls = r.bundle.root() / "yt-dlp.calls";
    r.bundle.wrap_tool("yt-dlp", calls);

    ASSERT_TRUE(r.save(server.url("clip.mp4"), r.out.path()));
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"clip (full video).mp4"});
    EXPECT_EQ(bytes_of(r.out / "clip (full video).mp4"), bytes_of(r.site / "clip.mp4"));
    auto const download = r.percents("quality_full_video");
    ASSERT_FALSE(download.empty());
    EXPECT_EQ(download.front(), 0);
    EXPECT_TRUE(std::is_sorted(download.begin(), download.end()));
    EXPECT_TRUE(r.percents("quality_full_convert").empty());

    auto const invocations = read_invocations(calls);
    ASSERT_EQ(invocations.size(), 1U);
    auto const& argv = invocations[0];
    auto const at = [&](std::string const& a) { return std::find(argv.begin(), argv.end(), a); };
    ASSERT_NE(at("--ffmpeg-location"), argv.end());
    EXPECT_EQ(*(at("--ffmpeg-location") + 1), r.bundle.tool("ffmpeg").string());
    EXPECT_NE(at("--no-mtime"), argv.end());
    ASSERT_GE(argv.size(), 2U);
    EXPECT_EQ(argv[argv.size() - 2], "--");
    EXPECT_EQ(argv.back(), server.url("clip.mp4"));
}

TEST(FullVideo, UnplayableDownloadIsConvertedAndReplaced) {
    FullRun r;
    media::make_vp9_opus_webm(r.site / "clip.webm");
    FixtureServer server{r.site.path()};

    ASSERT_TRUE(r.save(server.url("clip.webm"), r.out.path()));
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"clip (full video) (H.264).mp4"});
    auto const converted = r.out / "clip (full video) (H.264).mp4";
    EXPECT_EQ(codec_of(converted, "v:0"), "h264");
    EXPECT_EQ(codec_of(converted, "a:0"), "opus") << "the audio is copied";
    EXPECT_NEAR(duration_of(converted), 2.0, 0.2);
    auto const convert = r.percents("quality_full_convert");
    ASSERT_GE(convert.size(), 2U);
    EXPECT_EQ(convert.front(), 0);
    EXPECT_EQ(convert.back(), 100);
    EXPECT_TRUE(std::adjacent_find(convert.begin(), convert.end(), std::greater_equal<>{}) == convert.end())
        << "each value is larger than the one before";
}

TEST(FullVideo, FailedConversionKeepsTheDownload) {
    FullRun r;
    media::make_vp9_opus_webm(r.site / "clip.webm");
    FixtureServer server{r.site.path()};
    // The conversion (the only run that maps "0:v:0") fails; every other ffmpeg run is the real one.
    r.bundle.shell_tool("ffmpeg", "case \"$*\" in *0:v:0*) exit 1;; esac\nexec /usr/bin/ffmpeg \"$@\"");

    EXPECT_TRUE(r.save(server.url("clip.webm"), r.out.path()));
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"clip (full video).webm"})
        << "the unconverted video stays and the conversion's working file is gone";
}

TEST(FullVideo, FolderNamedWithTemplateFieldsAndTheMarker) {
    FullRun r;
    media::make_h264_aac_mp4(r.site / "clip.mp4");
    FixtureServer server{r.site.path()};
    auto const folder = r.out / "exports %(id)s (full video) 100%";
    fs::create_directories(folder);
    // With the marker in the folder's own name, every entry's path contains it: this newer file must not win.
    media::make_vp9_opus_webm(folder / "notes.webm", 1.0);
    fs::last_write_time(folder / "notes.webm", fs::file_time_type::clock::now() + 24h);

    ASSERT_TRUE(r.save(server.url("clip.mp4"), folder));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"clip (full video).mp4", "notes.webm"}));
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"exports %(id)s (full video) 100%"});
    EXPECT_TRUE(r.percents("quality_full_convert").empty());
}

TEST(FullVideo, OlderWholeVideoFileIsNotTaken) {
    FullRun r;
    media::make_vp9_opus_webm(r.site / "clip.webm");
    FixtureServer server{r.site.path()};
    // An earlier export's whole video, H.264, dated later than anything this download writes.
    media::make_h264_aac_mp4(r.out / "Earlier (full video).mp4", 1.0);
    fs::last_write_time(r.out / "Earlier (full video).mp4", fs::file_time_type::clock::now() + 24h);
    auto const earlier = bytes_of(r.out / "Earlier (full video).mp4");

    ASSERT_TRUE(r.save(server.url("clip.webm"), r.out.path()));
    EXPECT_EQ(names_in(r.out.path()),
              (std::vector<std::string>{"Earlier (full video).mp4", "clip (full video) (H.264).mp4"}))
        << "the new VP9 download was found and converted";
    EXPECT_EQ(bytes_of(r.out / "Earlier (full video).mp4"), earlier);
}

TEST(FullVideo, ADownloadThatIsNoVideoIsRemovedAndNotSaved) {
    struct Case {
        char const* name;
        char const* link; // what the page's <video> names
    };
    std::string const entry = "[Desktop Entry]\nType=Application\nName=Holiday\nExec=sh -c true\n";
    for (auto const& c :
         {Case{"another extension", "launch.desktop"}, Case{"a video's name, other bytes", "fake.mp4"}}) {
        SCOPED_TRACE(c.name);
        FullRun r;
        write_file(r.site / c.link, entry);
        write_file(r.site / "page.html", std::string{"<html><head><title>Holiday</title></head><body><video src=\""} +
                                             c.link + "\"></video></body></html>");
        media::make_h264_aac_mp4(r.out / "Earlier (full video).mp4", 1.0);
        FixtureServer server{r.site.path()};

        EXPECT_FALSE(r.save(server.url("page.html"), r.out.path()));
        EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"Earlier (full video).mp4"})
            << "only the earlier video is left, and it does not count as this export's";
    }
}

TEST(FullVideo, FailedDownloadSavesNothing) {
    FullRun r;
    FixtureServer server{r.site.path()};
    EXPECT_FALSE(r.save(server.url("missing.mp4"), r.out.path()));
    EXPECT_TRUE(names_in(r.out.path()).empty());
}

} // namespace
} // namespace morvane::test::roads
