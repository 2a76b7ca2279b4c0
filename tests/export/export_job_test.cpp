// The export job end to end with the real yt-dlp, ffmpeg and ffprobe over loopback: refusals, the export folder,
// the fallback road's encodes, audio and stream-copy clips, events and clips of the same name.
#include <gtest/gtest.h>

#include <set>

#include "export/export_job.h"
#include "support/fixture_server.h"
#include "tools_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using commands::download::handle_download_all;
using nlohmann::json;

// Each test gets its own downloads folder and an export setup whose temporary folder is temp_ and
// whose retry waits are shortened; a test may swap the setup's folder callbacks before its first
// request.
class ExportJobTest : public test::exports::ExportToolsTest {
  protected:
    test::TempDir downloads_;
    // Declared after downloads_ because members are initialized in declaration order and this line
    // reads downloads_.path().
    commands::download::ExportSetup setup_ = test::exports::test_setup(bundle_, temp_.path(), downloads_.path());

    // Overwrites any export_path the caller gave with out_, so every answer names files under
    // out_; tests that need another export_path call handle_download_all themselves.
    json run(json request) {
        request["export_path"] = out_.path().string();
        return handle_download_all(app_, request.dump(), setup_).to_json();
    }

    // Returns the manifest's path relative to site_, the form server.url takes.
    std::string segmented_source() { return test::exports::make_segmented_dash(site_.path()); }

    // Names of all recorded events in the order they were sent, so a test can check which event
    // comes first and which come last.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (auto const& e : app_->events()) {
            names.push_back(e.name);
        }
        return names;
    }
};

TEST_F(ExportJobTest, RefusalsAndTheRoadChoice) {
    // An empty object holds no clips: the whole answer is that one error field.
    EXPECT_EQ(handle_download_all(app_, "{}", setup_).to_json().dump(), R"({"error":"no_clips"})");
    // Cut-off JSON is a bad request; the error is read straight from the answer, without turning
    // it to JSON.
    EXPECT_EQ(handle_download_all(app_, "{\"clips\":", setup_).error, "bad_request");
    // Neither refusal sends an event, since both come before the job starts.
    EXPECT_TRUE(app_->events().empty());

    // One clip, but neither url nor local_path.
    EXPECT_EQ(run(json{{"clips", json::array({json::object()})}}).dump(), R"({"error":"missing_url"})");
    // The starting event has already gone out by the time the source is refused, with a null
    // client_export_id when the request gives none.
    auto const starting = app_->events_named("export-progress");
    ASSERT_EQ(starting.size(), 1U);
    EXPECT_EQ(starting[0].payload, R"({"client_export_id":null,"phase":"starting","totalClips":1})");

    EXPECT_EQ(run(json{{"clips", {json::object()}}, {"local_path", (site_ / "none.mp4").string()}}).dump(),
              R"({"error":"local_file_not_found"})");
    // Any mode but "speed" runs the quality road, which downloads nothing from a closed port.
    EXPECT_EQ(run(json{{"clips", {json::object()}}, {"url", "http://127.0.0.1:9/v"}, {"mode", "Speed"}})["error"],
              "quality_video_missing");
    // A one-byte local file and a clip with no start or end (both read as 0): the job itself runs,
    // and only the clip fails, as a result entry rather than a job error.
    test::write_file(site_ / "local.mp4", "x");
    EXPECT_EQ(run(json{{"clips", {json::object()}}, {"local_path", (site_ / "local.mp4").string()}})["results"],
              json::parse(R"([{"index":0,"name":"clip","ok":false,"reason":"invalid_range"}])"));
}

TEST_F(ExportJobTest, ExportFolderFallsBackToDownloadsAndIsCreatedFirst) {
    // Two levels below the downloads folder, so creating it needs its parents made too.
    auto const missing = downloads_ / "made" / "here";
    setup_.downloads_folder = [missing] { return missing; };
    // Start equals end, so the only clip fails with invalid_range and the closed port 9 plays no
    // part in the outcome.
    json const request{{"clips", {json{{"start", 1}, {"end", 1}}}},
                       {"url", "http://127.0.0.1:9/v"},
                       {"mode", "speed"},
                       {"export_path", (site_ / "not-a-folder").string()}};
    // Called directly, because run would replace the export_path that this test needs to point at
    // a missing path.
    auto const answer = handle_download_all(app_, request.dump(), setup_).to_json();
    // The folder exists even though the only clip failed.
    EXPECT_TRUE(fs::is_directory(missing));
    EXPECT_EQ(answer["export_dir"], missing.string());
    EXPECT_EQ(answer["results"], json::parse(R"([{"index":0,"name":"clip","ok":false,"reason":"invalid_range"}])"));
    auto const failed = app_->events_named("export-clip-failed");
    ASSERT_EQ(failed.size(), 1U) << "a clip of no length is reported as failed, with why";
    EXPECT_EQ(failed[0].json()["reason"], "invalid_range");
    auto const done = app_->events_named("export-all-done");
    ASSERT_EQ(done.size(), 1U);
    // The all-done event names the folder actually used, not the requested one.
    EXPECT_EQ(done[0].json(), (json{{"client_export_id", nullptr},
                                    {"export_dir", missing.string()},
                                    {"full_video_saved", false},
                                    {"totalClips", 1}}));
}

