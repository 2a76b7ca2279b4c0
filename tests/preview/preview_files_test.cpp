/*
 * Tests the preview file helpers: folder and file naming, content-derived cache keys, and which
 * names count as finished previews. It also covers lock files, whose recorded maker and age decide
 * whether they are active, and exclusive JobLock claiming and take-over. Finally it checks the
 * downloader driver, with its two attempts, log lines and background high-quality job. Each
 * fixture test gets its own TMPDIR and HOME through scoped environment variables, so the preview
 * folder and log live in per-test temporary folders. Downloads run shell scripts registered in a
 * TestBundle, whose resolver is passed to the functions under test.
 */
#include "preview/preview_files.h"

#include "preview/address_digest.h"
#include "support/process_groups.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace morvane::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private temporary root (so the preview folder) and a home with a log folder, per test.
class PreviewFilesTest : public ::testing::Test {
  protected:
    test::TempDir tmp;
    test::TempDir home;
    // The ScopedEnv members follow the TempDir members they read, so the folders exist before the
    // variables point at them, and the variables are restored before the folders are destroyed.
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::ScopedEnv home_env{"HOME", home.path().string()};

    // log_text reads velomarin.log from this folder and yields empty text if nothing was ever
    // logged.
    void SetUp() override { fs::create_directories(home / "Library/Logs/Velomarin"); }
    std::string log_text() const {
        std::ifstream in{home / "Library/Logs/Velomarin/velomarin.log"};
        return {std::istreambuf_iterator<char>{in}, {}};
    }
};

