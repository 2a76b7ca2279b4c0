/*
 * Checks the yt-dlp runner. Its line parsers (download percent, ffmpeg time fallback,
 * permanent-failure detection and retry tail) are tested on fixed strings. run_ytdlp_with_progress
 * is then driven against shell scripts installed as yt-dlp in a test bundle. The Runner fixture
 * gives each test its own HOME to read the log from, a registered export id, and a calls file the
 * script appends to, so attempts() counts invocations. Timing shrinks the waits to milliseconds
 * except where a test needs real waits.
 */
#include "toolchain/ytdlp.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/export_control.h"

namespace morvane::commands::ytdlp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(YtdlpParse, ProgressPercent) {
    struct Case {
        std::string_view line;
        std::optional<float> pct;
    };
    // The tag must be exactly "[download]" after any leading spaces, and the percent must read as
    // a float from 0 to 100, so 1e1 gives 10, but 100.5, -1 and nan give nothing.
    for (auto const& c : std::vector<Case>{
             {"[download] 42.7% of ~ 10.00MiB at 2.00MiB/s", 42.7F},
             {"  [download] 100% of 3.2MiB in 00:00:01  ", 100.0F},
             {"[download]   0.0% of 1.75MiB", 0.0F},
             {"[download] Destination: clip.mp4", std::nullopt},
             {"[download] 100.5% of 1MiB", std::nullopt},
             {"[download] -1% of 1MiB", std::nullopt},
             {"[download] nan%", std::nullopt},
             {"[download] 1e1%", 10.0F},
             {"[Download] 50%", std::nullopt},
             {"frame=1 time=00:00:01.00", std::nullopt},
         }) {
        EXPECT_EQ(parse_ytdlp_progress_pct(c.line), c.pct) << c.line;
    }
}

TEST(YtdlpParse, LineProgressFallsBackToFfmpegTime) {
    // With ffmpeg progress on, 5 s of an expected 10 s is 50%, and 15 s is capped at 100.
    EXPECT_EQ(line_progress("frame=1 time=00:00:05.00 bitrate=1", true, 10.0), 50.0F);
    EXPECT_EQ(line_progress("frame=1 time=00:00:15.00 bitrate=1", true, 10.0), 100.0F);
    // ffmpeg progress off, or an expected length of 0, gives nothing.
    EXPECT_EQ(line_progress("frame=1 time=00:00:05.00 bitrate=1", false, 10.0), std::nullopt);
    EXPECT_EQ(line_progress("frame=1 time=00:00:05.00 bitrate=1", true, 0.0), std::nullopt);
    // A download percent on the line wins over its time=.
    EXPECT_EQ(line_progress("[download] 20% time=00:00:05.00", true, 10.0), 20.0F);
}

TEST(YtdlpParse, PermanentFailuresAndRetryTail) {
    EXPECT_TRUE(ytdlp_failure_is_permanent("ERROR: [youtube] x: Private video. Sign in"));
    EXPECT_TRUE(ytdlp_failure_is_permanent("a\nERROR: Unsupported URL: http://x\n"));
    EXPECT_TRUE(ytdlp_failure_is_permanent("This live event will begin in 3 hours"));
    // Matching is case-sensitive: "private video" in lowercase is not permanent.
    EXPECT_FALSE(ytdlp_failure_is_permanent("ERROR: private video"));
    EXPECT_FALSE(ytdlp_failure_is_permanent("HTTP Error 404: Not Found"));

    // The last three lines, newest first, joined with " | ".
    EXPECT_EQ(retry_tail("one\ntwo\nthree\nfour\n"), "four | three | two");
    EXPECT_EQ(retry_tail("only\n"), "only");
    EXPECT_EQ(retry_tail(""), "");
    std::string const long_line(400, 'x');
    // The result is cut to 300 characters: the two-byte é plus 299 x's is 300 characters but 301
    // bytes.
    EXPECT_EQ(retry_tail("é" + long_line + "\n"), "é" + std::string(299, 'x')); // characters, not bytes
}

