// The roads that read a page's streams with the program's own ffmpeg (frame-exact cut, section, stream copy, audio)
// on sources as sites encode them (support/web_sources.h, and segmented DASH): x264's defaults with B-frames and
// AAC. Frame n carries luma 16 + 2 * (n mod 100), so a clip's decoded frames name the source frames they came
// from. Real yt-dlp, ffmpeg and ffprobe over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "export/export_clip.h"
#include "support/fixture_server.h"
#include "support/media_fixtures.h"
#include "support/web_sources.h"
#include "tools_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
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

class StreamRoadsTest : public test::exports::ExportToolsTest {
  protected:
    // Frames first..first+count-1, in order.
    static void expect_frames(fs::path const& file, long first, long count) {
        auto const lumas = frame_lumas(file);
        ASSERT_EQ(static_cast<long>(lumas.size()), count);
        for (std::size_t k = 0; k < lumas.size(); ++k) {
            ASSERT_EQ(test::web::frame_number(lumas[k]), (first + static_cast<long>(k)) % 100) << "frame " << k;
        }
    }
};

// Marks 2.5 s and 4.0 s on every form of the sites' encoding, at 25 and at
// 30000/1001 fps: every road's clip holds the frames from the one the page shows at In up to the one it shows at Out,
// in order; an audio clip holds the range's length.
TEST_F(StreamRoadsTest, EveryRoadOnEveryFormHoldsTheFramesFromInToOut) {
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    struct Road {
        char const* name;
        bool reencode;
        bool audio;
        char const* exact_selector; // one that matches no format sends the clip down the section road
    };
    Road const roads[] = {{"exact", true, false, ""},
                          {"section", true, false, "no-such-format"},
                          {"copy", false, false, ""},
                          {"mp3", true, true, ""}};
    std::uint64_t stamp = 100;
    for (auto const rate : {test::web::k25, test::web::kNtsc}) {
        for (auto const form :
             {test::web::Form::Mp4, test::web::Form::HlsTs, test::web::Form::HlsFmp4, test::web::Form::Dash}) {
            auto const& source = test::web::source(form, rate);
            test::FixtureServer server{source.folder};
            for (auto const& road : roads) {
                SCOPED_TRACE(source.name + ", " + road.name);
                auto in = single_clip(server.url(source.page), json{{"start", 2.5}, {"end", 4.0}}, stamp++);
                in.reencode = road.reencode;
                in.tiktok_selector = road.exact_selector;
                if (road.audio) {
                    in.audio = commands::download::AudioChoice{"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}};
                }
                auto const result = commands::download::export_clip(in, setup).to_json();
                ASSERT_EQ(result["ok"], true) << result.dump() << test::exports::read_text(log_);
                fs::path const file = result["path"].get<std::string>();
                if (road.audio) {
                    EXPECT_NEAR(test::media::duration_of(file), 1.5, 0.06);
                } else {
                    expect_frames(file, test::web::frame_at(source, 2.5), test::web::frames_between(source, 2.5, 4.0));
                    EXPECT_EQ(test::exports::stream_field(file, "a:0", "codec_name"), "aac");
                }
                fs::remove(file);
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

// A stream copy ends in decoding order: a frame shown just before Out may be decoded from one shown after it (a
// B-frame's reference). Wherever Out lies, the copy shows exactly the frames up to it.
TEST_F(StreamRoadsTest, AStreamCopyEndsOnTheFrameBeforeOut) {
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    auto const& source = test::web::source(test::web::Form::HlsTs, test::web::k25);
    test::FixtureServer server{source.folder};
    std::uint64_t stamp = 500;
    for (double const out : {4.1, 4.2, 4.3, 4.4}) {
        SCOPED_TRACE(out);
        auto in = single_clip(server.url(source.page), json{{"start", 2.5}, {"end", out}}, stamp++);
        in.reencode = false;
        auto const result = commands::download::export_clip(in, setup).to_json();
        ASSERT_EQ(result["ok"], true) << result.dump();
        expect_frames(result["path"].get<std::string>(), test::web::frame_at(source, 2.5),
                      test::web::frames_between(source, 2.5, out));
        fs::remove(result["path"].get<std::string>());
    }
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

// The marks of a segmented DASH page: 19.93 s and 21.47 s. The frame-exact cut reads the manifest's rendition
// itself; the section road measures where its section begins instead of assuming it. Both give frames 498 to 535, on
// the video's own clock as the window shows it: the AAC priming that reading the manifest puts before the first
// picture is no sound ahead of it.
TEST_F(StreamRoadsTest, ADashSectionStartsWhereTheFrameExactCutStarts) {
    fs::create_directories(site_ / "long");
    auto args = web_source_args(24.0);
    args.insert(args.end(), {"-f", "dash", "-seg_duration", "2", "-use_template", "1", "-use_timeline", "0",
                             (site_ / "long" / "d.mpd").string()});
    test::media::run_ffmpeg(args);
    test::FixtureServer server{site_.path()};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    std::uint64_t stamp = 200;
    for (auto const* selector : {"", "no-such-format"}) {
        SCOPED_TRACE(selector);
        auto in = single_clip(server.url("long/d.mpd"), json{{"start", 19.93}, {"end", 21.47}}, stamp++);
        in.tiktok_selector = selector;
        auto const result = commands::download::export_clip(in, setup).to_json();
        ASSERT_EQ(result["ok"], true) << result.dump() << test::exports::read_text(log_);
        expect_frames(result["path"].get<std::string>(), 498, 38);
    }
    auto const log = test::exports::read_text(log_);
    EXPECT_NE(log.find("[EXACT] done i=0"), std::string::npos) << log;
    EXPECT_EQ(log.find("unexpected stream links"), std::string::npos) << log;
}

// A clip whose source loses a segment fails with the tool's reason on every road, and leaves no working file.
TEST_F(StreamRoadsTest, AClipFailedOnAMissingSegmentLeavesNoWorkingFile) {
    auto args = web_source_args(8.0);
    args.insert(args.end(), {"-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-hls_segment_filename",
                             (site_ / "t%d.ts").string(), (site_ / "ts.m3u8").string()});
    test::media::run_ffmpeg(args);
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

// A stream copy of a page whose video is gone (an upstream file swapped for one of sound alone) fails: a clip that
// lost a kind of stream the source has is no clip.
TEST_F(StreamRoadsTest, AStreamCopyThatLostItsVideoFails) {
    test::media::make_dash_audio_m4a(site_ / "a.m4a", 4.0);
    test::FixtureServer server{site_.path()};
    json const format{{"url", server.url("a.m4a")}, {"vcodec", "avc1.64001f"}, {"acodec", "mp4a.40.2"}, {"fps", 25}};
    bundle_.shell_tool("yt-dlp", "echo '" + format.dump() + "'");
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    auto in = single_clip("https://page.example/v", json{{"start", 1.0}, {"end", 2.0}}, 600);
    in.reencode = false;
    auto const result = commands::download::export_clip(in, setup).to_json();
    EXPECT_EQ(result["ok"], false) << result.dump();
    EXPECT_EQ(result["reason"], "clip_failed");
    EXPECT_FALSE(result.value("details", "").empty());
    EXPECT_TRUE(fs::is_empty(out_.path()));
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

// A clip whose section ffmpeg refuses fails with ffmpeg's own words, on the roads that take sections.
TEST_F(StreamRoadsTest, AFailedSectionKeepsTheToolsReason) {
    bundle_.shell_tool("yt-dlp", R"(echo '{"url":"http://127.0.0.1:9/v.mp4","acodec":"aac","fps":25}')");
    bundle_.shell_tool("ffmpeg", "echo 'Output file #0 does not contain any stream' >&2; exit 1");
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    std::uint64_t stamp = 400;
    for (bool const audio : {false, true}) {
        SCOPED_TRACE(audio ? "mp3" : "stream copy");
        auto in = single_clip("https://page.example/v", json{{"start", 1.0}, {"end", 2.0}}, stamp++);
        in.reencode = false;
        if (audio) {
            in.audio = commands::download::AudioChoice{"mp3", {"-c:a", "libmp3lame"}};
        }
        auto const result = commands::download::export_clip(in, setup).to_json();
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["details"], "ffmpeg failed (exit status: 1): Output file #0 does not contain any stream");
        EXPECT_TRUE(fs::is_empty(temp_.path()));
    }
}

} // namespace
} // namespace morvane
