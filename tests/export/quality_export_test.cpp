// The quality mode with the real yt-dlp on loopback DASH manifests: H.264/AAC renditions merge by copy, VP9/Opus
// ones are re-encoded, the progress bands only rise, a clip named like the title keeps its file, and a cancel
// during the audio download ends the export as cancelled.
#include "export/quality_export.h"

#include <future>

#include <gtest/gtest.h>

#include "export/edit_lists.h"
#include "export/source_clock.h"
#include "roads_fixtures.h"
#include "support/web_sources.h"
#include "support/fixture_server.h"
#include "support/process_groups.h"

namespace morvane::test::roads {
namespace {

using commands::download::export_quality;
using commands::download::ExportRequest;
using namespace std::chrono_literals;

// Wraps ffmpeg and yt-dlp so each call's arguments are logged to the two files below, which
// read_invocations parses back into argument lists.
struct QualityRun : RoadRun {
    fs::path ffmpeg_calls = bundle.root() / "ffmpeg.calls";
    fs::path ytdlp_calls = bundle.root() / "yt-dlp.calls";

    QualityRun() : RoadRun{"quality"} {
        bundle.wrap_tool("ffmpeg", ffmpeg_calls);
        bundle.wrap_tool("yt-dlp", ytdlp_calls);
    }

    json run(ExportRequest const& request) {
        return export_quality(app, request, place_in(out.path(), request.clips.size()), setup()).to_json();
    }