// A test's own log folder, clip and stand-in bundle; waits shortened so retries take milliseconds.
class Runner : public ::testing::Test {
  protected:
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path().string()};
    test::TestBundle bundle;
    test::TempDir work;
    std::string export_id = "runner-" + std::to_string(::getpid());
    export_control::Generation generation = export_control::begin(export_id);
    // Clip 1 of the export; clip 2 is left uncancelled for the last check of the cancel test.
    ClipRef clip{export_id, 1};
    Timing fast{.retry_wait_secs = {3, 10}, .second = 5ms, .cancel_poll = 5ms};
    fs::path calls = bundle.root() / "yt-dlp.calls";

    std::mutex mutex;
    std::vector<float> raw;

    Runner() { fs::create_directories(home / "Library/Logs/Velomarin"); }
    ~Runner() override { export_control::end(export_id, generation); }

    ProgressFn recorder() {
        return [this](float p) {
            std::lock_guard const lock{mutex};
            raw.push_back(p);
        };
    }
    std::vector<float> progress() {
        std::lock_guard const lock{mutex};
        return raw;
    }
    std::string log() {
        auto const file = home / "Library/Logs/Velomarin/velomarin.log";
        return fs::exists(file) ? test::read_file(file) : std::string{};
    }
    std::size_t attempts() { return test::read_invocations(calls).size(); }

    // A stand-in yt-dlp that records its calls and runs `body` under /bin/sh.
    void stand_in(std::string const& body) {
        // Each argument is written NUL-terminated, followed by a separator byte, so
        // read_invocations can split the calls apart.
        bundle.shell_tool("yt-dlp", "printf '%s\\0' \"$@\" \"$(printf '\\036')\" >> '" + calls.string() + "'\n" + body);
    }
    proc::Command ytdlp(std::vector<std::string> const& args) {
        auto cmd = proc::command(bundle.resolver()("yt-dlp"));
        cmd.add_args(args);
        cmd.cwd = work.path();
        return cmd;
    }
};

TEST_F(Runner, StandInOutputIsSplitCapturedAndParsed) {
    // Standard output separates percents with \r and ends without a newline; standard error has a
    // \r\n ending, a blank line and an unterminated last piece.
    stand_in(R"(printf '[download]  10.0%%\r[download]  20.0%%\r[download]  30.0%%\n[download] 40%%'
printf 'warning one\r\nframe=1 time=00:00:01.00 x\n\nlast without end' >&2)");
    auto const result = run_ytdlp_with_progress(ytdlp({}), clip, true, 4.0, recorder(), fast);
    EXPECT_TRUE(result.success);
    // Only standard error is captured, rejoined with \n; the blank line and the unterminated "last
    // without end" are not kept.
    EXPECT_EQ(result.output, "warning one\nframe=1 time=00:00:01.00 x\n");
    auto got = progress();
    std::sort(got.begin(), got.end()); // the two streams are read together, so their order is free
    // 25 comes from 1 s of an expected 4 s; the unterminated "[download] 40%" adds nothing.
    EXPECT_EQ(got, (std::vector<float>{10.0F, 20.0F, 25.0F, 30.0F}));
}

TEST_F(Runner, FailuresThatEndTheRunAtOnce) {
    // A failure that prints nothing on standard error is not retried, and details carry only the
    // status.
    stand_in("exit 1");
    auto const silent = run_ytdlp_with_progress(ytdlp({}), clip, false, 0, recorder(), fast);
    EXPECT_EQ(silent.output, "");
    EXPECT_EQ(silent.details, "yt-dlp failed (exit status: 1)");
    EXPECT_EQ(attempts(), 1U);

    fs::remove(calls);
    stand_in("echo 'ERROR: [youtube] abc: Private video. Sign in if you have access' >&2; exit 1");
    auto const permanent = run_ytdlp_with_progress(ytdlp({}), clip, false, 0, recorder(), fast);
    EXPECT_FALSE(permanent.success);
    EXPECT_EQ(permanent.output, "ERROR: [youtube] abc: Private video. Sign in if you have access\n");
    EXPECT_EQ(permanent.details,
              "yt-dlp failed (exit status: 1): ERROR: [youtube] abc: Private video. Sign in if you have access");
    EXPECT_EQ(attempts(), 1U);
    EXPECT_EQ(log().find("[RETRY]"), std::string::npos);

    // A failed fragmented download: a second run would resume from yt-dlp's record of the appended fragments, which
    // its parallel fragment threads can set past a fragment that never came.
    fs::remove(calls);
    stand_in("echo '[hlsnative] Total fragments: 6'; echo 'ERROR: fragment 3 not found, unable to continue' >&2; "
             "exit 1");
    auto const fragmented = run_ytdlp_with_progress(ytdlp({}), clip, false, 0, recorder(), fast);
    EXPECT_FALSE(fragmented.success);
    EXPECT_EQ(attempts(), 1U);

    // With no program at the path, spawn fails; the runner turns that into details holding the
    // system error text and logs the spawn error.
    auto missing = ytdlp({});
    missing.program = bundle.bin_dir() / "not-there";
    auto const unstarted = run_ytdlp_with_progress(missing, clip, false, 0, recorder(), fast);
    EXPECT_FALSE(unstarted.success);
    EXPECT_EQ(unstarted.output, "");
    auto const unstarted_details = unstarted.details.value_or("");
    EXPECT_TRUE(unstarted_details.starts_with("could not start yt-dlp: ")) << unstarted_details;
    EXPECT_NE(unstarted_details.find("No such file or directory"), std::string::npos) << unstarted_details;
    EXPECT_NE(log().find("yt-dlp spawn error: "), std::string::npos);
}