// Sets a file's modification time to now + offset.
void age_file(fs::path const& file, std::chrono::seconds offset) {
    // Sets access and modification time to the same moment, the realtime clock plus the offset in
    // whole seconds. A negative offset ages the file, and a positive one puts it in the future.
    // The ASSERT ends only this helper, not the calling test.
    struct timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += offset.count();
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

void touch(fs::path const& file) {
    // Creates an empty file, or empties an existing one, and the temporary stream closes it at the
    // end of the statement.
    std::ofstream{file};
}

// The folder sits two levels below TMPDIR. hex_key prints without leading zeros, so 0x0abc gives
// "abc". Lock and partial paths replace the .mp4 extension of their file. The selector falls back
// from avc1 video with m4a audio, to avc1 with any audio, to avc1 alone, to any codec at the
// height, and finally to best.
TEST_F(PreviewFilesTest, NamesAndKeys) {
    auto const folder = preview_folder();
    EXPECT_EQ(folder.filename(), "velomarin_preview_cache");
    EXPECT_EQ(folder.parent_path().parent_path(), tmp.path());
    EXPECT_EQ(yt_preview_path("https://a/b", "lq"),
              folder / ("yt_preview_" + preview_cache::key_hex("https://a/b") + "_lq.mp4"));
    EXPECT_EQ(hex_key(0), "0");
    EXPECT_EQ(hex_key(0x0abc), "abc");
    EXPECT_EQ(lock_path_of(folder / "x_1.mp4"), folder / "x_1.lock");
    EXPECT_EQ(partial_path_of(folder / "x_1.mp4"), folder / "x_1.partial.mp4");
    EXPECT_EQ(height_format_selector(720), "bestvideo[height<=720][vcodec^=avc1]+bestaudio[ext=m4a]/bestvideo[height<="
                                           "720][vcodec^=avc1]+bestaudio/best[height<=720][vcodec^=avc1]/best[height<="
                                           "720]/best");
}

// Rereading an unchanged file gives the same key, while rewriting it, here from 3 to 6 bytes,
// gives a new one.
TEST_F(PreviewFilesTest, FileKeyFollowsContent) {
    auto const file = tmp / "clip.mp4";
    test::write_file(file, "one");
    auto const first = file_cache_key(file);
    EXPECT_EQ(file_cache_key(file), first);
    test::write_file(file, "longer");
    EXPECT_NE(file_cache_key(file), first) << "a rewritten file gets new preview files";
    // A missing file is keyed by its path alone: the digest of path + 0xFF.
    EXPECT_EQ(file_cache_key(tmp / "gone.mp4"), preview_cache::siphash13((tmp / "gone.mp4").string() + "\xFF"));
    // Both proxy names embed hex_key of the same file key, so a rewritten source gets fresh proxy
    // files.
    EXPECT_EQ(hq_proxy_path(file).filename(), "local_preview_hq_" + hex_key(file_cache_key(file)) + ".mp4");
    EXPECT_EQ(head_proxy_path(file).filename(), "local_preview_head_" + hex_key(file_cache_key(file)) + ".mp4");
}

// A finished name needs a known prefix, a non-empty hex key, a tag for yt previews, and a plain
// .mp4 ending. Lock, partial, format-suffixed, temp and .part files are rejected, as are a missing
// tag, a non-hex key and an empty key.
TEST(PreviewNames, OnlyFinishedPreviewFilesCount) {
    struct Case {
        char const* name;
        bool finished;
    };
    for (auto const& c : std::initializer_list<Case>{{"yt_preview_a1b2_lq.mp4", true},
                                                     {"yt_preview_a1b2_720.mp4", true},
                                                     {"local_preview_hq_ff.mp4", true},
                                                     {"local_preview_head_0.mp4", true},
                                                     {"yt_preview_a1b2_lq.lock", false},
                                                     {"local_preview_hq_ff.partial.mp4", false},
                                                     {"yt_preview_a1b2_hq.f137.mp4", false},
                                                     {"yt_preview_a1b2_hq.temp.mp4", false},
                                                     {"yt_preview_a1b2_lq.mp4.part", false},
                                                     {"yt_preview_a1b2.mp4", false},
                                                     {"yt_preview_xyz_lq.mp4", false},
                                                     {"local_preview_hq_.mp4", false},
                                                     {"stream", false}}) {
        EXPECT_EQ(is_finished_preview_name(c.name), c.finished) << c.name;
    }
}

// Ages are truncated to whole seconds, so 3600.999 s counts as 3600 and is still active, while
// 3601 s is stale.
TEST(LockAge, Rule) {
    EXPECT_TRUE(lock_age_is_active(0s));
    EXPECT_TRUE(lock_age_is_active(3600s));
    EXPECT_TRUE(lock_age_is_active(3600s + 999ms)) << "whole seconds count";
    EXPECT_FALSE(lock_age_is_active(3601s));
    EXPECT_TRUE(lock_age_is_active(std::nullopt)) << "unreadable or future times count as active";
}

// touch records no maker, so only the age decides. At 3601 s old the lock is stale and gone after
// the check. Ages of 3000 s, or ones in the future, stay active. A file that does not exist is not
// active.
TEST_F(PreviewFilesTest, LockFilesByAge) {
    ensure_preview_folder();
    auto const lock = preview_folder() / "a.lock";
    EXPECT_FALSE(lock_is_active(lock)) << "absent";
    touch(lock);
    age_file(lock, -3601s);
    EXPECT_FALSE(lock_is_active(lock));
    EXPECT_FALSE(fs::exists(lock)) << "a stale lock is deleted by the test";
    touch(lock);
    age_file(lock, 600s);
    EXPECT_TRUE(lock_is_active(lock)) << "a lock from the future is active";
    age_file(lock, -3000s);
    EXPECT_TRUE(lock_is_active(lock));
}

// A held JobLock blocks both a claim and a take-over, and it stays active even at two hours old,
// so a live holder overrides the age rule. After release the file is gone and the lock can be
// claimed again.
TEST_F(PreviewFilesTest, JobLockIsExclusiveAndNeverStaleWhileLive) {
    ensure_preview_folder();
    auto const lock = preview_folder() / "job.lock";
    auto first = JobLock::claim(lock);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(JobLock::claim(lock).has_value()) << "a second request must not run the same job";
    EXPECT_FALSE(JobLock::take_over(lock).has_value()) << "a live job is never taken over";

    age_file(lock, -7200s);
    EXPECT_TRUE(lock_is_active(lock)) << "a job that runs past an hour keeps its lock";
    EXPECT_TRUE(fs::exists(lock));

    first->release();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(lock_is_live(lock));
    auto again = JobLock::claim(lock);
    EXPECT_TRUE(again.has_value());
}

// A fresh lock with no recorded maker is active by age, so a plain claim fails. take_over succeeds
// because no live job holds it, and the inner JobLock removes the file when it is destroyed.
TEST_F(PreviewFilesTest, TakeOverOfAnOrphanedLock) {
    ensure_preview_folder();
    auto const lock = preview_folder() / "orphan.lock";
    touch(lock); // a maker that died: no live job owns it
    EXPECT_FALSE(JobLock::claim(lock).has_value()) << "an active orphan still blocks a plain claim";
    {
        auto taken = JobLock::take_over(lock);
        ASSERT_TRUE(taken.has_value());
        EXPECT_TRUE(lock_is_live(lock));
    }
    EXPECT_FALSE(fs::exists(lock)) << "released when the job ends";
}

// "<pid> <start ticks>" of a process, as a lock records its maker.
std::string record_of(pid_t pid) {
    std::ifstream in{"/proc/" + std::to_string(pid) + "/stat"};
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields{stat.substr(stat.rfind(')') + 2)};
    std::string field;
    for (int i = 3; i < 22; ++i) {
        fields >> field;
    }
    std::string ticks;
    fields >> ticks;
    return std::to_string(pid) + " " + ticks;
}

// The parent with its real start time is a running maker. An ended pid, or the parent's pid paired
// with a wrong start time, means the maker is gone. This process's own record is stale when it
// holds no such job. An empty record falls back to the age rule, and a new file is active. Stale
// locks are removed by the check.
TEST_F(PreviewFilesTest, ALockWhoseMakerIsGoneIsStaleAtOnce) {
    ensure_preview_folder();
    auto const parent = record_of(::getppid());
    struct Case {
        std::string what;
        std::string content;
        bool active;
    };
    for (auto const& c : std::vector<Case>{
             {"a maker that runs", parent, true},
             {"a maker that has ended", std::to_string(test::ended_pid()) + " 12345", false},
             {"a number reused by a later process", std::to_string(::getppid()) + " 1", false},
             {"this process, with no such job", record_of(::getpid()), false},
             {"no maker recorded", "", true},
         }) {
        auto const lock = preview_folder() / "fresh.lock";
        test::write_file(lock, c.content + "\n");
        EXPECT_EQ(lock_is_active(lock), c.active) << c.what;
        EXPECT_EQ(fs::exists(lock), c.active) << c.what << ": a stale lock is deleted";
        fs::remove(lock);
    }
    // A claim writes this process's pid and start ticks plus a newline, the same form record_of
    // builds.
    auto job = JobLock::claim(preview_folder() / "mine.lock");
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(test::read_file(preview_folder() / "mine.lock"), record_of(::getpid()) + "\n");
}

// A regular file occupies the preview folder's name, so no lock file can be created. The claim
// still succeeds, and the lock stays active and exclusive until the JobLock leaves its scope.
TEST_F(PreviewFilesTest, ALockThatCannotBeMadeStillHoldsTheJob) {
    // The preview folder's name is taken by a file: no lock file can be made in it.
    fs::create_directories(preview_folder().parent_path());
    test::write_file(preview_folder(), "");
    auto const lock = lock_path_of(preview_folder() / "x.mp4");
    {
        auto job = JobLock::claim(lock);
        ASSERT_TRUE(job.has_value());
        EXPECT_TRUE(lock_is_active(lock));
        EXPECT_FALSE(JobLock::claim(lock).has_value()) << "still one job at a time";
    }
    EXPECT_FALSE(lock_is_active(lock));
    EXPECT_TRUE(JobLock::claim(lock).has_value());
}

// Sixteen threads claim the same lock at once. The held vector keeps every result alive until the
// joins, so the winner cannot release before the others try, and exactly one must win.
TEST_F(PreviewFilesTest, ConcurrentClaimsGiveOneJob) {
    ensure_preview_folder();
    auto const lock = preview_folder() / "race.lock";
    std::atomic<int> winners{0};
    std::vector<std::optional<JobLock>> held(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            held[i] = JobLock::claim(lock);
            if (held[i]) {
                ++winners;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(winners.load(), 1);
}

// The output template swaps .mp4 for .%(ext)s, and a 60-second limit becomes the section *0-60.
// Without a limit there is no section flag, no browser cookie flag appears in either case, and the
// address still follows "--".
TEST_F(PreviewFilesTest, DownloadArguments) {
    auto const out = preview_folder() / "yt_preview_1_lq.mp4";
    auto const args = preview_download_args("https://x/v", out, "best", 60, "/b/ffmpeg");
    std::vector<std::string> const expected{"-f",
                                            "best",
                                            "--merge-output-format",
                                            "mp4",
                                            "--no-playlist",
                                            "--ffmpeg-location",
                                            "/b/ffmpeg",
                                            "--download-sections",
                                            "*0-60",
                                            "-o",
                                            (preview_folder() / "yt_preview_1_lq").string() + ".%(ext)s",
                                            "--",
                                            "https://x/v"};
    EXPECT_EQ(args, expected);
    auto const whole = preview_download_args("-x", out, "best", std::nullopt, "/b/ffmpeg");
    EXPECT_EQ(std::count(whole.begin(), whole.end(), "--download-sections"), 0);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), "--cookies-from-browser"), 0);
    EXPECT_EQ(whole[whole.size() - 2], "--") << "an address starting with '-' is never an option";
}