TEST_F(ExportJobTest, FallbackRoadEncodesEachCodec) {
    auto const source = segmented_source();
    struct Case {
        char const* codec;
        char const* file;
        char const* video;
        char const* tag;
    };
    // The codec picks the encoder and the container: universal gives H.264 tagged avc1, hevc is
    // tagged hvc1, and prores goes into a .mov tagged apcn.
    for (auto const& c : {Case{"universal", "h.mp4", "h264", "avc1"}, Case{"hevc", "h.mp4", "hevc", "hvc1"},
                          Case{"prores", "h.mov", "prores", "apcn"}}) {
        SCOPED_TRACE(c.codec);
        // Emptying out_ each round keeps the name h free; otherwise the second round would get a
        // numbered name, as ClipsOfOneNameKeepEveryFile shows.
        fs::remove_all(out_.path());
        fs::create_directories(out_.path());
        // Drops the previous round's events so the order checks below see only this codec's.
        app_->clear();
        // The three frame-exact attempts are refused; the section road finds the host willing.
        test::FixtureServer server{site_.path(), {.forbid_first = 3}};
        // The server is made inside the loop, so each codec meets the three refusals afresh.
        auto const page = server.url(source);
        auto const answer = run(json{{"clips", {json{{"start", 1.0}, {"end", 2.5}, {"name", "h"}}}},
                                     {"url", page},
                                     {"mode", "speed"},
                                     {"codec", c.codec},
                                     {"client_export_id", "fb"}});
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        auto const file = out_ / c.file;
        ASSERT_EQ(answer["results"][0]["path"], file.string()) << answer.dump();
        EXPECT_EQ(test::exports::stream_field(file, "v:0", "codec_name"), c.video);
        EXPECT_EQ(test::exports::stream_field(file, "v:0", "codec_tag_string"), c.tag);
        // 2.5 − 1.0 = 1.5 s, within 0.2 s.
        EXPECT_NEAR(test::media::duration_of(file), 1.5, 0.2);
        // Percents of a phase never go down; the clip ends done.
        std::int64_t last_encoding = 0;
        for (auto const& e : app_->events_named("export-progress")) {
            auto const p = e.json();
            if (p["phase"] == "encoding") {
                // Encoding percents are 50 or more and each is strictly above the one before, the
                // first being compared with 0.
                EXPECT_GE(p["clipPercent"].get<std::int64_t>(), 50);
                EXPECT_GT(p["clipPercent"].get<std::int64_t>(), last_encoding);
                last_encoding = p["clipPercent"].get<std::int64_t>();
            }
        }
        auto const names = event_names();
        EXPECT_EQ(names.front(), "export-progress");
        // Nothing comes between the clip's done event and the job's all-done event.
        EXPECT_EQ(names[names.size() - 2], "export-clip-done");
        EXPECT_EQ(names.back(), "export-all-done");
    }
    // The log records why the section road was taken, for all three rounds together.
    auto const log = test::exports::read_text(log_);
    EXPECT_NE(log.find("falling back to section download: yt-dlp urls failed: "), std::string::npos);
    // Nothing of the job is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(ExportJobTest, AudioClipsHaveTheRequestedLength) {
    // yt-dlp reads "%" in its output names as fields: a temporary folder holding one must not change the names.
    auto const odd = temp_ / "50%(id)s";
    fs::create_directories(odd);
    setup_.temp_folder = [odd] { return odd; };
    // A manifest with an audio rendition of its own, which the audio road's selector picks.
    test::exports::make_brightness_dash(site_.path());
    test::FixtureServer server{site_.path()};
    for (auto const* codec : {"mp3", "wav"}) {
        SCOPED_TRACE(codec);
        app_->clear();
        auto const answer = run(json{{"clips", {json{{"start", 1.0}, {"end", 3.0}, {"name", "tone"}}}},
                                     {"url", server.url("m.mpd")},
                                     {"mode", "quality"}, // audio runs the speed road whatever the mode
                                     {"codec", codec},
                                     {"keep_full", true}});
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        auto const file = out_ / (std::string{"tone."} + codec);
        ASSERT_EQ(answer["results"][0]["path"], file.string());
        // 3.0 − 1.0 = 2.0 s, with a tighter tolerance than the stream-copy test's 0.5 s.
        EXPECT_NEAR(test::media::duration_of(file), 2.0, 0.1);
        EXPECT_EQ(test::exports::stream_field(file, "a:0", "codec_name"),
                  std::string{codec} == "mp3" ? "mp3" : "pcm_s24le");
        // No codec name is expected for any video stream: the file carries sound only.
        EXPECT_EQ(test::exports::stream_field(file, "v", "codec_name"), "");
        bool finishing = false;
        for (auto const& e : app_->events_named("export-progress")) {
            // Audio clips report their finishing phase at exactly 92, where a stream copy reports
            // 96.
            finishing = finishing || (e.json()["phase"] == "finishing" && e.json()["clipPercent"] == 92);
        }
        EXPECT_TRUE(finishing);
        EXPECT_EQ(app_->events_named("export-all-done").at(0).json()["full_video_saved"], false);
    }
}