    // The merge: the ffmpeg call that reads two inputs and writes the merged file.
    std::vector<std::string> merge_call() const {
        for (auto const& argv : read_invocations(ffmpeg_calls)) {
            if (std::count(argv.begin(), argv.end(), std::string{"-i"}) == 2) {
                return argv;
            }
        }
        return {};
    }
};

// Fills only the URL, the clips and the id; every other request field keeps its default.
ExportRequest request_for(std::string url, json clips, std::optional<std::string> id = std::nullopt) {
    ExportRequest r;
    r.url = std::move(url);
    r.clips = std::move(clips);
    r.client_export_id = std::move(id);
    return r;
}

// True only when the run appears as an unbroken stretch, so a flag must sit right before its
// value.
bool contains(std::vector<std::string> const& argv, std::vector<std::string> const& run) {
    return std::search(argv.begin(), argv.end(), run.begin(), run.end()) != argv.end();
}

// A stream copy of a B-frame source ends in decode order: a copy up to Out shows frames from later in the source
// (2.48-4.0 s holds frames 62..99, then 100 and 104). Its edit lists shorten it to the planned frames, and the proof
// refuses a copy that does not hold them.
TEST(QualityExport, ACopyIsShortenedToItsPlanByItsEditListsAndProvenFrameByFrame) {
    auto const& source = web::source(web::Form::Mp4, web::k25);
    TempDir dir;
    TestBundle const bundle;
    auto const tools = bundle.resolver();
    using commands::download::frames_off_plan;
    using commands::download::shorten_presentation;
    // "to" is the Out given to ffmpeg's -to for the raw copy.
    struct Case {
        char const* to;
        bool holds_the_plan; // frames 62..99: 38 frames
    };
    // 3.999 and 5.0 both reach past frame 99 and so can be shortened to frames 62..99. A copy
    // ending at 3.0 stops short of frame 99, and the proof refuses it.
    for (auto const& c : {Case{"3.999", true}, Case{"5.0", true}, Case{"3.0", false}}) {
        SCOPED_TRACE(c.to);
        auto const copy = dir / (std::string{c.to} + ".mp4");
        media::run_ffmpeg({"-ss", "2.479", "-to", c.to, "-i", source.file.string(), "-c", "copy", copy.string()});
        EXPECT_TRUE(frames_off_plan(copy, 38, 25.0, tools).has_value()) << "never the plan as copied";
        // Cuts the presentation to 38 / 25 = 1.52 s, which is the duration checked below.
        ASSERT_TRUE(shorten_presentation(copy, 38 / 25.0));
        auto const refused = frames_off_plan(copy, 38, 25.0, tools);
        if (!c.holds_the_plan) {
            EXPECT_TRUE(refused.has_value());
            continue;
        }
        EXPECT_EQ(refused, std::nullopt);
        std::vector<long> numbers;
        for (double const luma : frame_lumas(copy)) {
            // frame_number turns each frame's luma back into its source frame index.
            numbers.push_back(web::frame_number(luma));
        }
        ASSERT_EQ(numbers.size(), 38U);
        EXPECT_EQ(numbers.front(), 62);
        EXPECT_EQ(numbers.back(), 99);
        EXPECT_NEAR(duration_of(copy), 1.52, 0.03) << "the sound ends with the picture";
    }
    // A file with no media can be neither shortened nor measured, and the proof reports it by that
    // text.
    write_file(dir / "not.mp4", "no movie here");
    EXPECT_FALSE(shorten_presentation(dir / "not.mp4", 1.0));
    EXPECT_EQ(frames_off_plan(dir / "not.mp4", 38, 25.0, tools), "output without a measurable stream");
}

TEST(QualityMerge, CopiesOnlyPlayableStreams) {
    using commands::download::quality_merge_reencodes;
    // H.264, HEVC or AV1 video with AAC audio is copied. A true first argument, VP9, Opus or an
    // unknown codec makes the merge re-encode.
    EXPECT_FALSE(quality_merge_reencodes(false, "h264", "aac"));
    EXPECT_FALSE(quality_merge_reencodes(false, "hevc", "aac"));
    EXPECT_FALSE(quality_merge_reencodes(false, "av1", "aac"));
    EXPECT_TRUE(quality_merge_reencodes(true, "h264", "aac"));
    EXPECT_TRUE(quality_merge_reencodes(false, "vp9", "aac"));
    EXPECT_TRUE(quality_merge_reencodes(false, "h264", "opus"));
    EXPECT_TRUE(quality_merge_reencodes(false, "unknown", "unknown"));
}

TEST(QualityExport, H264AacMergesByCopyAndClipNamedLikeTheTitleKeepsItsFile) {
    QualityRun r;
    make_dash_site(r.site.path(), DashKind::H264Aac);
    FixtureServer server{r.site.path()};
    auto request = request_for(server.url("m.mpd"),
                               json::array({{{"start", 0.0}, {"end", 1.0}, {"name", "Talk"}},
                                            {{"start", 2.0}, {"end", 3.0}, {"name", "My clip"}}}),
                               "q-copy");
    // keep_full also keeps the whole video in the folder. Its title "Talk" is also the first
    // clip's name, which sets up the name clash.
    request.keep_full = true;
    request.source_title = "Talk";

    auto const answer = r.run(request);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    ASSERT_EQ(answer["results"].size(), 2U);
    EXPECT_EQ(answer["results"][0],
              (json{{"index", 0}, {"name", "Talk"}, {"ok", true}, {"path", (r.out / "Talk.mp4").string()}}));
    EXPECT_EQ(answer["results"][1],
              (json{{"index", 1}, {"name", "My clip"}, {"ok", true}, {"path", (r.out / "My_clip.mp4").string()}}));
    // The clip took "Talk.mp4" and the full video moved on to "Talk (1).mp4".
    EXPECT_EQ(names_in(r.out.path()), (std::vector<std::string>{"My_clip.mp4", "Talk (1).mp4", "Talk.mp4"}));
    EXPECT_LT(duration_of(r.out / "Talk.mp4"), 2.5) << "the clip kept its name";
    EXPECT_NEAR(duration_of(r.out / "Talk (1).mp4"), 4.0, 0.3) << "the kept video took the next free name";
    EXPECT_EQ(codec_of(r.out / "Talk (1).mp4", "v:0"), "h264");
    EXPECT_EQ(codec_of(r.out / "Talk (1).mp4", "a:0"), "aac");

    auto const merge = r.merge_call();
    ASSERT_FALSE(merge.empty());
    // H.264 with AAC merges with both streams copied.
    EXPECT_TRUE(contains(merge, {"-c:v", "copy", "-c:a", "copy"}));
    EXPECT_TRUE(names_in(r.temp.path()).empty()) << "work folder, downloads and merged file are gone";

    for (auto const& argv : read_invocations(r.ytdlp_calls)) {
        // Every yt-dlp call uses the bundle's ffmpeg and ends with "--" and then the URL, so the
        // URL is read as an argument, not as an option.
        EXPECT_TRUE(contains(argv, {"--ffmpeg-location", r.bundle.tool("ffmpeg").string()}));
        ASSERT_GE(argv.size(), 2U);
        EXPECT_EQ(argv[argv.size() - 2], "--");
        EXPECT_EQ(argv.back(), server.url("m.mpd"));
    }

    // The bands: each phase starts at its floor, stays within its band, and no value goes down.
    std::vector<std::int64_t> global;
    for (auto const& p : payloads(*r.app, "export-progress")) {
        // Per-clip progress events have no global percent and are left out of the band check.
        if (!p.contains("globalPercent")) {
            continue;
        }
        auto const v = p["globalPercent"].get<std::int64_t>();
        global.push_back(v);
        auto const& phase = p["phase"];
        if (phase == "quality_download_video") {
            EXPECT_TRUE(v >= 10 && v <= 35) << v;
        } else if (phase == "quality_download_audio") {
            EXPECT_TRUE(v >= 35 && v <= 55) << v;
        } else {
            EXPECT_EQ(phase, "quality_merge");
            EXPECT_TRUE(v >= 55 && v <= 95) << v;
        }
        EXPECT_EQ(p["client_export_id"], "q-copy");
        EXPECT_EQ(p["totalClips"], 2);
    }
    ASSERT_GE(global.size(), 3U);
    // The bands are video 10..35, audio 35..55 and merge 55..95. The first value is the video
    // floor, and both boundaries are reached exactly.
    EXPECT_EQ(global.front(), 10);
    EXPECT_TRUE(std::is_sorted(global.begin(), global.end()));
    EXPECT_GT(std::count_if(global.begin(), global.end(), [](auto v) { return v > 10 && v <= 35; }), 0)
        << "the video download's own progress is read";
    EXPECT_NE(std::find(global.begin(), global.end(), 35), global.end());
    EXPECT_NE(std::find(global.begin(), global.end(), 55), global.end());

    EXPECT_EQ(r.app->events_named("export-clip-done").size(), 2U);
    EXPECT_EQ(payloads(*r.app, "export-all-done"),
              std::vector<json>{
                  (json{{"client_export_id", "q-copy"}, {"export_dir", r.out.path().string()}, {"totalClips", 2}})});
}

TEST(QualityExport, Vp9OpusIsReencoded) {
    QualityRun r;
    make_dash_site(r.site.path(), DashKind::Vp9Opus, 3.0);
    FixtureServer server{r.site.path()};
    // An unnamed clip is written as "clip.mp4".
    auto const answer = r.run(request_for(server.url("m.mpd"), json::array({{{"start", 0.5}, {"end", 2.0}}})));
    ASSERT_EQ(answer["results"][0]["ok"], true) << answer.dump();
    fs::path const clip = answer["results"][0]["path"].get<std::string>();
    EXPECT_EQ(clip, r.out / "clip.mp4");
    EXPECT_EQ(codec_of(clip, "v:0"), "h264");
    EXPECT_EQ(codec_of(clip, "a:0"), "aac");
    auto const merge = r.merge_call();
    ASSERT_FALSE(merge.empty());
    // VP9 video is never copied, and Opus becomes AAC.
    EXPECT_FALSE(contains(merge, {"-c:v", "copy"}));
    EXPECT_TRUE(contains(merge, {"-c:a", "aac"}));
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"clip.mp4"}) << "no full video without keep_full";
    EXPECT_TRUE(names_in(r.temp.path()).empty());
}

