// The runner with Debian's yt-dlp (and the ffmpeg it runs) against a loopback file server.
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture_server.h"
#include "support/media_fixtures.h"
#include "support/process_groups.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "support/test_ca.h"
#include "toolchain/export_control.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::ytdlp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A 1.8 MB clip (8 s of 320x180 at 2 Mbit/s) and a page without any video, served on loopback.
class Site {
  public:
    // Encodes the clip and writes the page first, then starts the server on the folder, so both
    // files exist before any request.
    Site() {
        test::media::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=8", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-b:v",
                                 "2M", "-c:a", "aac", "-movflags", "+faststart", (dir / "clip.mp4").string()});
        test::write_file(dir / "page.html", "<html><body><p>No video here.</p></body></html>");
        server.emplace(dir.path());
    }
    [[nodiscard]] std::string url(std::string_view name) const { return server->url(name); }
    [[nodiscard]] fs::path const& root() const { return dir.path(); }

  private:
    test::TempDir dir;
    // Held in an optional so it can start once the files exist; declared after dir, so it is
    // destroyed first and stops serving before the folder is removed.
    std::optional<test::FixtureServer> server;
};

// One Site serves the whole suite, so the clip is encoded once per suite rather than once per
// test. Each test gets its own HOME, tool bundle, output folder and export id.
class RealYtdlp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { site = new Site{}; }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    static inline Site* site = nullptr;

    test::TempDir home;
    // HOME points into a temporary folder, so the runner's log lands there and log() can read it
    // back; the constructor creates the log folder.
    test::ScopedEnv env{"HOME", home.path().string()};
    test::TestBundle bundle;
    test::TempDir out;
    // The file where the wrapped yt-dlp records each invocation; read_invocations on it counts the
    // attempts.
    fs::path calls = bundle.root() / "yt-dlp.calls";
    std::string export_id = "real-" + std::to_string(::getpid());
    // begin registers the export id, and the destructor ends it with the same generation.
    export_control::Generation generation = export_control::begin(export_id);
    ClipRef clip{export_id, 0};
    // The logged waits stay 3 and then 10 units, but each unit is 5 ms and cancellation is checked
    // every 5 ms, so a three-attempt run waits about 65 ms.
    Timing fast{.retry_wait_secs = {3, 10}, .second = 5ms, .cancel_poll = 5ms};

    RealYtdlp() {
        fs::create_directories(home / "Library/Logs/Velomarin");
        bundle.wrap_tool("yt-dlp", calls);
    }
    ~RealYtdlp() override { export_control::end(export_id, generation); }

    // --newline puts each progress update on its own line for the runner to parse, ffmpeg comes
    // from the same bundle, output goes to out as clip.<ext>, and "--" keeps the URL from being
    // read as an option.
    proc::Command ytdlp(std::vector<std::string> const& options, std::string const& url) {
        auto cmd = proc::command(bundle.resolver()("yt-dlp"));
        cmd.add_args({"--newline", "--no-cache-dir", "--ffmpeg-location", bundle.resolver()("ffmpeg").string()});
        cmd.add_args(yt_dlp_cookie_args());
        cmd.add_args(options);
        cmd.add_args({"-o", (out / "clip.%(ext)s").string(), "--", url});
        cmd.cwd = out.path();
        return cmd;
    }
    std::string log() {
        auto const file = home / "Library/Logs/Velomarin/velomarin.log";
        // A missing log reads as empty, so the find checks still work before anything is logged.
        return fs::exists(file) ? test::read_file(file) : std::string{};
    }
    // Every raw percent the runner reports, in order.
    ProgressFn recorder() {
        // The runner may call this from a thread other than the test's, and the cancel test reads
        // while a run is going, so access goes through percents_lock.
        return [this](float p) {
            std::lock_guard const lock{percents_lock};
            percents.push_back(p);
        };
    }
    std::vector<float> reported() {
        std::lock_guard const lock{percents_lock};
        return percents;
    }

  private:
    std::mutex percents_lock;
    std::vector<float> percents;
};

TEST_F(RealYtdlp, ProgressiveDownloadReportsGrowingPercentFromStandardOutput) {
    auto const result =
        run_ytdlp_with_progress(ytdlp({"--limit-rate", "2M"}, site->url("clip.mp4")), clip, false, 0, recorder(), fast);
    ASSERT_TRUE(result.success) << result.output;
    EXPECT_TRUE(fs::exists(out / "clip.mp4"));
    auto const values = reported();
    ASSERT_GE(values.size(), 3U);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 100.0F);
    // Progress lives on standard output; the captured text is standard error only.
    EXPECT_EQ(result.output.find("[download]"), std::string::npos);
}

TEST_F(RealYtdlp, SectionDownloadReportsFfmpegTime) {
    std::mutex mutex;
    std::vector<float> raw;
    // true takes progress from ffmpeg's time= output, measured against the expected 4.0 seconds.
    auto const result = run_ytdlp_with_progress(
        ytdlp({"--download-sections", "*1-3"}, site->url("clip.mp4")), clip, true, 4.0,
        [&](float p) {
            std::lock_guard const lock{mutex};
            raw.push_back(p);
        },
        fast);
    ASSERT_TRUE(result.success) << result.output;
    EXPECT_NE(result.output.find("time="), std::string::npos);
    // The two-second section against an expected four seconds: ffmpeg's final "time=00:00:02.0x" is about half.
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [](float p) { return p > 45.0F && p < 55.0F; }))
        << ::testing::PrintToString(raw);
}

