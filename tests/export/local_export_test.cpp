// The local-file road with the real ffmpeg and ffprobe: frame-exact video clips, audio clips, the per-codec
// containers, the quiet invalid range and a cancel that stops the running clip and skips the rest.
#include "export/local_export.h"

#include <functional>
#include <future>
#include <limits>

#include <gtest/gtest.h>

#include "export/cut_plan.h"
#include "export/export_request.h"
#include "roads_fixtures.h"
#include "preview/local_access.h"
#include "support/media_fixtures_more.h"
#include "support/media_probe.h"
#include "support/opened_files.h"
#include "toolchain/strings_util.h"
#include "support/process_groups.h"

namespace morvane::test::roads {
namespace {

using commands::download::audio_choice;
using commands::download::export_local_file;
using namespace std::chrono_literals;

// Each test, and each loop case below, builds its own LocalRun. The event and output checks
// therefore see only that one run, and a clip name reused across cases never collides with an
// earlier file.
struct LocalRun : RoadRun {
    LocalRun() : RoadRun{"local"} {}

    // Derives the audio choice from the codec, so callers name only the codec. It sizes the output
    // placement by the clip count and returns the JSON answer that the tests compare against
    // literal objects. A given id comes back as "client_export_id" in every event.
    json run(fs::path const& source, json const& clips, std::string const& codec,
             std::optional<std::string> const& id = std::nullopt) {
        return export_local_file(app, source, clips, codec, audio_choice(codec), id, place_in(out.path(), clips.size()),
                                 setup())
            .to_json();
    }
};

// A 12 s source with audio, so In 10.02 and Out 11.02 both lie well inside it. It is built once
// under this file name and reused by later tests.
fs::path brightness_source() {
    return media::cached("brightness_12s_64x36.mp4", [](fs::path const& p) { make_brightness_source(p, 12.0, true); });
}

TEST(LocalExport, FirstFrameIsTheFrameHoldingTheInPoint) {
    // At 25 fps the In point 10.02 s lies in frame 250 (10.00 s .. 10.04 s); Out 11.02 s gives
    // floor((1.02 + 0.00001) * 25) = 25 frames.
    using commands::download::plan_cut;
    // 10.02 * 25 = 250.5 falls in frame 250, whose start is 250 / 25 = 10.0. The fourth argument
    // (10.0, none, 8.5) leaves that start unchanged in all three calls.
    EXPECT_DOUBLE_EQ(plan_cut(10.02, 10.02, 25.0, 10.0).first, 10.0);
    EXPECT_DOUBLE_EQ(plan_cut(10.02, 10.02, 25.0, std::nullopt).first, 10.0);
    EXPECT_DOUBLE_EQ(plan_cut(10.02, 10.02, 25.0, 8.5).first, 10.0); // a second or more off
    EXPECT_EQ(plan_cut(10.0, 11.02, 25.0, 10.0).frames, 25);
    // 0.001 * 25 floors to 0, yet the plan holds 1 frame: a range with Out after In never plans an
    // empty clip.
    EXPECT_EQ(plan_cut(10.0, 10.001, 25.0, 10.0).frames, 1);
    // The clip is measured against the frames from In itself: 10.03 s .. 11.00 s holds 24, the plan from 10.00 s 25.
    EXPECT_EQ(plan_cut(10.03, 11.0, 25.0, 10.0).frames, 25);
    // The asked count is measured from In itself: (11.0 - 10.03) * 25 = 24.25, which floors to 24.
    // The plan starts on the 10.00 s grid and so holds 25.
    EXPECT_EQ(plan_cut(10.03, 11.0, 25.0, 10.0).asked, 24);
    // A mark 20 microseconds before a frame's start lies in the frame before it, where the window shows it: at Out
    // that frame is the first one after the clip, at In the clip's first frame. Within 10 microseconds (ffprobe's
    // rounding) the mark is on the frame's start.
    EXPECT_EQ(plan_cut(10.0, 11.0 - 0.00002, 25.0, 10.0).frames, 24);
    EXPECT_EQ(plan_cut(10.0, 11.0 - 0.000005, 25.0, 10.0).frames, 25);
    EXPECT_DOUBLE_EQ(plan_cut(10.04 - 0.00002, 11.0, 25.0, std::nullopt).grid, 10.0);
    EXPECT_DOUBLE_EQ(plan_cut(10.04 - 0.000005, 11.0, 25.0, std::nullopt).grid, 10.04);
    // The marks are any JSON numbers: an Out past the longest source is held there rather than overflow.
    EXPECT_EQ(plan_cut(0.0, 1e300, 25.0, 0.0).frames,
              static_cast<std::int64_t>(commands::download::kLongestSource * 25.0));
    // Both marks exceed the longest source and are held there. The range collapses, yet it still
    // plans one frame rather than zero or an overflowed count.
    EXPECT_EQ(plan_cut(1e308, 1.7e308, 25.0, std::nullopt).frames, 1);

    LocalRun r;
    auto const answer =
        r.run(brightness_source(), json::array({{{"start", 10.02}, {"end", 11.02}, {"name", "My clip #1"}}}),
              "universal", "local-frames");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    auto const& result = answer["results"][0];
    ASSERT_EQ(result["ok"], true) << answer.dump();
    EXPECT_EQ(result["name"], "My clip #1");
    fs::path const clip = result["path"].get<std::string>();
    // The file name replaces the space and the '#' with underscores, while the result keeps the
    // name as given.
    EXPECT_EQ(clip, r.out.path() / "My_clip__1.mp4");
    EXPECT_EQ(answer["export_dir"], r.out.path().string());

    // ffprobe decodes and counts every frame, so this checks the 25 planned frames are all in the
    // file, with none extra from before In or after Out.
    EXPECT_EQ(counted_frames(clip), 25);
    auto const lumas = frame_lumas(clip);
    ASSERT_EQ(lumas.size(), 25U);
    // Frame n of the source has luma 16 + 2 * (n mod 100): frame 250 reads 116, the last one (274) 164.
    EXPECT_NEAR(lumas.front(), 116.0, 1.0);
    // The second frame reads two luma steps above the first: the clip runs through consecutive
    // source frames and does not repeat the first.
    EXPECT_NEAR(lumas[1], 118.0, 1.0);
    EXPECT_NEAR(lumas.back(), 164.0, 1.0);
    // The "universal" codec gives H.264 video with AAC audio.
    EXPECT_EQ(codec_of(clip, "v:0"), "h264");
    EXPECT_EQ(codec_of(clip, "a:0"), "aac");

    // A single clip gives exactly one progress event, at 0 percent, in the "clip" phase.
    auto const progress = payloads(*r.app, "export-progress");
    ASSERT_EQ(progress.size(), 1U);
    EXPECT_EQ(progress[0], (json{{"clipIndex", 0},
                                 {"clipPercent", 0},
                                 {"client_export_id", "local-frames"},
                                 {"phase", "clip"},
                                 {"totalClips", 1}}));
    // The done event names the clip and the folder, but not the file's path.
    EXPECT_EQ(payloads(*r.app, "export-clip-done"), std::vector<json>{(json{{"clipIndex", 0},
                                                                            {"client_export_id", "local-frames"},
                                                                            {"clip_name", "My clip #1"},
                                                                            {"export_dir", r.out.path().string()}})});
    EXPECT_EQ(payloads(*r.app, "export-all-done"),
              std::vector<json>{(json{
                  {"client_export_id", "local-frames"}, {"export_dir", r.out.path().string()}, {"totalClips", 1}})});
    EXPECT_TRUE(names_in(r.temp.path()).empty()) << "the working file was moved";
}

// One row per codec; an empty vcodec or acodec is compared against the "" that codec_of gives for
// a missing stream.
struct CodecCase {
    std::string label;
    // Picks the 3 s source with audio or the silent one.
    bool source_audio;
    std::string codec;
    std::string file;   // expected file name in the export folder
    std::string vcodec; // "" when the clip must have no video
    std::string acodec; // "" when the clip must have no audio
};

TEST(LocalExport, CodecDecidesContainerAndStreams) {
    auto const silent =
        media::cached("brightness_3s_silent.mp4", [](fs::path const& p) { make_brightness_source(p, 3.0, false); });
    auto const with_audio =
        media::cached("brightness_3s_audio.mp4", [](fs::path const& p) { make_brightness_source(p, 3.0, true); });
    // The first row shows that "universal" on a silent source still succeeds and simply writes no
    // audio stream.
    std::vector<CodecCase> const cases{
        {"source without audio", false, "universal", "c.mp4", "h264", ""},
        {"prores", true, "prores", "c.mov", "prores", "pcm_s16le"},
        {"hevc", true, "hevc", "c.mp4", "hevc", "aac"},
        {"mp3 is audio only", true, "mp3", "c.mp3", "", "mp3"},
        {"wav is audio only", true, "wav", "c.wav", "", "pcm_s24le"},
    };
    // Every case names its clip "c". A fresh LocalRun gives each case an empty folder, so the
    // expected names never get a " (1)" suffix.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LocalRun r;
        auto const answer = r.run(c.source_audio ? with_audio : silent,
                                  json::array({{{"start", 0.5}, {"end", 1.5}, {"name", "c"}}}), c.codec);
        ASSERT_EQ(answer["results"][0]["ok"], true) << answer.dump();
        fs::path const clip = answer["results"][0]["path"].get<std::string>();
        EXPECT_EQ(clip, r.out.path() / c.file);
        EXPECT_EQ(codec_of(clip, "v:0"), c.vcodec);
        EXPECT_EQ(codec_of(clip, "a:0"), c.acodec);
        // A 0.5 s .. 1.5 s clip should last about a second, within a tenth either way.
        EXPECT_NEAR(duration_of(clip), 1.0, 0.1);
    }
}

TEST(LocalExport, EndNotAfterStartFailsAsInvalidRange) {
    LocalRun r;
    auto const source =
        media::cached("brightness_3s_audio.mp4", [](fs::path const& p) { make_brightness_source(p, 3.0, true); });
    auto const answer =
        r.run(source,
              json::array(
                  {{{"start", 1.0}, {"end", 1.0}, {"name", "same"}}, {{"start", 2.0}}, {{"start", 0.0}, {"end", 0.4}}}),
              "universal");
    // Start equal to End is invalid, and the clip keeps the name it was given.
    EXPECT_EQ(answer["results"][0], (json{{"index", 0}, {"name", "same"}, {"ok", false}, {"reason", "invalid_range"}}));
    // A clip with no End fails the same way, and an unnamed clip is called "clip".
    EXPECT_EQ(answer["results"][1], (json{{"index", 1}, {"name", "clip"}, {"ok", false}, {"reason", "invalid_range"}}));
    EXPECT_EQ(answer["results"][2]["ok"], true);
    // The third clip is unnamed too. The two before it wrote no file, so it takes "clip.mp4"
    // without a suffix.
    EXPECT_EQ(answer["results"][2]["path"], (r.out.path() / "clip.mp4").string());
    auto const failed = r.app->events_named("export-clip-failed");
    ASSERT_EQ(failed.size(), 2U) << "the interface learns why each skipped clip failed";
    EXPECT_EQ(failed[0].json()["reason"], "invalid_range");
    EXPECT_EQ(failed[1].json()["clipIndex"], 1);
    EXPECT_EQ(r.app->events_named("export-progress").size(), 3U) << "every started clip announces itself";
}

TEST(LocalExport, FailedCutReportsCutFailedWithoutReasonButWithWhy) {
    LocalRun r;
    TempDir site;
    write_file(site / "not-media.mp4", "this is not a video");
    auto const answer =
        r.run(site / "not-media.mp4", json::array({{{"start", 0.0}, {"end", 1.0}, {"name", "x"}}}), "universal");
    std::string const details = "the file holds no media that can be read";
    // A failed cut on the local road puts only "details" in the result, with no "reason" key. The
    // reason word is found only in the event.
    EXPECT_EQ(answer["results"][0], (json{{"index", 0}, {"name", "x"}, {"ok", false}, {"details", details}}));
    auto const failed = payloads(*r.app, "export-clip-failed");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0]["reason"], "cut_failed");
    EXPECT_EQ(failed[0]["details"], details);
    // The export still ends with one all-done event even when its only clip failed.
    EXPECT_EQ(r.app->events_named("export-all-done").size(), 1U);
}