TEST(QualityExport, CancelDuringAudioDownloadEndsCancelled) {
    QualityRun r;
    TempDir audio_site{"morvane-quality-audio"};
    // The audio rendition comes from a server that stops sending after a few bytes.
    FixtureServer audio_server{audio_site.path(), {.stall_after = 1000}};
    // The manifest points its audio rendition at the stalling server, and the file is copied there
    // next.
    make_dash_site(r.site.path(), DashKind::H264Aac, 4.0, audio_server.url("a.m4a"));
    fs::copy_file(r.site / "a.m4a", audio_site / "a.m4a");
    FixtureServer server{r.site.path()};
    RegisteredExport const registered{"q-cancel"};
    auto const request =
        request_for(server.url("m.mpd"), json::array({{{"start", 0.0}, {"end", 1.0}}, {{"start", 1.0}, {"end", 2.0}}}),
                    registered.id());

    auto job = std::async(std::launch::async, [&] { return r.run(request); });
    // Once the audio server sees a request, the video download is over and the audio one is stuck:
    // the cancel lands in the audio phase.
    ASSERT_TRUE(wait_until([&] { return !audio_server.requests().empty(); }, 60s));
    ASSERT_TRUE(export_control::cancel(registered.id(), std::nullopt));
    ASSERT_EQ(job.wait_for(60s), std::future_status::ready) << "the cancel must end the stalled download";
    // A cancelled quality export answers only "cancelled" and "ok", with no results array.
    EXPECT_EQ(job.get(), (json{{"cancelled", true}, {"ok", true}}));

    std::vector<std::uint64_t> cancelled;
    for (auto const& p : payloads(*r.app, "export-clip-cancelled")) {
        cancelled.push_back(p["clipIndex"].get<std::uint64_t>());
    }
    // Both clips are announced as cancelled, none of them having been cut.
    EXPECT_EQ(cancelled, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(r.app->events_named("export-all-done").size(), 1U);
    EXPECT_TRUE(r.app->events_named("export-clip-done").empty());
    EXPECT_TRUE(r.merge_call().empty()) << "nothing is merged";
    EXPECT_TRUE(names_in(r.temp.path()).empty()) << "the work folder is removed";
    EXPECT_TRUE(names_in(r.out.path()).empty());
}

TEST(QualityExport, MissingVideoIsRefused) {
    QualityRun r;
    FixtureServer server{r.site.path()};
    // The site is empty, so the manifest request gets a 404.
    auto const answer = r.run(request_for(server.url("nothing.mpd"), json::array({{{"start", 0}, {"end", 1}}})));
    // yt-dlp's own line says why, without its plea to report the problem.
    EXPECT_EQ(answer["error"], "quality_video_missing");
    // The details are "yt-dlp failed (exit status: 1): " followed by yt-dlp's ERROR line.
    EXPECT_EQ(answer["details"], "yt-dlp failed (exit status: 1): ERROR: [generic] None: Unable to download webpage: "
                                 "HTTP Error 404: Not Found (caused by <HTTPError 404: 'Not Found'>)");
    // A refused export sends no all-done event, unlike an export whose clips all failed.
    EXPECT_TRUE(r.app->events_named("export-all-done").empty());
}

} // namespace
} // namespace morvane::test::roads
