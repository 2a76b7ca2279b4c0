// The frame-exact cut against real yt-dlp, ffprobe and ffmpeg over loopback, on sources whose frames each carry
// their own brightness, so the first frame of a cut names the source frame it came from.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <stop_token>
#include <thread>

#include "export/exact_cut.h"
#include "export/export_clip.h"
#include "preview/preview_files.h"
#include "support/fixture_server.h"
#include "support/process_groups.h"
#include "toolchain/export_control.h"
#include "tools_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::download::ExactCut;
using commands::download::url_exact_cut;
using nlohmann::json;
using test::exports::counted_frames;
using test::exports::frame_lumas;

// Frame n of the fixtures has luma 16 + 2 * (n mod 100).
double luma_of_frame(int n) {
    return 16.0 + 2.0 * (n % 100);
}

// Reads the command line of every process in /proc until stopped, keeping those that hold the needle.
class CommandLineWatch {
  public:
    explicit CommandLineWatch(std::string needle)
        : needle_{std::move(needle)}, thread_{[this](std::stop_token const& stop) { watch(stop); }} {}

    std::vector<std::string> stop() {
        thread_.request_stop();
        thread_.join();
        return seen_;
    }

  private:
    void watch(std::stop_token const& stop) {
        while (!stop.stop_requested()) {
            std::error_code ec;
            for (auto const& entry : fs::directory_iterator{"/proc", ec}) {
                try {
                    std::ifstream file{entry.path() / "cmdline", std::ios::binary};
                    std::string const line{std::istreambuf_iterator<char>{file}, {}};
                    if (line.find(needle_) != std::string::npos) {
                        seen_.push_back(line);
                    }
                } catch (std::ios_base::failure const&) {
                    // The process ended while it was read.
                }
            }
        }
    }

    std::string needle_;
    std::vector<std::string> seen_;
    std::jthread thread_;
};

class ExactCutTest : public test::exports::ExportToolsTest {
  protected:
    ExactCut cut(std::string page, double start, double end, fs::path output) {
        return ExactCut{.app = app_,
                        .clip = ClipRef{std::nullopt, 0},
                        .page = std::move(page),
                        .selector = "bv*+ba/best",
                        .codec = commands::media::ExportVideoCodec::H264,
                        .start = start,
                        .end = end,
                        .output = std::move(output),
                        .clip_count = 1};
    }

    void expect_frames(fs::path const& file, int first_frame, int count) {
        EXPECT_EQ(counted_frames(file), count);
        auto const lumas = frame_lumas(file);
        ASSERT_EQ(lumas.size(), static_cast<std::size_t>(count));
        EXPECT_NEAR(lumas.front(), luma_of_frame(first_frame), 1.0);
        EXPECT_NEAR(lumas.back(), luma_of_frame(first_frame + count - 1), 1.0);
    }
};

TEST_F(ExactCutTest, OneMuxedStreamGivesExactlyTheFramesFromInToOut) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    test::FixtureServer server{site_.path()};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    auto const output = out_ / "cut.mp4";
    // In 1.23 lies inside frame 30 (1.20 s); Out 2.0 closes frame 49: 20 frames.
    auto const error = url_exact_cut(cut(server.url("src.mp4"), 1.23, 2.0, output), setup);
    ASSERT_FALSE(error) << *error;
    expect_frames(output, 30, 20);
    EXPECT_EQ(test::exports::stream_field(output, "a:0", "codec_name"), "aac");

    auto const log = test::exports::read_text(log_);
    EXPECT_NE(log.find("[EXACT] i=0 mark=1.230 first_frame=1.200000 (grid 1.200000) frames=20 fps=25 height=1080 "
                       "codec=H264 streams=1 audio=true preview=none"),
              std::string::npos)
        << log;
    // Encoding percents rise strictly within 1..99.
    std::int64_t last = 0;
    for (auto const& e : app_->events_named("export-progress")) {
        auto const p = e.json();
        EXPECT_EQ(p["phase"], "encoding");
        EXPECT_GT(p["clipPercent"].get<std::int64_t>(), last);
        last = p["clipPercent"].get<std::int64_t>();
    }
    EXPECT_GE(last, 1);
    EXPECT_LE(last, 99);
}