TEST_F(RealYtdlp, UnsupportedPageIsTriedOnce) {
    // "Unsupported URL" is a permanent failure, so there is a single invocation and no retry line.
    auto const result = run_ytdlp_with_progress(ytdlp({}, site->url("page.html")), clip, false, 0, {}, fast);
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.output.find("Unsupported URL"), std::string::npos) << result.output;
    EXPECT_EQ(test::read_invocations(calls).size(), 1U);
    EXPECT_EQ(log().find("[RETRY]"), std::string::npos);
}

TEST_F(RealYtdlp, MissingFileIsTriedThreeTimes) {
    // A 404 is not permanent, so there are three attempts, with waits of 3 and then 10.
    auto const result = run_ytdlp_with_progress(ytdlp({}, site->url("missing.mp4")), clip, false, 0, {}, fast);
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.output.find("404"), std::string::npos) << result.output;
    EXPECT_EQ(test::read_invocations(calls).size(), 3U);
    auto const text = log();
    EXPECT_NE(text.find("[RETRY] yt-dlp attempt 1 failed, retrying in 3s: ERROR: "), std::string::npos) << text;
    EXPECT_NE(text.find("[RETRY] yt-dlp attempt 2 failed, retrying in 10s: ERROR: "), std::string::npos) << text;
    // The last failure is not followed by a wait, so no line names attempt 3.
    EXPECT_EQ(text.find("attempt 3"), std::string::npos);
}

TEST_F(RealYtdlp, CancelDuringAThrottledDownloadEndsItsWholeGroup) {
    auto run = std::async(std::launch::async, [&] {
        // At 20K per second the clip would take about 90 seconds, so the cancel lands
        // mid-download.
        return run_ytdlp_with_progress(ytdlp({"--limit-rate", "20K"}, site->url("clip.mp4")), clip, false, 0,
                                       recorder(), fast);
    });
    // The first progress value shows the tool is running and its pid is registered.
    ASSERT_TRUE(test::wait_until([&] { return !reported().empty(); }, 30s));
    std::vector<std::uint32_t> pids;
    export_control::registry().with_table(
        [&](export_control::Registry::Table& table) { pids = table.at(export_id).pids_by_clip[0]; });
    ASSERT_EQ(pids.size(), 1U);

    // nullopt cancels every clip of the export.
    EXPECT_TRUE(export_control::cancel(export_id, std::nullopt));
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    auto const result = run.get();
    EXPECT_FALSE(result.success);
    EXPECT_LT(reported().back(), 100.0F);
    // The whole group must be empty within 2 s, not only the registered process.
    EXPECT_TRUE(test::wait_until([&] { return test::group_members(static_cast<pid_t>(pids[0])).empty(); }, 2s));
    // A cancelled run starts no further attempt.
    EXPECT_EQ(test::read_invocations(calls).size(), 1U);
}

TEST_F(RealYtdlp, ForbiddenAnswersAreCuredByTheRetries) {
    // The server refuses the first two requests; the 403 in the log and three invocations show the
    // third attempt succeeds.
    test::FixtureServer flaky{site->root(), {.forbid_first = 2}};
    auto const result = run_ytdlp_with_progress(ytdlp({}, flaky.url("clip.mp4")), clip, false, 0, {}, fast);
    EXPECT_TRUE(result.success) << result.output;
    EXPECT_EQ(test::read_invocations(calls).size(), 3U);
    auto const text = log();
    EXPECT_NE(text.find("[RETRY] yt-dlp attempt 1 failed, retrying in 3s: ERROR: "), std::string::npos) << text;
    EXPECT_NE(text.find("[RETRY] yt-dlp attempt 2 failed, retrying in 10s: ERROR: "), std::string::npos) << text;
    EXPECT_NE(text.find("403"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(out / "clip.mp4"));
}

TEST_F(RealYtdlp, HttpsWithATestAuthority) {
    test::TestCa ca;
    test::FixtureServer secure{site->root(), {.tls = ca.server_files(), .throttle = 4'000'000}};
    // The bundle's yt-dlp becomes a script that records its call as the wrapper does, names the
    // test authority's file in SSL_CERT_FILE, and runs yt-dlp with certifi turned off.
    bundle.shell_tool("yt-dlp", "printf '%s\\0' \"$@\" \"$(printf '\\036')\" >> '" + calls.string() +
                                    "'\nSSL_CERT_FILE='" + ca.ca_file().string() +
                                    "' exec /usr/bin/yt-dlp --compat-options no-certifi \"$@\"");
    auto const result = run_ytdlp_with_progress(ytdlp({}, secure.url("clip.mp4")), clip, false, 0, recorder(), fast);
    ASSERT_TRUE(result.success) << result.output;
    EXPECT_EQ(reported().back(), 100.0F);
    // Equal sizes show the whole file arrived over TLS.
    EXPECT_EQ(fs::file_size(out / "clip.mp4"), fs::file_size(site->root() / "clip.mp4"));
    EXPECT_FALSE(secure.requests().empty());
}

} // namespace
} // namespace morvane::commands::ytdlp