TEST(LocalExport, ListsInAVideosNameAreNotRead) {
    TempDir site;
    for (auto const& list : media::make_lists_naming(site.path())) {
        // Both the video path and the audio-only path are tried on each list file.
        for (std::string const codec : {"universal", "mp3"}) {
            SCOPED_TRACE(list.filename().string() + " " + codec);
            LocalRun r;
            auto const answer = r.run(list, json::array({{{"start", 0.0}, {"end", 0.5}, {"name", "x"}}}), codec);
            EXPECT_EQ(answer["results"][0], (json{{"index", 0},
                                                  {"name", "x"},
                                                  {"ok", false},
                                                  {"details", "the file holds no media that can be read"}}));
            EXPECT_EQ(payloads(*r.app, "export-clip-failed").at(0)["reason"], "cut_failed");
            EXPECT_TRUE(names_in(r.out.path()).empty()) << "nothing of the file the list names";
            // A failed cut leaves no working file behind either.
            EXPECT_TRUE(names_in(r.temp.path()).empty());
        }
    }
}

// The clips come from the file the user opened: a path that names another of the user's videos by now exports
// nothing, and the opened file back under its name exports again.
TEST(LocalExport, AFileReplacedAfterItWasOpenedIsNotExported) {
    TempDir site;
    auto const path = site / "take.mp4";
    auto const kept = site / "kept.mp4";
    auto const other = site / "other.mp4";
    media::make_h264_aac_mp4(path, 2.0);
    // The other video is 320x180, so the picture size of an exported clip tells which file was
    // read.
    media::make_h264_aac_mp4(other, 2.0, "320x180");
    (void)http::remember_opened_local_file(path, test::opened(path));
    json const clips = json::array({{{"start", 0.0}, {"end", 1.0}, {"name", "x"}}});

    struct Swap {
        char const* name;
        std::function<void()> make;
    };
    Swap const swaps[] = {
        {"a link to another video", [&] { fs::create_symlink(other, path); }},
        {"another video renamed over it", [&] { fs::copy_file(other, path); }},
    };
    // The original moves aside, so the path is free for each swap, and it stays the same file
    // under the name "kept".
    fs::rename(path, kept);
    for (auto const& swap : swaps) {
        SCOPED_TRACE(swap.name);
        swap.make();
        LocalRun r;
        auto const answer = r.run(path, clips, "universal");
        EXPECT_EQ(
            answer["results"][0],
            (json{
                {"index", 0}, {"name", "x"}, {"ok", false}, {"details", "the file was replaced after it was opened"}}));
        EXPECT_EQ(payloads(*r.app, "export-clip-failed").at(0)["reason"], "cut_failed");
        EXPECT_TRUE(names_in(r.out.path()).empty());
        // Clears the path for the next swap, since create_symlink and copy_file both fail when the
        // target exists.
        fs::remove(path);
    }
    // The picture size of the clip the path exports now.
    auto const exported_size = [&] {
        LocalRun r;
        auto const answer = r.run(path, clips, "universal");
        EXPECT_EQ(answer["results"][0]["ok"], true) << answer.dump();
        return std::string{
            strings::trim(media::ffprobe({"-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                                          "csv=p=0", (r.out.path() / "x.mp4").string()}))};
    };
    // Renaming the original back needs no new registration: it is the file that was opened.
    fs::rename(kept, path);
    EXPECT_EQ(exported_size(), "160,90") << "the opened video back under its name";
    // Each file the user opens by the path in turn is the one exported.
    fs::rename(path, kept);
    fs::copy_file(other, path);
    (void)http::remember_opened_local_file(path, test::opened(path));
    EXPECT_EQ(exported_size(), "320,180");
    fs::remove(path);
    fs::rename(kept, path);
    (void)http::remember_opened_local_file(path, test::opened(path));
    EXPECT_EQ(exported_size(), "160,90");
}

TEST(LocalExport, CancelStopsTheRunningClipAndSkipsTheRest) {
    LocalRun r;
    // A marker file that the wrapped ffmpeg creates when the clip encode starts.
    auto const mark = r.bundle.root() / "encode-started";
    // The clip encode (the only run with a filter graph) announces itself and then takes far longer than the test.
    r.bundle.shell_tool("ffmpeg", "case \"$*\" in *filter_complex*) : > '" + mark.string() +
                                      "'; sleep 300;; esac\nexec /usr/bin/ffmpeg \"$@\"");
    // Registers the id, so export_control::cancel can find this export.
    RegisteredExport const registered{"local-cancel"};
    auto const source =
        media::cached("brightness_3s_audio.mp4", [](fs::path const& p) { make_brightness_source(p, 3.0, true); });
    json const clips = json::array({{{"start", 0.0}, {"end", 1.0}, {"name", "a"}},
                                    {{"start", 1.0}, {"end", 2.0}, {"name", "b"}},
                                    {{"start", 2.0}, {"end", 2.5}, {"name", "c"}}});
    // The export runs on another thread, so this one can cancel it while the encode sleeps.
    auto job = std::async(std::launch::async, [&] { return r.run(source, clips, "universal", registered.id()); });
    // Waiting for the marker makes the cancel land during clip 0's encode.
    ASSERT_TRUE(wait_until([&] { return fs::exists(mark); }, 60s));
    ASSERT_TRUE(export_control::cancel(registered.id(), std::nullopt));
    // Sixty seconds is far below the wrapper's 300 s sleep, so a ready future means the encode was
    // stopped, not finished.
    ASSERT_EQ(job.wait_for(60s), std::future_status::ready) << "the cancel must end the running encode";
    auto const answer = job.get();

    for (std::uint64_t i = 0; i < 3; ++i) {
        // Cancelled results carry only the index and the reason, with no name, unlike the failed
        // results above.
        EXPECT_EQ(answer["results"][i], (json{{"index", i}, {"ok", false}, {"reason", "cancelled"}}));
    }
    std::vector<std::uint64_t> cancelled;
    for (auto const& p : payloads(*r.app, "export-clip-cancelled")) {
        cancelled.push_back(p["clipIndex"].get<std::uint64_t>());
        EXPECT_EQ(p["client_export_id"], "local-cancel");
    }
    // The running clip 0 and the two never started are each announced, in order.
    EXPECT_EQ(cancelled, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_TRUE(r.app->events_named("export-clip-done").empty());
    EXPECT_TRUE(r.app->events_named("export-clip-failed").empty());
    EXPECT_EQ(r.app->events_named("export-all-done").size(), 1U);
    EXPECT_TRUE(names_in(r.out.path()).empty());
    EXPECT_TRUE(names_in(r.temp.path()).empty()) << "the stopped clip's working file is removed";
}

} // namespace
} // namespace morvane::test::roads
