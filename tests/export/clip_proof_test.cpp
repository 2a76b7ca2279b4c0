// Every clip reported done is the clip that was asked for, under the conditions users meet: a host that stalls
// mid-file, an HLS source, audio clips of a muxed page, a single-file page in the quality mode, bounds no source
// has, and an export folder that is read-only or full. Real yt-dlp, ffmpeg and ffprobe over loopback; the results
// are measured with ffprobe and decoded frames and samples.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "export/exact_cut.h"
#include "export/export_clip.h"
#include "export/export_job.h"
#include "export/local_export.h"
#include "export/output_check.h"
#include "support/private_namespaces.h"
#include "support/fixture_server.h"
#include "support/media_fixtures.h"
#include "support/process_groups.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "tools_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::exports::counted_frames;
using test::exports::frame_lumas;
using test::media::duration_of;

// Brightness frames (frame n has luma 16 + 2n, a key frame every 2 s, x264's default B-frames, so a section's video
// carries a lead the audio lacks) with a tone that sounds during the odd seconds only, so a clip's first sound
// tells where its audio starts.
void make_gated_source(fs::path const& out, double seconds) {
    auto args = test::exports::brightness_video_args(seconds, 25, "64x36", 50);
    for (auto const* option : {"-preset", "-qp"}) {
        auto const at = std::find(args.begin(), args.end(), option);
        args.erase(at, at + 2);
    }
    args.insert(args.begin() + 4,
                {"-f", "lavfi", "-i",
                 "aevalsrc=if(mod(floor(t)\\,2)\\,0.8*sin(2*PI*440*t)\\,0):s=44100:d=" + std::to_string(seconds)});
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k", "-shortest", "-movflags", "+faststart", out.string()});
    test::media::run_ffmpeg(args);
}

// The same media cut into 2-second HLS segments (MPEG-TS starts its clock at 1.4 s, not 0).
void make_hls(fs::path const& source, fs::path const& folder) {
    test::media::run_ffmpeg({"-i", source.string(), "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type",
                             "vod", "-hls_segment_filename", (folder / "s%d.ts").string(),
                             (folder / "p.m3u8").string()});
}

// Seconds from a file's start to its first audible sample.
double first_sound(fs::path const& file) {
    auto cmd = proc::command("/usr/bin/ffmpeg");
    cmd.add_args({"-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"});
    auto const pcm = proc::run(std::move(cmd)).out;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        auto const sample =
            static_cast<std::int16_t>(static_cast<unsigned char>(pcm[i]) | static_cast<unsigned char>(pcm[i + 1]) << 8);
        if (std::abs(sample) > 3000) {
            return static_cast<double>(i / 2) / 8000.0;
        }
    }
    return -1;
}

double audio_duration(fs::path const& file) {
    return strings::parse_f64(test::exports::stream_field(file, "a:0", "duration")).value_or(-1);
}

class ClipProofTest : public test::exports::ExportToolsTest {
  protected:
    commands::download::ExportSetup setup_ = test::exports::test_setup(bundle_, temp_.path(), out_.path());

    json run(json request, fs::path const& folder) {
        request["export_path"] = folder.string();
        return commands::download::handle_download_all(app_, request.dump(), setup_).to_json();
    }
    json run(json request) { return run(std::move(request), out_.path()); }

    [[nodiscard]] bool temp_is_empty() const { return fs::is_empty(temp_.path()); }
};