// Every road of a signed-in page hands the session's credentials to the stream host through the tool proxy: no
// tool's command line holds them, neither as the tools were started nor in /proc while they ran.
TEST_F(ExactCutTest, CookiesReachTheStreamHostButNoCommandLine) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    test::FixtureServer server{site_.path()};
    // What yt-dlp answers for a signed-in session: the format's address with the session's cookies.
    json const format{{"url", server.url("src.mp4")},
                      {"fps", 25},
                      {"height", 90},
                      {"acodec", "aac"},
                      {"http_headers", {{"User-Agent", "UA"}, {"Cookie", "session=s3cret-A"}}},
                      {"cookies", "sid=s3cret-B; Domain=127.0.0.1; Path=/; other=s3cret-C; Domain=.elsewhere.example"}};
    auto const calls = bundle_.root() / "tools.calls";
    bundle_.wrap_tool("ffmpeg", calls);
    bundle_.wrap_tool("ffprobe", calls);
    auto setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    struct Case {
        char const* road;
        int refusals; // yt-dlp's first answers that refuse (three make the frame-exact cut give up)
        bool reencode;
        std::optional<commands::download::AudioChoice> audio;
        char const* ext;
    };
    Case const cases[] = {
        {"exact", 0, true, std::nullopt, "mp4"},
        {"section", 3, true, std::nullopt, "mp4"},
        {"copy", 0, false, std::nullopt, "mp4"},
        {"mp3", 0, true, commands::download::AudioChoice{"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}}, "mp3"},
    };
    std::uint64_t stamp = 40;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.road);
        auto const count = site_ / (std::string{c.road} + ".count");
        bundle_.shell_tool("yt-dlp", "n=$(cat '" + count.string() + "' 2>/dev/null || echo 0); echo $((n+1)) > '" +
                                         count.string() + "'; if [ \"$n\" -lt " + std::to_string(c.refusals) +
                                         " ]; then echo 'ERROR: HTTP Error 403: Forbidden' >&2; exit 1; fi; echo '" +
                                         format.dump() + "'");
        std::filesystem::remove(calls);
        auto const served_before = server.requests().size();
        auto in = single_clip("https://page.example/v", json{{"start", 1.23}, {"end", 2.0}, {"name", c.road}}, stamp++);
        in.reencode = c.reencode;
        in.audio = c.audio;
        CommandLineWatch watch{"s3cret"};
        auto const result = commands::download::export_clip(in, setup).to_json();
        auto const seen = watch.stop();
        ASSERT_EQ(result["ok"], true) << result.dump() << test::exports::read_text(log_);
        EXPECT_EQ(result["path"], (out_ / (std::string{c.road} + "." + c.ext)).string());
        EXPECT_TRUE(seen.empty()) << seen.front();

        auto const requests = server.requests();
        ASSERT_GT(requests.size(), served_before);
        for (auto const& request : std::vector(requests.begin() + static_cast<long>(served_before), requests.end())) {
            EXPECT_EQ(request.header("cookie"), "session=s3cret-A; sid=s3cret-B") << request.path;
            EXPECT_EQ(request.header("user-agent"), "UA");
        }
        auto const invocations = test::read_invocations(calls);
        EXPECT_GE(invocations.size(), 2U);
        for (auto const& argv : invocations) {
            for (auto const& arg : argv) {
                EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
            }
        }
    }
    expect_frames(out_ / "exact.mp4", 30, 20);
    expect_frames(out_ / "section.mp4", 30, 20);
}