TEST_F(Runner, CaptureStopsNearItsLimitAndTheRetryTailShowsWhatWasKept) {
    // 300 error lines of 1,000 bytes: 200 are kept (the last one taking the text past 200,000 bytes).
    stand_in(R"(i=1; while [ $i -le 300 ]; do printf 'line-%03d-%0991d\n' $i 0 >&2; i=$((i+1)); done; exit 1)");
    auto const result = run_ytdlp_with_progress(ytdlp({}), clip, false, 0, recorder(), fast);
    EXPECT_FALSE(result.success);
    // Each kept line is 1000 bytes plus its newline.
    EXPECT_EQ(result.output.size(), 200U * 1001U);
    // These lines hold nothing permanent, so all three attempts run.
    EXPECT_EQ(attempts(), 3U);
    // The tail of a retry line is the newest captured line (line 200, not the tool's last), cut to 300 characters.
    std::string const tail = "line-200-" + std::string(291, '0');
    auto const text = log();
    EXPECT_NE(text.find("[RETRY] yt-dlp attempt 1 failed, retrying in 3s: " + tail + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[RETRY] yt-dlp attempt 2 failed, retrying in 10s: " + tail + "\n"), std::string::npos);
}

TEST_F(Runner, CancelDuringARetryWaitAnswersPromptly) {
    stand_in("echo 'ERROR: connection reset' >&2; exit 1");
    Timing real_waits{}; // 3 s, then 10 s, looking every 200 ms
    auto run = std::async(std::launch::async,
                          [&] { return run_ytdlp_with_progress(ytdlp({}), clip, false, 0, recorder(), real_waits); });
    auto const deadline = Clock::now() + 20s;
    // The first retry line means the runner is inside its 3-second wait.
    while (log().find("[RETRY]") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(log().find("[RETRY] yt-dlp attempt 1 failed, retrying in 3s: ERROR: connection reset"),
              std::string::npos);
    auto const cancelled_at = Clock::now();
    EXPECT_TRUE(export_control::cancel(export_id, clip.clip_index));
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    // 400 ms is twice the 200 ms check interval of the default timing.
    EXPECT_LT(Clock::now() - cancelled_at, 400ms);
    auto const result = run.get();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.output, "cancelled");
    EXPECT_EQ(attempts(), 1U);

    // Once cancelled, no attempt starts at all.
    EXPECT_EQ(run_ytdlp_with_progress(ytdlp({}), clip, false, 0, recorder(), fast).output, "cancelled");
    EXPECT_EQ(attempts(), 1U);
    // True for clip 2, which the cancel above did not name, and false for the cancelled clip 1.
    EXPECT_TRUE(wait_unless_cancelled(ClipRef{export_id, 2}, 0, fast));
    EXPECT_FALSE(wait_unless_cancelled(clip, 1, fast));
}

TEST(YtdlpCookies, NoBrowserCookiesOnThisPlatform) {
    // The cookie options the real-tool suite adds are empty here.
    EXPECT_TRUE(yt_dlp_cookie_args().empty());
}

} // namespace
} // namespace morvane::commands::ytdlp