TEST_F(PreviewFilesTest, TwoFailedAttemptsAreLoggedWithTheirLastSixLines) {
    test::TestBundle bundle;
    bundle.shell_tool("yt-dlp", "for i in 1 2 3 4 5 6 7 8; do echo \"line $i\" >&2; done; exit 2");
    EXPECT_FALSE(run_yt_preview_download("https://x/v", preview_folder() / "a.mp4", "best", 60, bundle.resolver()));
    auto const log = log_text();
    EXPECT_NE(log.find("[YT-PREVIEW] attempt 1 failed (exit status: 2) for "), std::string::npos) << log;
    EXPECT_NE(log.find("[YT-PREVIEW] attempt 2 failed"), std::string::npos) << log;
    EXPECT_NE(log.find("a.mp4: line 3 | line 4 | line 5 | line 6 | line 7 | line 8\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("line 2"), std::string::npos);
}

// Each of the two attempts logs a start failure instead of an exit status, and the download
// returns false.
TEST_F(PreviewFilesTest, AToolThatCannotStartIsLoggedTwice) {
    test::TestBundle bundle;
    bundle.script_tool("yt-dlp", "not a program"); // no "#!": exec fails
    EXPECT_FALSE(run_yt_preview_download("https://x/v", preview_folder() / "a.mp4", "best", 60, bundle.resolver()));
    auto const log = log_text();
    EXPECT_NE(log.find("[YT-PREVIEW] attempt 1 could not start yt-dlp: "), std::string::npos) << log;
    EXPECT_NE(log.find("[YT-PREVIEW] attempt 2 could not start yt-dlp: "), std::string::npos) << log;
}

// The marker makes the script fail on its first run and exit 0 on its second, so the one retry
// turns the download into success.
TEST_F(PreviewFilesTest, SecondAttemptSucceeds) {
    test::TestBundle bundle;
    auto const marker = tmp / "tried";
    bundle.shell_tool("yt-dlp", "if [ -e '" + marker.string() + "' ]; then exit 0; fi; touch '" + marker.string() +
                                    "'; echo boom >&2; exit 1");
    EXPECT_TRUE(run_yt_preview_download("https://x/v", preview_folder() / "a.mp4", "best", 60, bundle.resolver()));
}

// The script records its call, waits for the release file, then writes 70000 bytes to the -o
// template with %(ext)s replaced by mp4. The second start comes while the first holds the lock and
// adds no call. After release the test polls for up to 30 s. A third start with the file present
// takes no lock, and calls ends with one line.
TEST_F(PreviewFilesTest, HighQualityDownloadStartsOnceAndNotWhenPresent) {
    test::TestBundle bundle;
    auto const calls = tmp / "calls";
    auto const release = tmp / "release";
    // Records the call, waits to be released, then writes the file named by the template.
    bundle.shell_tool("yt-dlp", "echo x >> '" + calls.string() + "'\nwhile [ ! -e '" + release.string() +
                                    "' ]; do sleep 0.05; done\n"
                                    "while [ \"$1\" != \"-o\" ]; do shift; done; out=$(echo \"$2\" | sed "
                                    "'s/%(ext)s/mp4/'); head -c 70000 /dev/zero > \"$out\"");
    auto const page = std::string{"https://example.invalid/watch?v=1"};
    auto const out = yt_preview_path(page, "hq");
    start_yt_hq_bg(page, 720, bundle.resolver());
    start_yt_hq_bg(page, 720, bundle.resolver());
    EXPECT_TRUE(lock_is_active(lock_path_of(out)));
    touch(release);
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while ((fs::exists(lock_path_of(out)) || !fs::exists(out)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(out));
    EXPECT_FALSE(fs::exists(lock_path_of(out)));
    start_yt_hq_bg(page, 720, bundle.resolver());
    EXPECT_FALSE(fs::exists(lock_path_of(out))) << "an existing hq file is never downloaded again";
    EXPECT_EQ(test::read_file(calls), "x\n");
}

// The script leaves partial output and exits 1. Once the lock is no longer live, or after 30 s,
// neither the output nor the lock may remain.
TEST_F(PreviewFilesTest, FailedHighQualityDownloadLeavesNothing) {
    test::TestBundle bundle;
    bundle.shell_tool("yt-dlp", "while [ \"$1\" != \"-o\" ]; do shift; done; out=$(echo \"$2\" | sed "
                                "'s/%(ext)s/mp4/'); echo partial > \"$out\"; exit 1");
    auto const page = std::string{"https://example.invalid/watch?v=2"};
    auto const out = yt_preview_path(page, "hq");
    start_yt_hq_bg(page, 480, bundle.resolver());
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (lock_is_live(lock_path_of(out)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(lock_path_of(out)));
}

} // namespace
} // namespace morvane::http