TEST_F(ExactCutTest, SeparateVideoAndAudioStreamsFromAManifest) {
    test::exports::make_brightness_dash(site_.path());
    test::FixtureServer server{site_.path()};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    auto const output = out_ / "cut.mp4";
    // In 0: the seek stays at 0; Out 0.5 gives frames 0..11.
    auto const error = url_exact_cut(cut(server.url("m.mpd"), 0.0, 0.5, output), setup);
    ASSERT_FALSE(error) << *error;
    expect_frames(output, 0, 12);
    EXPECT_EQ(test::exports::stream_field(output, "a:0", "codec_name"), "aac");
    auto const log = test::exports::read_text(log_);
    EXPECT_NE(log.find("frames=12 fps=25 height=90 codec=H264 streams=2 audio=true"), std::string::npos) << log;

    auto const second = out_ / "cut2.mp4";
    ASSERT_FALSE(url_exact_cut(cut(server.url("m.mpd"), 2.5, 3.1, second), setup));
    expect_frames(second, 62, 15);
}

// A host that stops sending ends the tool waiting on it by the read time-out, not by the test's patience: the cut
// fails only after the time-out has run, and names what the time-out cut short.
TEST_F(ExactCutTest, AStalledServerEndsTheCutWithinTheTimeOut) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    struct Case {
        char const* where;
        test::FixtureServerOptions host;
        char const* error;
    };
    Case const cases[] = {
        // Every answer stalls after its first kilobyte: the frame-rate probe runs into the time-out.
        {"every request", {.stall_after = 1000}, "could not read the frame rate"},
        // Only the cut's own reading stalls (the fifth request, after yt-dlp's page read and three probes): ffmpeg
        // ends with the two frames it had, which are no clip.
        {"the cut's reading", {.stall_after = 20'000, .fault_request = 5}, "short output: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.where);
        test::FixtureServer server{site_.path(), c.host};
        auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path(), 2s);
        auto const output = out_ / "cut.mp4";
        auto const started = std::chrono::steady_clock::now();
        auto done = std::async(std::launch::async,
                               [&] { return url_exact_cut(cut(server.url("src.mp4"), 1.0, 3.0, output), setup); });
        ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
        auto const waited = std::chrono::steady_clock::now() - started;
        auto const error = done.get();
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        // The stalled tool held on until its read time-out; the host never closed the connection.
        EXPECT_GE(waited, setup.network_timeout) << *error;
        EXPECT_FALSE(fs::exists(output));
    }
}

