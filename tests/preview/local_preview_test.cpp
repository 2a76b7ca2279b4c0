/*
 * Tests how a local file is turned into something a browser can preview. Pure decisions come
 * first: which containers and first audio codecs need a copy, and the ffmpeg arguments for a short
 * head copy and a full high-quality copy. The fixture then runs resolve_local_preview_path on
 * generated media, with ffmpeg wrapped to log each call. The tests check the served path, the
 * ffmpeg arguments, a head followed by a background copy, and that no lock or partial file is left
 * after a failure. wait_for_hq ends each test only once the background copy's lock is released.
 */
#include "preview/local_preview.h"

#include "preview/preview_files.h"
#include "support/media_fixtures.h"
#include "support/media_fixtures_more.h"
#include "support/media_probe.h"
#include "support/opened_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/opened_file.h"
#include "toolchain/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace morvane::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the route does with a path it may serve: opens it, then asks for the path to serve; a file that cannot be
// opened is answered as the path itself.
std::variant<fs::path, PreviewError> resolve_path(fs::path const& file, bool pcm_fix,
                                                  paths::ToolResolver const& tools) {
    auto opened = local_files::OpenedFile::open(file);
    auto* source = std::get_if<local_files::OpenedFile>(&opened);
    if (source == nullptr) {
        return file;
    }
    return resolve_local_preview_path(file, std::make_shared<local_files::OpenedFile const>(std::move(*source)),
                                      pcm_fix, tools);
}

TEST(LocalPreviewDecision, Container) {
    // mp4, mov and m4v are served as they are in any letter case; only the final name's extension
    // counts, so a dot in a folder name does not.
    for (auto name : {"a.mp4", "a.MOV", "a.M4v", "dir.x/a.mov"}) {
        EXPECT_FALSE(container_needs_copy(name)) << name;
    }
    // Anything else needs a copy, including no extension, an empty one, a trailing .part and a
    // non-ASCII byte.
    for (auto name : {"a.mkv", "a", "a.", "a.webm", "a.mp4.part", "a.\xFF"}) {
        EXPECT_TRUE(container_needs_copy(name)) << name;
    }
}