TEST_F(ClipProofTest, AHostThatStallsMidClipNeverGivesAShortClipCalledDone) {
    // 6 s of about 26 kB/s; each answer stops after 20 kB (the index and under a second of media) and then holds
    // the connection silent.
    test::media::make_h264_aac_mp4(site_ / "src.mp4", 6.0);
    test::FixtureServer server{site_.path(), {.stall_after = 20'000}};
    setup_.network_timeout = 1s;
    auto const in = single_clip(server.url("src.mp4"), json{{"start", 1.0}, {"end", 3.0}, {"name", "stalled"}});
    auto done = std::async(std::launch::async, [&] { return commands::download::export_clip(in, setup_); });
    ASSERT_EQ(done.wait_for(300s), std::future_status::ready);
    auto const result = done.get().to_json();
    auto const log = test::exports::read_text(log_);
    // The frame-exact cut ended with what it had (ffmpeg exits 0); that file was refused, as short or as too small
    // to hold a frame, depending on where the stall caught it.
    EXPECT_TRUE(log.find("falling back to section download: short output: ") != std::string::npos ||
                log.find("falling back to section download: ffmpeg failed (exit status: 0)") != std::string::npos)
        << log;
    if (result["ok"] == true) {
        // Only the whole file, fetched again from where each answer stopped, gives the clip: all of it.
        EXPECT_EQ(counted_frames(result["path"].get<std::string>()), 50) << result.dump();
        EXPECT_EQ(app_->events_named("export-clip-done").size(), 1U);
    } else {
        EXPECT_TRUE(app_->events_named("export-clip-done").empty());
        EXPECT_TRUE(fs::is_empty(out_.path()));
    }
}

TEST_F(ClipProofTest, AClipEncodedToAPlanHoldsItsFramesGiveOrTakeOne) {
    auto const file = temp_ / "fifty.mp4";
    test::exports::make_brightness_source(file, 2.0, false); // 50 frames at 25 fps
    auto const no_source_end = [] { return std::optional<double>{}; };
    struct Case {
        std::int64_t planned;
        std::optional<double> source_left;
        std::optional<std::string> refused;
    };
    Case const cases[] = {
        {50, std::nullopt, std::nullopt},
        {49, std::nullopt, std::nullopt},
        {51, std::nullopt, std::nullopt},
        {48, std::nullopt, "long output: 50 frames of 48"},
        {52, std::nullopt, "short output: 50 frames of 52"},
        {60, 2.0, std::nullopt},                    // the source ends after these 50 frames
        {60, 3.0, "short output: 50 frames of 60"}, // it holds 75
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.planned);
        auto const left = c.source_left ? commands::download::SourceLeft{[&c] { return c.source_left; }}
                                        : commands::download::SourceLeft{no_source_end};
        EXPECT_EQ(commands::download::off_plan_output(file, c.planned, 25.0, left, setup_.tools), c.refused);
    }
    test::write_file(temp_ / "empty.mp4", "");
    EXPECT_EQ(commands::download::off_plan_output(temp_ / "empty.mp4", 50, 25.0, no_source_end, setup_.tools),
              "output without a measurable stream");
}

TEST_F(ClipProofTest, AnHlsClipFromTheStartBeginsWithTheSourcesFirstFrame) {
    make_gated_source(site_ / "src.mp4", 6.0);
    make_hls(site_ / "src.mp4", site_.path());
    test::FixtureServer server{site_.path()};
    auto const output = out_ / "cut.mp4";
    auto const error = commands::download::url_exact_cut({.app = app_,
                                                          .clip = ClipRef{std::nullopt, 0},
                                                          .page = server.url("p.m3u8"),
                                                          .selector = "bv*+ba/best",
                                                          .start = 0.0,
                                                          .end = 2.0,
                                                          .output = output,
                                                          .clip_count = 1},
                                                         setup_);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(counted_frames(output), 50);
    auto const lumas = frame_lumas(output);
    ASSERT_FALSE(lumas.empty());
    EXPECT_NEAR(lumas.front(), 16.0, 1.0); // frame 0
    EXPECT_NEAR(lumas.back(), 16.0 + 2 * 49, 1.0);
}

// A 12 s brightness source (frame n shows luma 16 + 2 * (n mod 100)) as 2-second HLS segments, MPEG-TS and fMP4,
// with playlists that each lose the segment of 4-6 s (or the fMP4 initialization section) in their own way.
struct LossySite {
    std::string url;   // of the playlist
    std::string fault; // for the trace
    fs::path intact;   // the playlist of the same segments without the fault
};

std::vector<LossySite> make_lossy_hls(fs::path const& site, test::FixtureServer const& server,
                                      test::FixtureServer const& cutting) {
    test::exports::make_brightness_source(site / "src.mp4", 12.0, true, 25, "160x90", 25);
    make_hls(site / "src.mp4", site);
    fs::create_directories(site / "fm");
    test::media::run_ffmpeg({"-i", (site / "src.mp4").string(), "-c", "copy", "-f", "hls", "-hls_time", "2",
                             "-hls_playlist_type", "vod", "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename",
                             "init.mp4", "-hls_segment_filename", (site / "fm" / "f%d.m4s").string(),
                             (site / "fm" / "p.m3u8").string()});
    auto const playlist = test::read_file(site / "p.m3u8");
    auto const with = [&](fs::path const& name, std::string const& from, std::string const& to, std::string text) {
        text.replace(text.find(from), from.size(), to);
        test::write_file(site / name, text);
        return server.url(name.string());
    };
    auto const cut_host = cutting.url("s2.ts");
    return {
        {with("gone.m3u8", "s2.ts", "none.ts", playlist), "segment 404", site / "p.m3u8"},
        // 127.0.0.2 is loopback like the fixtures, but only 127.0.0.1 is let through.
        {with("refused.m3u8", "s2.ts", "http://127.0.0.2:" + std::to_string(server.port()) + "/s2.ts", playlist),
         "segment refused by the guard", site / "p.m3u8"},
        {with("cut.m3u8", "s2.ts", cut_host, playlist), "segment cut mid-body", site / "p.m3u8"},
        {with("fm/noinit.m3u8", "init.mp4", "none.mp4", test::read_file(site / "fm" / "p.m3u8")),
         "initialization section missing", site / "fm" / "p.m3u8"},
    };
}

TEST_F(ClipProofTest, AClipFromALossySourceIsExactOrFailsWithItsReason) {
    test::FixtureServer server{site_.path()};
    test::FixtureServer cutting{site_.path(), {.close_after = 8'000}};
    auto const sites = make_lossy_hls(site_.path(), server, cutting);
    // The whole-source download follows a section that came out short: a yt-dlp that names a stream of half a
    // second when asked for the format's streams sends every clip there, the rest of its work being Debian's
    // yt-dlp. The second one also downloads only the source's first 5.5 s as the whole source, and says nothing
    // of it.
    test::media::make_video_only_mp4(site_ / "half-second.mp4", 0.5);
    std::string const no_section = "case \" $* \" in *\"%(.{height,\"*) echo '{\"url\":\"" +
                                   server.url("half-second.mp4") + "\",\"acodec\":\"none\"}'; exit 0 ;; esac\n";
    test::TestBundle whole_bundle;
    whole_bundle.shell_tool("yt-dlp", no_section + "exec /usr/bin/yt-dlp \"$@\"");
    test::TestBundle short_bundle;
    short_bundle.shell_tool("yt-dlp", no_section + "exec /usr/bin/yt-dlp --download-sections '*0-5.5' \"$@\"");
    // The frame-exact cut goes first; a format the cut cannot find sends the clip to the section download.
    struct Road {
        char const* name;
        std::string cut_selector;
        bool quality = false;
        test::TestBundle const* tools = nullptr; // the fixture's bundle when none
    };
    Road const roads[] = {{"exact", ""},
                          {"section", "no-such-format"},
                          {"whole download", "no-such-format", false, &whole_bundle},
                          {"quality", "", true}};
    struct Case {
        std::string trace;
        std::string url;
        Road road;
        fs::path intact; // the source's playlist, read for the frames the clip must hold
        enum { DoneOrFailed, Done, Failed } expect = DoneOrFailed;
    };
    auto const intact = site_ / "p.m3u8";
    std::vector<Case> cases;
    for (auto const& road : roads) {
        cases.push_back({std::string{road.name} + ", no fault", server.url("p.m3u8"), road, intact, Case::Done});
        for (auto const& site : sites) {
            cases.push_back({std::string{road.name} + ", " + site.fault, site.url, road, site.intact});
        }
    }
    cases.push_back({"whole download short of the source",
                     server.url("p.m3u8"),
                     {"short whole download", "no-such-format", false, &short_bundle},
                     intact,
                     Case::Failed});
    struct Outcome {
        json result;
        fs::path folder;
        std::size_t done_events = 0;
    };
    std::vector<std::future<Outcome>> runs;
    std::vector<std::unique_ptr<test::TempDir>> folders;
    for (auto const& c : cases) {
        folders.push_back(std::make_unique<test::TempDir>());
        auto const& out = folders.back()->path();
        fs::create_directories(out / "tmp");
        runs.push_back(std::async(std::launch::async, [&, out] {
            auto app = std::make_shared<test::RecordingAppHandle>();
            auto setup = test::exports::test_setup(c.road.tools ? *c.road.tools : bundle_, out / "tmp", out);
            Outcome o{{}, out};
            json const clip{{"start", 4.5}, {"end", 6.0}, {"name", "lossy"}};
            if (c.road.quality) {
                json const request{
                    {"url", c.url}, {"mode", "quality"}, {"clips", json::array({clip})}, {"export_path", out.string()}};
                auto answer = commands::download::handle_download_all(app, request.dump(), setup).to_json();
                o.result = answer.contains("results") ? answer["results"][0] : answer;
            } else {
                auto in = single_clip(c.url, clip);
                in.app = app;
                in.export_dir = out;
                in.export_dir_text = out.string();
                in.tiktok_selector = c.road.cut_selector;
                o.result = commands::download::export_clip(in, setup).to_json();
            }
            o.done_events = app->events_named("export-clip-done").size();
            return o;
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        auto const o = runs[i].get();
        SCOPED_TRACE(cases[i].trace);
        bool const ok = o.result.value("ok", false);
        if (ok && cases[i].expect != Case::Failed) {
            // Done only as the clip that was marked, on the source's own clock (its earliest stream starts it; the
            // video starts a little after the sound), on every road: from the frame shown at 4.5 s, as many whole
            // frames as fit between its start and 6.0 s.
            auto const at = [&](char const* stream) { // listed once for the program and once alone
                auto const text = test::exports::stream_field(cases[i].intact, stream, "start_time");
                return strings::parse_f64(strings::trim(strings::split_lines(text).front())).value_or(0);
            };
            double const lead = at("v:0") - std::min(at("v:0"), at("a:0"));
            auto const first = static_cast<long>(std::floor((4.5 - lead) * 25 + 1e-6));
            auto const frames = static_cast<long>(std::floor((6.0 - lead - first / 25.0) * 25 + 0.001));
            fs::path const file = o.result["path"].get<std::string>();
            EXPECT_EQ(counted_frames(file), frames) << o.result.dump();
            auto const lumas = frame_lumas(file);
            ASSERT_FALSE(lumas.empty());
            EXPECT_NEAR(lumas.front(), 16.0 + 2 * (first % 100), 1.0) << first;
            EXPECT_NEAR(lumas.back(), 16.0 + 2 * ((first + frames - 1) % 100), 1.0) << frames;
            continue;
        }
        EXPECT_FALSE(ok) << o.result.dump();
        EXPECT_NE(cases[i].expect, Case::Done) << o.result.dump();
        EXPECT_EQ(o.done_events, 0U) << o.result.dump();
        EXPECT_FALSE(o.result.value("details", "").empty()) << o.result.dump();
        if (cases[i].expect == Case::Failed) {
            // Measured against the plan (the 37 frames of the range; the page states 12 s), not against the 5.5 s
            // that were downloaded.
            auto const details = o.result.value("details", "");
            EXPECT_TRUE(details.starts_with("short output: ") && details.ends_with(" frames of 37")) << details;
        }
        EXPECT_EQ(test::names_in(o.folder), std::vector<std::string>{"tmp"}) << o.result.dump();
    }
}

TEST_F(ClipProofTest, ADashSectionBeginsWithTheFrameAtIn) {
    // 30 s at 25 fps with B-frames. A section of it (asked from 18.93 s) is a stream copy whose container states
    // more than its video shows, and whose video starts at a key frame after the sound, at its own offset.
    test::exports::make_brightness_dash(site_.path(), 30.0, 25, true);
    test::FixtureServer server{site_.path()};
    struct Case {
        double out;
        long frames; // from frame 498 (19.92 s, shown at 19.93 s)
    };
    Case const cases[] = {{21.47, 38}, {21.43, 37}, {25.0, 127}};
    std::vector<std::future<json>> runs;
    std::vector<std::unique_ptr<test::TempDir>> folders;
    for (auto const& c : cases) {
        folders.push_back(std::make_unique<test::TempDir>());
        auto const out = folders.back()->path();
        fs::create_directories(out / "tmp");
        runs.push_back(std::async(std::launch::async, [&, out] {
            auto in = single_clip(server.url("m.mpd"), json{{"start", 19.93}, {"end", c.out}, {"name", "dash"}});
            in.export_dir = out;
            in.export_dir_text = out.string();
            in.tiktok_selector = "no-such-format"; // the frame-exact cut finds no format: the section road
            return commands::download::export_clip(in, test::exports::test_setup(bundle_, out / "tmp", out)).to_json();
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].out);
        auto const result = runs[i].get();
        ASSERT_EQ(result["ok"], true) << result.dump();
        fs::path const file = result["path"].get<std::string>();
        EXPECT_EQ(counted_frames(file), cases[i].frames);
        auto const lumas = frame_lumas(file);
        ASSERT_FALSE(lumas.empty());
        EXPECT_NEAR(lumas.front(), 16.0 + 2 * 98, 1.0);
        EXPECT_NEAR(lumas.back(), 16.0 + 2 * ((498 + cases[i].frames - 1) % 100), 1.0);
    }
}

TEST_F(ClipProofTest, AudioClipsHoldTheRangeFromTheirInPoint) {
    make_gated_source(site_ / "src.mp4", 6.0);
    make_hls(site_ / "src.mp4", site_.path());
    test::FixtureServer server{site_.path()};
    for (auto const* page : {"src.mp4", "p.m3u8"}) {
        for (auto const* codec : {"mp3", "wav"}) {
            SCOPED_TRACE(std::string{page} + " " + codec);
            // 2.5-4.5 s: half a second of silence (the even second 2), the tone of second 3, silence again.
            auto const answer = run(json{{"clips", {json{{"start", 2.5}, {"end", 4.5}, {"name", "tone"}}}},
                                         {"url", server.url(page)},
                                         {"mode", "speed"},
                                         {"codec", codec}});
            ASSERT_EQ(answer["results"][0]["ok"], true) << answer.dump();
            fs::path const file = answer["results"][0]["path"].get<std::string>();
            EXPECT_NEAR(audio_duration(file), 2.0, 0.05);
            EXPECT_NEAR(first_sound(file), 0.5, 0.03);
            fs::remove(file);
        }
    }
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(ClipProofTest, QualityModeCutsASingleFilePageAndLeavesNoWorkFolder) {
    test::exports::make_brightness_mp4(site_ / "src.mp4", 4.0);
    test::FixtureServer server{site_.path()};
    auto const answer = run(json{{"clips", {json{{"start", 1.0}, {"end", 3.0}, {"name", "q"}}}},
                                 {"url", server.url("src.mp4")},
                                 {"mode", "quality"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    ASSERT_EQ(answer["results"][0]["ok"], true) << answer.dump();
    auto const file = out_ / "q.mp4";
    EXPECT_NEAR(duration_of(file), 2.0, 0.1);
    EXPECT_EQ(test::exports::codec_of(file, "a:0"), "aac");
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(ClipProofTest, BoundsNoSourceHasAreClampedOrRefused) {
    test::exports::make_brightness_mp4(site_ / "src.mp4", 4.0);
    test::FixtureServer server{site_.path()};
    // An Out far past the end: the clip runs to the source's end (frames 25 to 99).
    auto const url_clip =
        commands::download::export_clip(
            single_clip(server.url("src.mp4"), json{{"start", 1.0}, {"end", 1e300}, {"name", "far"}}), setup_)
            .to_json();
    ASSERT_EQ(url_clip["ok"], true) << url_clip.dump();
    EXPECT_EQ(counted_frames(url_clip["path"].get<std::string>()), 75);

    json const clips = json::parse(R"([{"start":1,"end":1e300,"name":"local"}])");
    auto const local =
        commands::download::export_local_file(
            app_, site_ / "src.mp4", clips, "universal", std::nullopt, std::nullopt,
            {.export_dir = out_.path(), .export_dir_text = out_.path().string(), .clip_count = 1, .stamp = 8}, setup_)
            .to_json();
    ASSERT_EQ(local["results"][0]["ok"], true) << local.dump();
    EXPECT_EQ(counted_frames(local["results"][0]["path"].get<std::string>()), 75);
    EXPECT_TRUE(temp_is_empty());
}

// Tests that mount small file systems run in a mount namespace of their own: the real program meets read-only,
// full and unusual folders on the user's disks.

TEST_F(ClipProofTest, AReadOnlyOrFullExportFolderFailsTheClipAndLeavesNothing) {
    if (!test::inside_private_namespaces({.mounts = true})) {
        return;
    }
    test::exports::make_brightness_mp4(site_ / "src.mp4", 4.0);
    test::FixtureServer server{site_.path()};
    struct Case {
        char const* name;
        char const* options;
        char const* error;
    };
    for (auto const& c : {Case{"read-only", "ro,size=1m", "Read-only file system"},
                          Case{"full", "size=12k", "No space left on device"}}) {
        SCOPED_TRACE(c.name);
        auto const folder = out_ / c.name;
        fs::create_directories(folder);
        auto mount = proc::command("/usr/bin/mount");
        mount.add_args({"-t", "tmpfs", "-o", c.options, "tmpfs", folder.string()});
        auto const mounted = proc::run(std::move(mount));
        ASSERT_TRUE(mounted.status.success()) << mounted.err;
        std::string const details = "cannot write to " + folder.string() + ": " + c.error;

        app_->clear();
        auto const online = run(json{{"clips", {json{{"start", 1.0}, {"end", 3.0}, {"name", "clip"}}}},
                                     {"url", server.url("src.mp4")},
                                     {"mode", "speed"}},
                                folder);
        EXPECT_EQ(online["results"][0]["ok"], false) << online.dump();
        EXPECT_EQ(online["results"][0]["reason"], "save_failed");
        auto const failed = app_->events_named("export-clip-failed");
        ASSERT_EQ(failed.size(), 1U);
        EXPECT_EQ(failed[0].json()["reason"], "save_failed");
        EXPECT_EQ(failed[0].json()["details"], details);
        EXPECT_TRUE(app_->events_named("export-clip-done").empty());

        auto const local =
            commands::download::export_local_file(
                app_, site_ / "src.mp4", json::parse(R"([{"start":1,"end":3}])"), "universal", std::nullopt,
                std::nullopt, {.export_dir = folder, .export_dir_text = folder.string(), .clip_count = 1, .stamp = 9},
                setup_)
                .to_json();
        EXPECT_EQ(local["results"][0]["ok"], false) << local.dump();
        EXPECT_EQ(local["results"][0]["details"], details);

        EXPECT_TRUE(temp_is_empty());
        EXPECT_TRUE(fs::is_empty(folder)); // no partial file either
    }
}

// A FUSE folder that, like some network shares, has plain renames but neither no-replace renames nor hard links
// (tests/support/no_link_fs.py), mounted for the scope. Its process ends when the folder is unmounted.
class NoLinkMount {
  public:
    NoLinkMount(fs::path const& backing, fs::path const& folder) : folder_{folder} {
        auto cmd = proc::command("/usr/bin/python3");
        cmd.add_args(
            {std::string{MORVANE_SOURCE_DIR} + "/tests/support/no_link_fs.py", backing.string(), folder.string()});
        cmd.stderr_mode = proc::Stdio::Inherit;
        daemon_.emplace(proc::spawn(cmd));
        auto const mounted = [&folder] {
            struct stat parent {};
            struct stat inside {};
            return ::stat(folder.parent_path().c_str(), &parent) == 0 && ::stat(folder.c_str(), &inside) == 0 &&
                   parent.st_dev != inside.st_dev;
        };
        if (!test::wait_until(mounted, 20s)) {
            ADD_FAILURE() << "the FUSE folder was not mounted";
        }
    }
    NoLinkMount(NoLinkMount const&) = delete;
    NoLinkMount& operator=(NoLinkMount const&) = delete;
    ~NoLinkMount() {
        (void)proc::run(proc::command("/usr/bin/umount").arg(folder_.string()));
        (void)daemon_->wait();
    }

  private:
    fs::path folder_;
    std::optional<proc::Child> daemon_;
};

TEST_F(ClipProofTest, AFolderWithoutNoReplaceRenamesOrLinksSavesTheClipAndReplacesNothing) {
    if (!test::inside_private_namespaces({.mounts = true})) {
        return;
    }
    test::exports::make_brightness_mp4(site_ / "src.mp4", 4.0);
    test::FixtureServer server{site_.path()};
    auto const backing = out_ / "backing";
    auto const folder = out_ / "share";
    fs::create_directories(backing);
    fs::create_directories(folder);
    NoLinkMount const mount{backing, folder};

    // A name longer than a file name may be: its stem is cut so the name, a " (N)" and the extension fit.
    std::string const long_name(300, 'a');
    auto const taken = folder / (std::string(251, 'a') + ".mp4");
    test::write_file(taken, "an earlier export");

    auto const answer = run(json{{"clips", {json{{"start", 1.0}, {"end", 3.0}, {"name", long_name}}}},
                                 {"url", server.url("src.mp4")},
                                 {"mode", "speed"}},
                            folder);
    ASSERT_EQ(answer["results"][0]["ok"], true) << answer.dump();
    fs::path const saved = answer["results"][0]["path"].get<std::string>();
    EXPECT_EQ(saved, folder / (std::string(247, 'a') + " (1).mp4"));
    EXPECT_EQ(counted_frames(saved), 50);
    EXPECT_EQ(test::read_file(taken), "an earlier export");
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator{folder}) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names.size(), 2U) << "no staging file is left";
    EXPECT_TRUE(temp_is_empty());
}

} // namespace
} // namespace morvane