// The connection that carries the frame listing around In drops or stalls part-way; every other request is
// served whole. A listing cut short names a frame before In as the first: the clip must still start on the frame
// at In and hold the planned frames, or fail; it is never longer and never starts early.
TEST_F(ExactCutTest, ALostFrameListingNeverGivesAnEarlyOrLongClip) {
    // 12 s at 25 fps; the bytes of frames 80 to 100 lie between about 53 and 64 KB of the file, which every tool
    // reads from its start. Requests: yt-dlp's page read, the frame-rate probe, the start-time probe, the listing.
    test::exports::make_brightness_mp4(site_ / "src.mp4", 12.0);
    constexpr unsigned kListingRequest = 4;
    struct Case {
        char const* name;
        test::FixtureServerOptions faults;
    };
    Case const cases[] = {
        {"closed near frame 80", {.close_after = 54'000, .fault_request = kListingRequest}},
        {"closed near frame 93", {.close_after = 60'000, .fault_request = kListingRequest}},
        {"stalled near frame 87", {.stall_after = 57'000, .fault_request = kListingRequest}},
    };
    std::uint64_t stamp = 10;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::FixtureServer server{site_.path(), c.faults};
        auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path(), 1s);
        auto const events_before = app_->events_named("export-clip-done").size();
        auto const in =
            single_clip(server.url("src.mp4"), json{{"start", 4.0}, {"end", 11.0}, {"name", c.name}}, stamp++);
        auto const log_before = test::exports::read_text(log_).size();
        auto const result = commands::download::export_clip(in, setup).to_json();
        // The fault hit the listing: it ended before In and was not taken.
        auto const log = test::exports::read_text(log_).substr(log_before);
        EXPECT_NE(log.find("[EXACT] frame listing unusable at 4.000: it ends at 3."), std::string::npos) << log;
        if (result["ok"] == true) {
            // Frames 100 .. 274.
            expect_frames(result["path"].get<std::string>(), 100, 175);
            EXPECT_EQ(app_->events_named("export-clip-done").size(), events_before + 1);
        } else {
            EXPECT_EQ(app_->events_named("export-clip-done").size(), events_before);
        }
    }
}

// Every road that encodes starts the clip on the frame shown at In: 12.5 s lies inside frame 312 (12.48 s), and the
// 2 s up to Out hold 50 frames, whichever road the host's answers lead the clip down.
TEST_F(ExactCutTest, EveryRoadStartsOnTheFrameShownAtIn) {
    test::exports::make_brightness_mp4(site_ / "src.mp4", 20.0);
    struct Case {
        char const* road;
        test::FixtureServerOptions host;
        char const* taken; // the log line that shows the road was taken
    };
    Case const cases[] = {
        {"frame-exact cut", {}, "[EXACT] done i=0"},
        // The three frame-exact attempts are refused; the section download finds the host willing.
        {"section download", {.forbid_first = 3}, "[EXPORT] fast section done i=0 -> encoding"},
        // As above, and the connection of the section's ffmpeg (the fifth request, after yt-dlp's page read) stalls
        // in the middle of the clip: the section comes out short, and the whole source follows.
        {"whole source",
         {.stall_after = 190'000, .forbid_first = 3, .fault_request = 5},
         "[FAST] running full-download fallback i=0 start=12.500"},
    };
    std::uint64_t stamp = 20;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.road);
        test::FixtureServer server{site_.path(), c.host};
        auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
        auto const log_before = test::exports::read_text(log_).size();
        auto const in =
            single_clip(server.url("src.mp4"), json{{"start", 12.5}, {"end", 14.5}, {"name", c.road}}, stamp++);
        auto const result = commands::download::export_clip(in, setup).to_json();
        auto const log = test::exports::read_text(log_).substr(log_before);
        ASSERT_EQ(result["ok"], true) << result.dump() << log;
        EXPECT_NE(log.find(c.taken), std::string::npos) << log;
        expect_frames(result["path"].get<std::string>(), 312, 50);
    }
}

TEST_F(ExactCutTest, ARefusingHostIsRetriedAndTheClipIsCutExactly) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    test::FixtureServer server{site_.path(), {.forbid_first = 1}};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    auto const in = single_clip(server.url("src.mp4"), json{{"start", 1.0}, {"end", 1.4}, {"name", "refused"}}, 1);
    auto const result = commands::download::export_clip(in, setup).to_json();
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["path"], (out_ / "refused.mp4").string());
    expect_frames(out_ / "refused.mp4", 25, 10);
    auto const log = test::exports::read_text(log_);
    EXPECT_NE(log.find("[EXACT] refused i=0, retried after 3s"), std::string::npos) << log;
    EXPECT_NE(log.find("[EXACT] done i=0 -> "), std::string::npos);
    EXPECT_EQ(log.find("falling back"), std::string::npos);
}

TEST_F(ExactCutTest, RefusedThreeTimesFallsBackToTheSectionDownload) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    // Each of the three queries is refused once; the section download then finds the host willing.
    test::FixtureServer server{site_.path(), {.forbid_first = 3}};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    auto const in = single_clip(server.url("src.mp4"), json{{"start", 1.0}, {"end", 2.0}}, 2);
    auto const result = commands::download::export_clip(in, setup).to_json();
    ASSERT_EQ(result["ok"], true) << result.dump();
    auto const log = test::exports::read_text(log_);
    EXPECT_NE(log.find("[EXACT] refused i=0, retried after 3s"), std::string::npos) << log;
    EXPECT_NE(log.find("[EXACT] refused i=0, retried after 10s"), std::string::npos);
    EXPECT_NE(log.find("[EXACT] failed i=0, falling back to section download: yt-dlp urls failed: "),
              std::string::npos);
    EXPECT_NE(log.find("[EXPORT] fast section done i=0 -> encoding"), std::string::npos);
    EXPECT_NEAR(test::media::duration_of(out_ / "clip.mp4"), 1.0, 0.15);
}

