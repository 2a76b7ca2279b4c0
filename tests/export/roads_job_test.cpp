// The job's road choice reaches the local, quality and whole-video roads: requests through handle_download_all.
#include <gtest/gtest.h>

#include "export/export_job.h"
#include "roads_fixtures.h"
#include "support/fixture_server.h"

namespace morvane::test::roads {
namespace {

using commands::download::handle_download_all;

// Each test builds its own JobRun, so its loopback policy, bundle, folders named after "roadjob"
// and recorded events last only for that test.
struct JobRun : RoadRun {
    JobRun() : RoadRun{"roadjob"} {}

    // Any export_path the caller gives is overwritten with the run's own export folder, so every
    // output lands where the checks below look. The request is passed to handle_download_all as
    // JSON text, with the setup's 5 s network time-out.
    json run(json request) {
        request["export_path"] = out.path().string();
        return handle_download_all(app, request.dump(), setup()).to_json();
    }
};

TEST(RoadsThroughTheJob, LocalFileWhateverTheMode) {
    JobRun r;
    media::make_h264_aac_mp4(r.site / "talk.mp4", 3.0);
    // The local path is padded with spaces on both sides. The job is expected to find the file
    // anyway, and to ignore the "speed" mode and keep_full on this road.
    auto const answer = r.run(json{{"local_path", "  " + (r.site / "talk.mp4").string() + " "},
                                   {"mode", "speed"},
                                   {"codec", "mp3"},
                                   {"keep_full", true},
                                   {"clips", json::array({{{"start", 0.5}, {"end", 2.0}, {"name", "tone"}}})}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["results"][0]["path"], (r.out / "tone.mp3").string());
    // "a:0" asks ffprobe for the codec of the file's first audio stream.
    EXPECT_EQ(codec_of(r.out / "tone.mp3", "a:0"), "mp3");
    EXPECT_EQ(names_in(r.out.path()), std::vector<std::string>{"tone.mp3"}) << "the local road keeps no full video";
    auto const done = payloads(*r.app, "export-all-done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_FALSE(done[0].contains("full_video_saved"));
}

TEST(RoadsThroughTheJob, QualityModeWhenNoModeIsGiven) {
    JobRun r;
    make_dash_site(r.site.path(), DashKind::H264Aac, 3.0);
    FixtureServer server{r.site.path()};
    // No "mode" key is given, and "hevc" is asked for. The DASH site's H.264 video still comes out
    // as a.mp4.
    auto const answer = r.run(json{{"url", server.url("m.mpd")},
                                   {"codec", "hevc"},
                                   {"clips", json::array({{{"start", 0.0}, {"end", 1.0}, {"name", "a"}}})}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["results"][0]["path"], (r.out / "a.mp4").string());
    EXPECT_EQ(codec_of(r.out / "a.mp4", "v:0"), "h264") << "stream copy of the merged file, whatever the codec asked";
    bool merged = false;
    // A single "export-progress" event in the quality_merge phase is enough to show that the
    // quality road ran.
    for (auto const& p : payloads(*r.app, "export-progress")) {
        merged = merged || p["phase"] == "quality_merge";
    }
    EXPECT_TRUE(merged);
}

TEST(RoadsThroughTheJob, SpeedModeSavesTheWholeVideoAfterTheClips) {
    JobRun r;
    media::make_h264_aac_mp4(r.site / "page.mp4", 3.0);
    FixtureServer server{r.site.path()};
    auto const answer = r.run(json{{"url", server.url("page.mp4")},
                                   {"mode", "speed"},
                                   {"keep_full", true},
                                   {"clips", json::array({{{"start", 0.0}, {"end", 1.0}, {"name", "a"}}})}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    // The whole video is named after the page's file stem "page" plus " (full video)", beside the
    // clip.
    EXPECT_EQ(names_in(r.out.path()), (std::vector<std::string>{"a.mp4", "page (full video).mp4"}));
    auto const done = payloads(*r.app, "export-all-done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0]["full_video_saved"], true);
    EXPECT_FALSE(done[0].contains("full_video_reason"));
}

TEST(RoadsThroughTheJob, AWholeVideoNotSavedSaysWhy) {
    JobRun r;
    // The server serves the empty site folder, so gone.mp4 answers 404. The job still answers ok,
    // with no file in the export folder, and explains the unsaved whole video in its done event.
    FixtureServer server{r.site.path()};
    auto const answer = r.run(json{{"url", server.url("gone.mp4")},
                                   {"mode", "speed"},
                                   {"keep_full", true},
                                   {"clips", json::array({{{"start", 0.0}, {"end", 1.0}, {"name", "a"}}})}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    auto const done = payloads(*r.app, "export-all-done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0]["full_video_saved"], false);
    EXPECT_EQ(done[0]["full_video_reason"], "yt_dlp_failed");
    EXPECT_NE(done[0].value("full_video_details", "").find("404"), std::string::npos) << done[0].dump();
    EXPECT_TRUE(names_in(r.out.path()).empty());
}

} // namespace
} // namespace morvane::test::roads