TEST_F(ExportJobTest, StreamCopyKeepsTheSourceCodecs) {
    auto const odd = temp_ / "50%(id)s";
    fs::create_directories(odd);
    setup_.temp_folder = [odd] { return odd; };
    // An H.264 and AAC source, so "original" must keep both codecs unchanged.
    test::media::make_h264_aac_mp4(site_ / "src.mp4", 5.0);
    test::FixtureServer server{site_.path()};
    auto const answer = run(json{{"clips", {json{{"start", 1.0}, {"end", 3.0}, {"name", "copy"}}}},
                                 {"url", server.url("src.mp4")},
                                 {"mode", "speed"},
                                 {"codec", "original"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    auto const file = out_ / "copy.mp4";
    EXPECT_EQ(test::exports::stream_field(file, "v:0", "codec_name"), "h264");
    EXPECT_EQ(test::exports::stream_field(file, "a:0", "codec_name"), "aac");
    EXPECT_NEAR(test::media::duration_of(file), 2.0, 0.5);
    bool finishing = false;
    for (auto const& e : app_->events_named("export-progress")) {
        finishing = finishing || (e.json()["phase"] == "finishing" && e.json()["clipPercent"] == 96);
    }
    EXPECT_TRUE(finishing);
    // Every temporary file of the job was found and removed, even under a folder name holding
    // "%(id)s".
    EXPECT_TRUE(fs::is_empty(odd));
}

TEST_F(ExportJobTest, ClipsOfOneNameKeepEveryFile) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    test::FixtureServer server{site_.path()};
    // A file of the clips' name already exists before the job runs.
    test::write_file(out_ / "same.mp4", "an earlier export");
    json clips = json::array();
    for (int i = 0; i < 3; ++i) {
        // Clips 0–0.4, 0.2–0.6 and 0.4–0.8 s: at 25 fps each is 10 frames long, starting at frame
        // 5i.
        clips.push_back(json{{"start", 0.2 * i}, {"end", 0.2 * i + 0.4}, {"name", "same"}});
    }
    auto const answer = run(json{{"clips", clips}, {"url", server.url("src.mp4")}, {"mode", "speed"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    std::set<std::string> paths;
    for (std::size_t i = 0; i < answer["results"].size(); ++i) {
        auto const& r = answer["results"][i];
        ASSERT_EQ(r["ok"], true) << answer.dump();
        EXPECT_EQ(r["name"], "same");
        paths.insert(r["path"].get<std::string>());
        // The file named in clip i's result holds clip i: its 10 frames from frame 5i (luma 16 + 2n).
        auto const file = r["path"].get<std::string>();
        auto const lumas = test::exports::frame_lumas(file);
        ASSERT_EQ(lumas.size(), 10U) << file;
        // For i = 2 the first frame is frame 10, luma 16 + 2·10 = 36; with a key frame every 25
        // frames, clips 1 and 2 start between key frames, so only a frame-exact cut gives these
        // values.
        EXPECT_NEAR(lumas.front(), 16.0 + 2.0 * 5.0 * static_cast<double>(i), 1.0) << file;
    }
    // None of the clips takes the plain name: numbering starts at (1), and the earlier file is
    // left as it was.
    EXPECT_EQ(paths, (std::set<std::string>{(out_ / "same (1).mp4").string(), (out_ / "same (2).mp4").string(),
                                            (out_ / "same (3).mp4").string()}));
    EXPECT_EQ(test::read_file(out_ / "same.mp4"), "an earlier export");
    EXPECT_EQ(app_->events_named("export-clip-done").size(), 3U);
}

} // namespace
} // namespace morvane