TEST_F(ExactCutTest, AStalledServerNeverHangsTheClip) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    test::FixtureServer server{site_.path(), {.stall_after = 1000}};
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path(), 1s);
    commands::download::ClipInputs const in{.app = app_,
                                            .index = 3,
                                            .clip = json{{"start", 1.0}, {"end", 2.0}},
                                            .count = 4,
                                            .url = server.url("src.mp4"),
                                            .export_dir = out_.path(),
                                            .export_dir_text = out_.path().string(),
                                            .main_selector = "bv*+ba/best",
                                            .stamp = 3};
    auto done = std::async(std::launch::async, [&] { return commands::download::export_clip(in, setup); });
    ASSERT_EQ(done.wait_for(120s), std::future_status::ready);
    auto const result = done.get().to_json();
    EXPECT_EQ(result["ok"], false) << result.dump();
    ASSERT_EQ(app_->events_named("export-clip-failed").size(), 1U);
    EXPECT_EQ(app_->events_named("export-clip-failed")[0].json()["clipIndex"], 3);
}

TEST_F(ExactCutTest, ATikTokPageIsAlignedWithItsPreviewFile) {
    // Source at 60 fps (frame n has luma 16 + 2n); the preview the marks were set on runs at 30 fps.
    fs::create_directories(site_ / "tiktok.com");
    test::exports::make_brightness_mp4(site_ / "tiktok.com" / "v.mp4", 1.6, 60);
    test::FixtureServer server{site_.path()};
    auto const page = server.url("tiktok.com/v.mp4");
    http::ensure_preview_folder();
    auto const preview = http::yt_preview_path(page, "lqfull");
    ASSERT_TRUE(preview.string().starts_with(tmpdir_.path().string() + "/")) << preview;
    test::media::make_video_only_mp4(preview, 1.0, "160x90", 30);
    auto const setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    auto const output = out_ / "cut.mp4";
    auto const error = url_exact_cut(cut(page, 0.5, 1.0, output), setup);
    fs::remove(preview);
    ASSERT_FALSE(error) << *error;
    // In 0.5 snaps to preview frame 15 and moves back one: 14/30 s, source frame 28; Out stays 1.0: 32 frames.
    expect_frames(output, 28, 32);
    auto const log = test::exports::read_text(log_);
    EXPECT_NE(log.find("frames=32 fps=60 height=1080 codec=H264 streams=1 audio=true "
                       "preview=double rate: snapped, In moved back one preview frame"),
              std::string::npos)
        << log;
}

TEST_F(ExactCutTest, ACancelDuringTheRefusalRetriesEndsTheClipCancelled) {
    test::exports::make_brightness_mp4(site_ / "src.mp4");
    test::FixtureServer server{site_.path(), {.forbid_first = 1000}};
    auto setup = test::exports::test_setup(bundle_, temp_.path(), out_.path());
    setup.timing.second = std::chrono::milliseconds{500};
    auto const generation = export_control::begin("retry-cancel");
    test::write_file(temp_ / "morvane_wm_tmp_4_0.part", "left by an earlier attempt");
    commands::download::ClipInputs const in{.app = app_,
                                            .index = 0,
                                            .clip = json{{"start", 1.0}, {"end", 2.0}},
                                            .count = 1,
                                            .export_id = "retry-cancel",
                                            .url = server.url("src.mp4"),
                                            .export_dir = out_.path(),
                                            .export_dir_text = out_.path().string(),
                                            .main_selector = "bv*+ba/best",
                                            .stamp = 4};
    auto done = std::async(std::launch::async, [&] { return commands::download::export_clip(in, setup); });
    ASSERT_TRUE(test::wait_until([&] { return !server.requests().empty(); }, 30s));
    EXPECT_TRUE(export_control::cancel("retry-cancel", 0));
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    auto const result = done.get().to_json();
    export_control::end("retry-cancel", generation);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["reason"], "clip_failed");
    EXPECT_EQ(app_->events_named("export-clip-cancelled").size(), 1U);
    EXPECT_TRUE(app_->events_named("export-clip-failed").empty());
    EXPECT_FALSE(fs::exists(temp_ / "morvane_wm_tmp_4_0.part"));
    EXPECT_NE(test::exports::read_text(log_).find("[EXACT] cancelled i=0: "), std::string::npos);
}

} // namespace
} // namespace morvane