TEST(LocalPreviewDecision, Audio) {
    struct Case {
        char const* first;
        std::vector<std::string> streams;
        bool copy;
    };
    // PCM, ALAC and FLAC first streams need a copy, while AAC and an empty name do not. APAC is
    // recognised from the name apac or the tag apac, and an unknown stream that is not APAC gets
    // no copy even with AAC beside it.
    Case const cases[] = {
        {"pcm_s16le", {}, true},
        {"lpcm", {}, true},
        {"alac", {}, true},
        {"flac", {}, true},
        {"aac", {}, false},
        {"", {}, false},
        // APAC first: copied only when another stream can be mapped in its place.
        {"unknown", {"unknown/apac", "aac/mp4a"}, true},
        {"apac", {"apac", "ac3"}, true},
        {"unknown", {"unknown/apac"}, false},
        {"unknown", {"unknown/apac", "unknown/apac"}, false},
        {"unknown", {"unknown/xyz", "aac/mp4a"}, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(audio_needs_copy(c.first, c.streams), c.copy) << c.first << " " << c.streams.size();
    }
}

TEST(LocalPreviewDecision, CommandLines) {
    // With video copy arguments for hevc, the head copies the stream and tags it hvc1; audio is
    // re-encoded to AAC and the file gets faststart.
    CopyPlan plan{"/m/in.mov", "0:a:1?", copy_video_args_for("hevc"), {}, "/p/x.partial.mp4"};
    EXPECT_EQ(head_copy_args(plan, 30),
              (std::vector<std::string>{"-y", "-i", "/m/in.mov", "-t", "30", "-map", "0:v:0", "-map", "0:a:1?", "-c:v",
                                        "copy", "-tag:v", "hvc1", "-c:a", "aac", "-movflags", "+faststart",
                                        "/p/x.partial.mp4"}));
    // An empty copy_video means the video is encoded with libx264 and scaled to 720 lines, where
    // -2 keeps the width even, and the speed arguments are passed through.
    plan.copy_video.clear();
    plan.speed_args = {"-preset", "veryfast"};
    auto const hq = hq_copy_args(plan);
    auto const at = [&](std::string const& v) { return std::find(hq.begin(), hq.end(), v); };
    // The high-quality copy has no -t, so it covers the whole file, at 4M; the encoded head gets
    // 6M and a 120 s limit, where the copied hevc head had 30 s.
    EXPECT_EQ(at("-t"), hq.end());
    ASSERT_NE(at("-b:v"), hq.end());
    EXPECT_EQ(*(at("-b:v") + 1), "4M");
    EXPECT_EQ(*(at("-vf") + 1), "scale=-2:720");
    EXPECT_EQ(*(at("-c:v") + 1), "libx264");
    EXPECT_EQ(*(at("-preset") + 1), "veryfast");
    EXPECT_EQ(hq.back(), "/p/x.partial.mp4");
    auto const head = head_copy_args(plan, 120);
    EXPECT_EQ(*(std::find(head.begin(), head.end(), "-b:v") + 1), "6M");
    EXPECT_EQ(*(std::find(head.begin(), head.end(), "-t") + 1), "120");
}

// ffprobe's "codec_name,codec_tag_string,height" of a file's first video stream.
std::string video_facts(fs::path const& file) {
    auto cmd = proc::command("/usr/bin/ffprobe");
    cmd.add_args({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,codec_tag_string,height",
                  "-of", "csv=p=0", file.string()});
    auto out = proc::run(std::move(cmd)).out;
    // Trims the trailing \n and \r so the result compares as e.g. "hevc,hvc1,90".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string audio_codec(fs::path const& file) {
    auto cmd = proc::command("/usr/bin/ffprobe");
    cmd.add_args({"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                  file.string()});
    auto out = proc::run(std::move(cmd)).out;
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

using test::media::duration_of;

class LocalPreview : public ::testing::Test {
  protected:
    // Two temp dirs: TMPDIR points at tmp for the code under test, while media holds the sources
    // and the ffmpeg log.
    test::TempDir tmp;
    test::TempDir media;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::TestBundle bundle;
    fs::path ffmpeg_calls = media / "ffmpeg.calls";

    void SetUp() override { bundle.wrap_tool("ffmpeg", ffmpeg_calls); }

    fs::path served(fs::path const& file) {
        // pcm_fix is true, the mode the remaining tests use; a PreviewError fails the test and
        // yields an empty path.
        auto result = resolve_path(file, true, bundle.resolver());
        auto const* path = std::get_if<fs::path>(&result);
        if (path == nullptr) {
            ADD_FAILURE() << std::get<PreviewError>(result).text;
            return {};
        }
        return *path;
    }
    // Waits until the file's background copy has ended.
    void wait_for_hq(fs::path const& file) {
        // Polls the lock beside the hq output every 50 ms for up to 120 s, so no copy is still
        // writing when the temp dirs are removed.
        auto const lock = lock_path_of(hq_proxy_path(file));
        auto const deadline = std::chrono::steady_clock::now() + 120s;
        while (lock_is_live(lock) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(lock_is_live(lock));
    }
    // The i-th copy made by ffmpeg (the encoder's one-time option probe is no copy).
    std::vector<std::string> ffmpeg_call(std::size_t i) {
        std::vector<std::vector<std::string>> copies;
        for (auto const& call : test::read_invocations(ffmpeg_calls)) {
            // Copies are recognised by -movflags, which the head and high-quality commands carry.
            if (std::find(call.begin(), call.end(), "-movflags") != call.end()) {
                copies.push_back(call);
            }
        }
        return i < copies.size() ? copies[i] : std::vector<std::string>{};
    }
    static std::string after(std::vector<std::string> const& call, std::string const& option) {
        auto const it = std::find(call.begin(), call.end(), option);
        // "<absent>" also covers an option given as the last argument, with no value after it.
        return it == call.end() || it + 1 == call.end() ? std::string{"<absent>"} : *(it + 1);
    }
};

TEST_F(LocalPreview, PlayableFilesAreServedUnchanged) {
    auto const mp4 = media / "clip.mp4";
    fs::copy_file(test::media::h264_aac_mp4(), mp4);
    auto const mov = media / "CLIP.MOV";
    fs::copy_file(test::media::h264_aac_mp4(), mov);
    auto const audio_only = media / "song.mp4";
    fs::copy_file(test::media::audio_only_m4a(), audio_only);
    for (auto const& file : {mp4, mov, audio_only}) {
        // An audio-only m4a named .mp4 is also served unchanged.
        EXPECT_EQ(served(file), file);
    }
    // Without the flag nothing is probed, even for a path that does not exist.
    auto const result = resolve_path(media / "missing.mkv", false, bundle.resolver());
    EXPECT_EQ(std::get<fs::path>(result), media / "missing.mkv");
    // The empty log shows no ffmpeg run at all, not even the encoder probe.
    EXPECT_TRUE(test::read_invocations(ffmpeg_calls).empty());
}

TEST_F(LocalPreview, PcmMovGetsACopiedHeadAndABackgroundCopy) {
    auto const mov = media / "pcm.mov";
    test::media::make_h264_pcm_mov(mov, 2.0);
    auto const head = served(mov);
    // The first answer is the head copy, ready before the call returns; its video stays h264 and
    // its PCM audio becomes AAC.
    EXPECT_EQ(head, head_proxy_path(mov));
    EXPECT_EQ(video_facts(head).substr(0, 5), "h264,");
    EXPECT_EQ(audio_codec(head), "aac");
    auto const call = ffmpeg_call(0);
    ASSERT_FALSE(call.empty());
    auto const t = std::find(call.begin(), call.end(), "-t");
    ASSERT_NE(t, call.end());
    // The first copy is the 30-second head, with the first video stream mapped and copied.
    EXPECT_EQ(std::vector<std::string>(t, t + 4), (std::vector<std::string>{"-t", "30", "-map", "0:v:0"}));
    EXPECT_NE(std::find(call.begin(), call.end(), "copy"), call.end());
    // Neither the head's lock nor its partial output remains once the head is done.
    EXPECT_FALSE(fs::exists(lock_path_of(head)));
    EXPECT_FALSE(fs::exists(partial_path_of(head)));

    wait_for_hq(mov);
    EXPECT_TRUE(regular_file_exists(hq_proxy_path(mov)));
    EXPECT_FALSE(fs::exists(lock_path_of(hq_proxy_path(mov))));
    if (regular_file_size(hq_proxy_path(mov)) > 1024) {
        EXPECT_EQ(served(mov), hq_proxy_path(mov)) << "a ready high-quality copy is served";
    }
}

TEST_F(LocalPreview, CopiesAreMadeFromTheOpenedFile) {
    auto const mov = media / "swapped.mov";
    test::media::make_h264_pcm_mov(mov, 1.0);
    // test::opened keeps the 1 s file open; the rename below puts a 3 s file under the same name.
    auto const source = test::opened(mov);
    // Another file takes the name before the copies are made.
    test::media::make_h264_pcm_mov(media / "longer.mov", 3.0);
    fs::rename(media / "longer.mov", mov);

    auto const result = resolve_local_preview_path(mov, source, true, bundle.resolver());
    ASSERT_TRUE(std::holds_alternative<fs::path>(result));
    // A 1 s result, for the head and then for the hq copy, shows that both were read through the
    // opened file and not by name.
    EXPECT_NEAR(duration_of(std::get<fs::path>(result)), 1.0, 0.1);
    wait_for_hq(mov);
    EXPECT_NEAR(duration_of(hq_proxy_path(mov)), 1.0, 0.1);
}

TEST_F(LocalPreview, ConcurrentRequestsMakeOneHead) {
    auto const mov = media / "pcm3.mov";
    test::media::make_h264_pcm_mov(mov, 2.0);
    std::vector<std::thread> requests;
    std::vector<fs::path> answers(4);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Four threads ask for the same file at once, and each must get the same head path.
        requests.emplace_back([&, i] { answers[i] = served(mov); });
    }
    for (auto& t : requests) {
        t.join();
    }
    for (auto const& answer : answers) {
        EXPECT_EQ(answer, head_proxy_path(mov));
    }
    wait_for_hq(mov);
    std::size_t heads = 0;
    std::size_t full = 0;
    // Calls with -t are heads and the rest are full copies; one of each means the concurrent
    // requests shared the work.
    for (std::size_t i = 0; !ffmpeg_call(i).empty(); ++i) {
        auto const call = ffmpeg_call(i);
        (std::find(call.begin(), call.end(), "-t") != call.end() ? heads : full) += 1;
    }
    EXPECT_EQ(heads, 1u) << "one head for all requests";
    EXPECT_EQ(full, 1u) << "one background copy";
}

TEST_F(LocalPreview, HevcHeadIsTaggedHvc1) {
    auto const file = media / "hevc.mp4";
    test::media::make_hev1_mp4(file);
    auto const head = served(file);
    EXPECT_EQ(head, head_proxy_path(file));
    // The hev1 fixture's head is retagged hvc1; its height is 90 lines.
    EXPECT_EQ(video_facts(head), "hevc,hvc1,90");
    wait_for_hq(file);
}

TEST_F(LocalPreview, Vp9IsEncodedTo720Lines) {
    auto const file = media / "clip.webm";
    test::media::make_vp9_opus_webm(file, 1.0);
    auto const head = served(file);
    // The VP9 video is encoded, not copied, and scaled to 720 lines.
    EXPECT_EQ(video_facts(head), "h264,avc1,720");
    auto const call = ffmpeg_call(0);
    EXPECT_EQ(after(call, "-t"), "120");
    EXPECT_EQ(after(call, "-b:v"), "6M");
    wait_for_hq(file);
    auto const hq_call = ffmpeg_call(1);
    EXPECT_EQ(after(hq_call, "-b:v"), "4M");
    EXPECT_EQ(after(hq_call, "-t"), "<absent>");
    EXPECT_EQ(video_facts(hq_proxy_path(file)), "h264,avc1,720");
}

TEST_F(LocalPreview, ApacWithAnotherTrackIsCopiedWithThatTrack) {
    auto const file = media / "apac.mov";
    test::media::make_apac_mov(file, {"apac", "aac"});
    auto const head = served(file);
    EXPECT_EQ(head, head_proxy_path(file));
    EXPECT_EQ(audio_codec(head), "aac");
    auto const call = ffmpeg_call(0);
    // 0:a:1? maps the second audio stream, the AAC one, in place of APAC; the ? lets ffmpeg go on
    // if that stream is missing.
    EXPECT_NE(std::find(call.begin(), call.end(), "0:a:1?"), call.end());
    wait_for_hq(file);

    auto const alone = media / "apac_only.mov";
    test::media::make_apac_mov(alone, {"apac"});
    EXPECT_EQ(served(alone), alone) << "nothing better to map: served as it is";
}

TEST_F(LocalPreview, BrokenSourceAnswersTheErrorAndLeavesNoLock) {
    auto const file = media / "broken.mkv";
    test::write_file(file, "not a video at all");
    // The stub makes every probe report PCM, so a copy is tried on bytes ffmpeg cannot read.
    bundle.shell_tool("ffprobe", "echo pcm_s16le"); // probes claim PCM; ffmpeg then fails on the bytes
    auto const result = resolve_path(file, true, bundle.resolver());
    ASSERT_TRUE(std::holds_alternative<PreviewError>(result));
    // The answer is the fixed kPcmFixFailed text, and the size check ties the test to its length.
    EXPECT_EQ(std::get<PreviewError>(result).text, kPcmFixFailed);
    EXPECT_EQ(kPcmFixFailed.size(), 161u);
    // A failed head must remove its lock and partial file, or the next request would find them.
    EXPECT_FALSE(fs::exists(lock_path_of(head_proxy_path(file))));
    EXPECT_FALSE(fs::exists(partial_path_of(head_proxy_path(file))));
    wait_for_hq(file);
}

TEST_F(LocalPreview, APreviewFolderWithoutRoomForLocksAnswersTheErrorAtOnce) {
    auto const mov = media / "pcm4.mov";
    test::media::make_h264_pcm_mov(mov, 1.0);
    // The folder's name is taken by a file: neither a lock nor a copy can be made.
    fs::create_directories(preview_folder().parent_path());
    // An empty file at the folder's path makes creating any lock or output there fail.
    test::write_file(preview_folder(), "");
    auto const started = std::chrono::steady_clock::now();
    auto const result = resolve_path(mov, true, bundle.resolver());
    ASSERT_TRUE(std::holds_alternative<PreviewError>(result));
    EXPECT_EQ(std::get<PreviewError>(result).text, kPcmFixFailed);
    // The error must come back quickly, not after waiting on a lock that can never be taken.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(ffmpeg_call(0).empty()) << "ffmpeg was tried";
    wait_for_hq(mov);
}

TEST_F(LocalPreview, StaleHeadLockIsReplacedWithoutWaiting) {
    auto const mov = media / "pcm2.mov";
    test::media::make_h264_pcm_mov(mov, 1.0);
    ensure_preview_folder();
    auto const lock = lock_path_of(head_proxy_path(mov));
    // An empty lock is planted, then its access and modification times are set 3700 s in the past.
    test::write_file(lock, "");
    struct timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3700;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
    auto const started = std::chrono::steady_clock::now();
    // The request must take over the old lock and make the head well within 30 s.
    EXPECT_EQ(served(mov), head_proxy_path(mov));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    wait_for_hq(mov);
}

} // namespace
} // namespace morvane::http
