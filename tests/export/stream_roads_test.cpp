// The roads that read a page's streams with the program's own ffmpeg (frame-exact cut, section, stream copy, audio)
// on sources as sites encode them: x264's defaults with B-frames and AAC, as a progressive file, HLS with MPEG-TS
// segments, HLS with fMP4 segments and segmented DASH. Frame n carries luma 16 + 2 * (n mod 100), so a clip's
// decoded frames name the source frames they came from. Real yt-dlp, ffmpeg and ffprobe over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "export/export_clip.h"
#include "support/fixture_server.h"
#include "support/media_fixtures.h"
#include "tools_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::exports::counted_frames;
using test::exports::frame_lumas;

// ffmpeg's arguments for `seconds` at 25 fps with x264's defaults (high profile, B-frames), a key frame every 2 s,
// and an AAC tone, before the output's own options.
std::vector<std::string> web_source_args(double seconds) {
    auto args = test::exports::brightness_video_args(seconds, 25, "160x90", 50);
    for (auto const* option : {"-preset", "-qp"}) {
        auto const at = std::find(args.begin(), args.end(), option);
        args.erase(at, at + 2);
    }
    args.insert(args.begin() + 4, {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)});
    args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    return args;
}

// 8 s as a progressive file, then the same streams as HLS (TS and fMP4 segments of 2 s) and as segmented DASH.
void make_web_forms(fs::path const& site) {
    auto args = web_source_args(8.0);
    args.insert(args.end(), {"-movflags", "+faststart", (site / "src.mp4").string()});
    test::media::run_ffmpeg(args);
    auto const src = (site / "src.mp4").string();
    test::media::run_ffmpeg({"-i", src, "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                             "-hls_segment_filename", (site / "t%d.ts").string(), (site / "ts.m3u8").string()});
    test::media::run_ffmpeg({"-i", src, "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                             "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                             "-hls_segment_filename", (site / "f%d.m4s").string(), (site / "fmp4.m3u8").string()});
    fs::create_directories(site / "dash");
    test::media::run_ffmpeg({"-i", src, "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "dash", "-seg_duration", "2",
                             "-use_template", "1", "-use_timeline", "0", (site / "dash" / "d.mpd").string()});
}

struct Form {
    char const* name;
    char const* page;
};
constexpr Form kForms[] = {
    {"mp4", "src.mp4"}, {"hls_ts", "ts.m3u8"}, {"hls_fmp4", "fmp4.m3u8"}, {"dash", "dash/d.mpd"}};

class StreamRoadsTest : public test::exports::ExportToolsTest {
  protected:
    void SetUp() override { make_web_forms(site_.path()); }

    // Frames first..first+count-1, in order.
    static void expect_frames(fs::path const& file, int first, long count) {
        auto const lumas = frame_lumas(file);
        ASSERT_EQ(static_cast<long>(lumas.size()), count);
        for (std::size_t k = 0; k < lumas.size(); ++k) {
            ASSERT_NEAR(lumas[k], 16.0 + 2 * ((first + static_cast<int>(k)) % 100), 1.0) << "frame " << k;
        }
    }
};

// 4.5 s lies inside frame 112 (4.48 s) of the progressive file; Out 6.0 closes frame 149: 38 frames. Every road
// starts where the frame-exact cut of the same form starts (every road reads the source's one clock) and holds the
// 38 frames in order; an audio clip holds the range's length.
TEST_F(StreamRoadsTest, EveryRoadOnEveryFormHoldsTheFramesFromInToOut) {
    test::FixtureServer server{site_.path()};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    struct Road {
        char const* name;
        bool reencode;
        bool audio;
        char const* exact_selector; // one that matches no format sends the clip down the section road
        char const* ext;
    };
    Road const roads[] = {{"exact", true, false, "", "mp4"},
                          {"section", true, false, "no-such-format", "mp4"},
                          {"copy", false, false, "", "mp4"},
                          {"mp3", true, true, "", "mp3"}};
    std::uint64_t stamp = 100;
    for (auto const& form : kForms) {
        std::optional<int> first; // where the frame-exact cut of this form starts
        for (auto const& road : roads) {
            auto const name = std::string{form.name} + "_" + road.name;
            SCOPED_TRACE(name);
            auto in = single_clip(server.url(form.page), json{{"start", 4.5}, {"end", 6.0}, {"name", name}}, stamp++);
            in.reencode = road.reencode;
            in.tiktok_selector = road.exact_selector;
            if (road.audio) {
                in.audio = commands::download::AudioChoice{"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}};
            }
            auto const result = commands::download::export_clip(in, setup).to_json();
            ASSERT_EQ(result["ok"], true) << result.dump() << test::exports::read_text(log_);
            fs::path const file = result["path"].get<std::string>();
            EXPECT_EQ(file, out_ / (name + "." + road.ext));
            if (road.audio) {
                EXPECT_NEAR(test::media::duration_of(file), 1.5, 0.06);
                continue;
            }
            auto const lumas = frame_lumas(file);
            ASSERT_FALSE(lumas.empty());
            if (!first) {
                first = static_cast<int>(std::lround((lumas.front() - 16.0) / 2.0)) + 100;
                if (std::string{form.name} == "mp4") {
                    EXPECT_EQ(*first, 112);
                }
            }
            expect_frames(file, *first, 38);
            EXPECT_EQ(test::exports::stream_field(file, "a:0", "codec_name"), "aac");
        }
    }
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

// The marks of a DASH page: 19.93 s and 21.47 s. The frame-exact cut reads the manifest's rendition itself; the
// section road measures where its section begins instead of assuming it: both give the same frames.
TEST_F(StreamRoadsTest, ADashSectionStartsWhereTheFrameExactCutStarts) {
    fs::create_directories(site_ / "long");
    auto args = web_source_args(24.0);
    args.insert(args.end(), {"-f", "dash", "-seg_duration", "2", "-use_template", "1", "-use_timeline", "0",
                             (site_ / "long" / "d.mpd").string()});
    test::media::run_ffmpeg(args);
    test::FixtureServer server{site_.path()};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    std::vector<std::vector<double>> clips;
    std::uint64_t stamp = 200;
    for (auto const* selector : {"", "no-such-format"}) {
        SCOPED_TRACE(selector);
        auto in = single_clip(server.url("long/d.mpd"), json{{"start", 19.93}, {"end", 21.47}}, stamp++);
        in.tiktok_selector = selector;
        auto const result = commands::download::export_clip(in, setup).to_json();
        ASSERT_EQ(result["ok"], true) << result.dump() << test::exports::read_text(log_);
        clips.push_back(frame_lumas(result["path"].get<std::string>()));
        ASSERT_GE(clips.back().size(), 38U);
    }
    auto const log = test::exports::read_text(log_);
    EXPECT_NE(log.find("[EXACT] done i=0"), std::string::npos) << log;
    EXPECT_EQ(log.find("unexpected stream links"), std::string::npos) << log;
    ASSERT_EQ(clips[0].size(), clips[1].size());
    for (std::size_t k = 0; k < clips[0].size(); ++k) {
        ASSERT_NEAR(clips[0][k], clips[1][k], 1.0) << "frame " << k;
    }
}

// A clip whose source loses a segment fails with the tool's reason on every road, and leaves no working file.
TEST_F(StreamRoadsTest, AClipFailedOnAMissingSegmentLeavesNoWorkingFile) {
    fs::remove(site_ / "t2.ts");
    test::FixtureServer server{site_.path()};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    std::uint64_t stamp = 300;
    for (bool const reencode : {true, false}) {
        SCOPED_TRACE(reencode ? "re-encoded" : "stream copy");
        auto in = single_clip(server.url("ts.m3u8"), json{{"start", 3.5}, {"end", 5.5}}, stamp++);
        in.reencode = reencode;
        auto const result = commands::download::export_clip(in, setup).to_json();
        EXPECT_EQ(result["ok"], false) << result.dump();
        EXPECT_TRUE(fs::is_empty(temp_.path())) << fs::directory_iterator {
            temp_.path()
            } -> path();
        EXPECT_TRUE(fs::is_empty(out_.path()));
    }
}

} // namespace
} // namespace morvane
