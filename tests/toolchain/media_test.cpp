/*
 * Tests the media toolchain layer: parsers for ffmpeg and ffprobe text, the export encoder
 * profiles and their argument lists, the shared probe of libx264's options, and the probe helpers
 * that run ffprobe through a ToolResolver. Pure parsers are checked with tables of input lines.
 * Encoding and probing run the real /usr/bin/ffmpeg and ffprobe, or tools that a TestBundle wraps
 * or replaces. Fixtures from test::media write clips, songs, raw streams and multi-track movies to
 * disk. The Probes fixture gives each test a fresh bundle, resolver and temp folder, so replacing
 * ffprobe with a script only affects that one test.
 */
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_fixtures.h"
#include "support/media_fixtures_more.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/encoders.h"
#include "toolchain/fatal_error.h"
#include "toolchain/media_parse.h"
#include "toolchain/opened_file.h"
#include "toolchain/probes.h"
#include "toolchain/process.h"

namespace morvane::commands::media {
namespace {

namespace fs = std::filesystem;
namespace fixtures = test::media;
using Args = std::vector<std::string>;

// A number comes only from a time= or out_time= field with at least three colon-separated parts.
// For example, 00:01:02.50 is 0*3600 + 1*60 + 2.5 = 62.5. A fourth part is ignored, so
// 01:00:00.00:99 gives 3600. Two parts, empty values, N/A and non-finite values all give nullopt.
TEST(MediaParse, FfmpegStatisticsTime) {
    struct Case {
        std::string_view line;
        std::optional<double> seconds;
    };
    for (auto const& c : std::vector<Case>{
             {"frame=  50 fps=0.0 q=-1.0 size=  256kB time=00:01:02.50 bitrate= 838.9kbits/s speed=5x", 62.5},
             {"out_time=00:00:03.000000", 3.0},
             {"size=N/A time=N/A bitrate=N/A", std::nullopt},
             {"time=01:00:00.00:99", 3600.0},
             {"time=00:05", std::nullopt},
             {"time=", std::nullopt},
             {"frame=1 fps=0", std::nullopt},
             // A file name in a tool's line is the page's text; a progress share is never NaN.
             {"[download] Destination: /tmp/time=nan:00:00 clip.mp4", std::nullopt},
             {"time=inf:-inf:00", std::nullopt},
         }) {
        // Printing the line on failure makes a broken case name itself.
        EXPECT_EQ(parse_ffmpeg_stats_time(c.line), c.seconds) << c.line;
    }
}

TEST(MediaParse, ProgressMicrosecondsAndFrameRates) {
    // The key must start the line, while spaces around the signed number are allowed. A value too
    // large for the integer type gives nullopt instead of wrapping.
    EXPECT_EQ(parse_ffmpeg_out_time_ms("out_time_ms=1500000"), 1500000);
    EXPECT_EQ(parse_ffmpeg_out_time_ms("out_time_ms= -42 "), -42);
    EXPECT_EQ(parse_ffmpeg_out_time_ms(" out_time_ms=1"), std::nullopt);
    EXPECT_EQ(parse_ffmpeg_out_time_ms("out_time_ms=N/A"), std::nullopt);
    EXPECT_EQ(parse_ffmpeg_out_time_ms("out_time_ms=99999999999999999999"), std::nullopt);

    // The first usable num/den line wins, for example 30000/1001 ≈ 29.97. Lines that are 0/0,
    // non-finite or have no slash are skipped. A trailing comma and \r are tolerated, and 1/1
    // alone gives nullopt.
    EXPECT_NEAR(download::parse_frame_rate("30000/1001\n").value(), 29.97, 0.01);
    EXPECT_EQ(download::parse_frame_rate("25/1,\n"), 25.0);
    EXPECT_EQ(download::parse_frame_rate("0/0\r\n30/1\n"), 30.0);
    EXPECT_EQ(download::parse_frame_rate("1/1\n"), std::nullopt);
    EXPECT_EQ(download::parse_frame_rate("N/A\n25\n"), std::nullopt);
    EXPECT_EQ(download::parse_frame_rate("inf/1\nnan/1\n24/1\n"), 24.0);
}

TEST(Encoders, CodecFromRequest) {
    // Only the exact lowercase hevc and prores select those codecs. Every other string, including
    // empty and uppercase spellings, falls back to H264.
    EXPECT_EQ(ExportVideoCodec::from_request("hevc"), ExportVideoCodec::Hevc);
    EXPECT_EQ(ExportVideoCodec::from_request("prores"), ExportVideoCodec::ProRes);
    for (auto const* other : {"HEVC", "universal", "", "h264", "ProRes"}) {
        EXPECT_EQ(ExportVideoCodec::from_request(other), ExportVideoCodec::H264) << other;
    }
    EXPECT_EQ(ExportVideoCodec{ExportVideoCodec::Hevc}.display(), "Hevc");
}

// Bitrate steps up with height. Up to 720, including 0, H.264 gets 6M; 721–1080 gets 12M,
// 1081–1440 24M and above that 40M, with HEVC always at half. ProRes ignores both height and
// speed. The thread count comes from encode_thread_budget, so the expected lists match the machine
// running the test.
TEST(Encoders, ArgumentsByCodecAndHeight) {
    auto const threads = std::to_string(encode_thread_budget());
    Args const speed{"-preset", "veryfast"};
    struct Case {
        std::int64_t height;
        std::string h264;
        std::string hevc;
    };
    for (auto const& c : std::vector<Case>{{0, "6M", "3M"},
                                           {720, "6M", "3M"},
                                           {721, "12M", "6M"},
                                           {1080, "12M", "6M"},
                                           {1081, "24M", "12M"},
                                           {1440, "24M", "12M"},
                                           {1441, "40M", "20M"},
                                           {2160, "40M", "20M"}}) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(ExportVideoCodec{ExportVideoCodec::H264}.encoder_args_with(c.height, speed),
                  (Args{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", c.h264, "-threads",
                        threads, "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}));
        // HEVC takes no preset from speed. It adds the hvc1 tag and passes the same thread budget
        // to x265 as pools=.
        EXPECT_EQ(ExportVideoCodec{ExportVideoCodec::Hevc}.encoder_args_with(c.height, speed),
                  (Args{"-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-b:v", c.hevc, "-threads", threads,
                        "-x265-params", "pools=" + threads, "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}));
        EXPECT_EQ(ExportVideoCodec{ExportVideoCodec::ProRes}.encoder_args_with(c.height, speed),
                  (Args{"-c:v", "prores_ks", "-profile:v", "2", "-threads", threads, "-c:a", "pcm_s16le"}));
    }
    // Without the speed option the H.264 arguments go straight from the encoder to the pixel format.
    auto const plain = ExportVideoCodec{ExportVideoCodec::H264}.encoder_args_with(720, {});
    EXPECT_EQ(Args(plain.begin(), plain.begin() + 4), (Args{"-c:v", "libx264", "-pix_fmt", "yuv420p"}));
}

// Four threads ask for H.264 arguments at once through a wrapped ffmpeg that records each call.
// The calls file shows a single -h encoder=libx264, so the option probe ran once and all four
// share its result. One log line records that preset is supported.
TEST(Encoders, OptionProbeAsksTheEncoderInUseOnceAndLogsIt) {
    test::TempDir home;
    fs::create_directories(home / "Library/Logs/Velomarin");
    // HOME points at the temp folder, whose log folder was created above, so the log line lands
    // where the test reads it.
    test::ScopedEnv env{"HOME", home.path().string()};
    test::TestBundle bundle;
    auto const calls = bundle.root() / "ffmpeg.calls";
    bundle.wrap_tool("ffmpeg", calls);

    std::vector<std::thread> threads;
    std::vector<Args> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = h264_encoder_args(bundle.resolver()); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (auto const& args : results) {
        EXPECT_EQ(Args(args.begin(), args.begin() + 8),
                  (Args{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "6M"}));
    }
    EXPECT_EQ(test::read_invocations(calls), (std::vector<Args>{{"-hide_banner", "-h", "encoder=libx264"}}));
    EXPECT_EQ(test::read_file(home / "Library/Logs/Velomarin/velomarin.log"),
              "[FFMPEG] libx264 options: preset=true\n");

    // Help text that lists only -crf parses to the same value as default-constructed
    // EncoderOptions.
    EXPECT_EQ(parse_encoder_options("Encoder libx264 [libx264 H.264]:\n  -crf <float>\n"), EncoderOptions{});
    EXPECT_FALSE(mac_has_av1_decoder());
}

// Every encoder profile produces a file that ffprobe reads back as that codec.
TEST(Encoders, EachProfileEncodesAClip) {
    test::TempDir dir;
    auto const source = fixtures::h264_aac_mp4();
    // The speed options come from the real libx264 help. The assert makes sure this ffmpeg offers
    // -preset before any clip is encoded.
    auto const speed = speed_args_for(parse_encoder_options(
        proc::run(proc::command("/usr/bin/ffmpeg").add_args({"-hide_banner", "-h", "encoder=libx264"})).out));
    ASSERT_EQ(speed, (Args{"-preset", "veryfast"}));
    struct Case {
        ExportVideoCodec codec;
        char const* file;
        char const* video;
        char const* tag;
        char const* audio;
    };
    for (auto const& c : {Case{ExportVideoCodec::H264, "h264.mp4", "h264", "avc1", "aac"},
                          Case{ExportVideoCodec::Hevc, "hevc.mp4", "hevc", "hvc1", "aac"},
                          Case{ExportVideoCodec::ProRes, "prores.mov", "prores", "apcn", "pcm_s16le"}}) {
        SCOPED_TRACE(c.file);
        auto cmd = proc::command("/usr/bin/ffmpeg");
        cmd.add_args({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", source.string()});
        // Height 90 matches the 160x90 fixture, which puts it in the lowest bitrate tier.
        cmd.add_args(c.codec.encoder_args_with(90, speed));
        cmd.arg((dir / c.file).string());
        auto const out = proc::run(cmd);
        ASSERT_TRUE(out.status.success()) << out.err;

        auto probe = proc::command("/usr/bin/ffprobe");
        probe.add_args({"-v", "error", "-show_entries", "stream=codec_name,codec_tag_string", "-of", "csv=p=0",
                        (dir / c.file).string()});
        // The CSV prints codec_name,codec_tag_string per stream, video first. ProRes audio in .mov
        // is tagged sowt, and AAC in mp4 is tagged mp4a.
        EXPECT_EQ(proc::run(probe).out, std::string{c.video} + "," + c.tag + "\n" + c.audio + "," +
                                            (c.codec == ExportVideoCodec::ProRes ? "sowt" : "mp4a") + "\n");
        EXPECT_NEAR(probe_duration_secs(dir / c.file, test::TestBundle{}.resolver()).value_or(0), 2.0, 0.1);
    }
}

// tools is initialised from bundle, so bundle must stay declared before it.
class Probes : public ::testing::Test {
  protected:
    test::TestBundle bundle;
    paths::ToolResolver tools = bundle.resolver();
    test::TempDir dir;
};

TEST_F(Probes, OnAVideoWithSound) {
    auto const clip = fixtures::h264_aac_mp4();
    EXPECT_NEAR(probe_duration_secs(clip, tools).value(), 2.0, 0.05);
    EXPECT_EQ(probe_video_dims(clip, tools), (std::pair<std::int64_t, std::int64_t>{160, 90}));
    EXPECT_EQ(probe_fps(clip, tools), 25.0);
    EXPECT_EQ(probe_codec_name(clip, "v:0", tools), "h264");
    EXPECT_EQ(probe_codec_name(clip, "a:0", tools), "aac");
    // Index 0 becomes the ffmpeg map 0:a:0?, where the trailing ? lets ffmpeg go on when the
    // stream is absent.
    EXPECT_EQ(preferred_audio_index(clip, tools), 0U);
    EXPECT_EQ(preferred_audio_map(clip, tools), "0:a:0?");
}

TEST_F(Probes, OnFilesWithoutPictureOrSound) {
    auto const mp3 = dir / "song.mp3";
    fixtures::make_mp3(mp3);
    EXPECT_EQ(probe_video_dims(mp3, tools), std::nullopt);
    EXPECT_EQ(probe_fps(mp3, tools), std::nullopt);
    EXPECT_EQ(probe_codec_name(mp3, "v:0", tools), std::nullopt);
    EXPECT_EQ(probe_codec_name(mp3, "a:0", tools), "mp3");

    auto const silent = fixtures::video_only_mp4();
    // With no audio stream the index is nullopt, yet the map still falls back to 0:a:0?, which
    // ffmpeg skips because of the ?.
    EXPECT_EQ(preferred_audio_index(silent, tools), std::nullopt);
    EXPECT_EQ(preferred_audio_map(silent, tools), "0:a:0?");

    fixtures::make_raw_h264(dir / "raw.h264");
    EXPECT_EQ(probe_duration_secs(dir / "raw.h264", tools), std::nullopt); // ffprobe prints N/A
    EXPECT_EQ(probe_codec_name(dir / "raw.h264", "v:0", tools), "h264");

    test::write_file(dir / "junk.mp4", "not a video");
    EXPECT_EQ(probe_video_dims(dir / "junk.mp4", tools), std::nullopt);
    EXPECT_EQ(probe_duration_secs(dir / "junk.mp4", tools), std::nullopt);
    // A garbage file and a missing path both give nullopt rather than throwing.
    EXPECT_EQ(probe_duration_secs(dir / "missing.mp4", tools), std::nullopt);
}

TEST_F(Probes, FilesAreReadAsMediaOnly) {
    // A concat list naming a clip beside it is no media file: no probe reads the clip through it.
    fs::copy_file(fixtures::h264_aac_mp4(), dir / "clip.mp4");
    auto const list = dir / "list.mp4";
    test::write_file(list, "ffconcat version 1.0\nfile 'clip.mp4'\n");
    // Every probe gives its empty answer for the list. The same clip probed directly answers
    // normally below, so the refusal is about the list itself.
    EXPECT_EQ(probe_video_dims(list, tools), std::nullopt);
    EXPECT_EQ(probe_fps(list, tools), std::nullopt);
    EXPECT_EQ(probe_duration_secs(list, tools), std::nullopt);
    EXPECT_EQ(probe_codec_name(list, "v:0", tools), std::nullopt);
    EXPECT_EQ(preferred_audio_index(list, tools), std::nullopt);
    EXPECT_FALSE(probe_stream_span(list, 'v', tools));
    EXPECT_EQ(probe_frame_count(list, tools), std::nullopt);
    EXPECT_FALSE(probe_video_shape(list, tools).dims);

    auto const clip = dir / "clip.mp4";
    EXPECT_NEAR(probe_duration_secs(clip, tools).value_or(0), 2.0, 0.05);
    EXPECT_EQ(probe_video_dims(clip, tools), (std::pair<std::int64_t, std::int64_t>{160, 90}));
    EXPECT_EQ(probe_fps(clip, tools), 25.0);
    EXPECT_EQ(preferred_audio_index(clip, tools), 0U);
}

TEST_F(Probes, PreferredAudioPassesOverUnknownCodecs) {
    // make_apac_mov writes one audio track per listed codec. apac is passed over for the aac track
    // at index 1, but when it is the only track, index 0 is still used.
    fixtures::make_apac_mov(dir / "apac_aac.mov", {"apac", "aac"});
    EXPECT_EQ(preferred_audio_index(dir / "apac_aac.mov", tools), 1U);
    EXPECT_EQ(preferred_audio_map(dir / "apac_aac.mov", tools), "0:a:1?");
    fixtures::make_apac_mov(dir / "apac.mov", {"apac"});
    EXPECT_EQ(preferred_audio_map(dir / "apac.mov", tools), "0:a:0?");

    // Empty, apple_apac and unknown names are all passed over, and apac alone still gives index 0.
    EXPECT_EQ(preferred_audio_index_of({"", "apple_apac", "unknown", "aac"}), 3U);
    EXPECT_EQ(preferred_audio_index_of({"apac"}), 0U);
    EXPECT_EQ(preferred_audio_index_of({}), std::nullopt);
    // split_codec_lines lowercases, trims spaces and \r, and keeps the blank line as an empty
    // entry, so each line keeps its position.
    EXPECT_EQ(split_codec_lines("AAC\r\n\n apac \n"), (Args{"aac", "", "apac"}));
}

TEST_F(Probes, ToolFailures) {
    // A prober that cannot start answers nothing; one that runs but fails is judged by its output alone, except
    // for the picture size, which needs a clean exit.
    bundle.shell_tool("ffprobe", "echo 1920x1080; exit 1");
    // Output plus exit 1 gives nullopt for the picture size, while the duration below accepts 12.5
    // despite exit 3.
    EXPECT_EQ(probe_video_dims(fixtures::h264_aac_mp4(), tools), std::nullopt);
    bundle.shell_tool("ffprobe", "echo ' 1920 x 1080 '");
    EXPECT_EQ(probe_video_dims(fixtures::h264_aac_mp4(), tools), (std::pair<std::int64_t, std::int64_t>{1920, 1080}));
    bundle.shell_tool("ffprobe", "echo 12.5; exit 3");
    EXPECT_EQ(probe_duration_secs(fixtures::h264_aac_mp4(), tools), 12.5);
    // A script whose interpreter does not exist cannot start, so the probes answer nullopt.
    bundle.script_tool("ffprobe", "#!/nonexistent/interpreter\n");
    EXPECT_EQ(probe_duration_secs(fixtures::h264_aac_mp4(), tools), std::nullopt);
    EXPECT_EQ(preferred_audio_index(fixtures::h264_aac_mp4(), tools), std::nullopt);
    bundle.remove_tool("ffprobe");
    // With ffprobe removed from the bundle, resolving the tool fails and FatalError propagates
    // instead of nullopt.
    EXPECT_THROW((void)probe_duration_secs(fixtures::h264_aac_mp4(), tools), FatalError);
}

} // namespace
} // namespace morvane::commands::media
