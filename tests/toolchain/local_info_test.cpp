#include "toolchain/local_info.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/media_fixtures.h"
#include "support/media_fixtures_more.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"

namespace morvane::commands::download {
namespace {

namespace fs = std::filesystem;
namespace fixtures = test::media;
using nlohmann::json;

class LocalVideoInfoTest : public ::testing::Test {
  protected:
    test::TestBundle bundle;
    test::TempDir dir;

    json answer(std::string const& path) {
        auto const info = get_local_video_info(path, bundle.resolver());
        EXPECT_TRUE(info.value) << info.error;
        return info.value.value_or(json{});
    }
    std::string error(std::string const& path) {
        auto const info = get_local_video_info(path, bundle.resolver());
        EXPECT_FALSE(info.value) << path;
        return info.error;
    }
};

TEST_F(LocalVideoInfoTest, ReportsDurationAndCodecs) {
    auto const mp4 = answer("  " + fixtures::h264_aac_mp4().string() + "\n");
    ASSERT_EQ(mp4.size(), 4U);
    EXPECT_NEAR(mp4[0].get<double>(), 2.0, 0.05);
    EXPECT_EQ(mp4[1], "h264");
    EXPECT_EQ(mp4[2], "aac");
    EXPECT_EQ(mp4[3], 90);

    fixtures::make_h264_aac_mp4(dir / "small.mp4", 1.0, "640x360");
    EXPECT_EQ(answer((dir / "small.mp4").string())[3], 360);

    EXPECT_EQ(answer(fixtures::hevc_mp4().string())[1], "hevc");
    fixtures::make_hev1_mp4(dir / "hev1.mp4");
    EXPECT_EQ(answer((dir / "hev1.mp4").string())[1], "hevc_hev1");

    fixtures::make_mp3(dir / "song.mp3");
    auto const mp3 = answer((dir / "song.mp3").string());
    EXPECT_NEAR(mp3[0].get<double>(), 2.0, 0.1);
    EXPECT_TRUE(mp3[1].is_null());
    EXPECT_EQ(mp3[2], "mp3");
    EXPECT_TRUE(mp3[3].is_null());

    EXPECT_TRUE(answer(fixtures::video_only_mp4().string())[2].is_null());

    fixtures::make_vp9_opus_webm(dir / "clip.webm");
    auto const webm = answer((dir / "clip.webm").string());
    EXPECT_EQ(webm[1], "vp9");
    EXPECT_EQ(webm[2], "opus");
}

TEST_F(LocalVideoInfoTest, ApacAudioIsNamedWhateverItsPosition) {
    fixtures::make_apac_mov(dir / "aac_apac.mov", {"aac", "apac"});
    EXPECT_EQ(answer((dir / "aac_apac.mov").string())[2], "apac");
    fixtures::make_apac_mov(dir / "aac_ac3.mov", {"aac", "ac3"});
    EXPECT_EQ(answer((dir / "aac_ac3.mov").string())[2], "aac");

    EXPECT_EQ(audio_codec_from_probe("unknown,apac\n"), "apac");
    EXPECT_EQ(audio_codec_from_probe("AAC,mp4a\r\nAPPLE_APAC,xxxx\n"), "apac");
    EXPECT_EQ(audio_codec_from_probe("\n"), std::nullopt);
    EXPECT_EQ(video_codec_from_probe("hevc,HVC1\n"), "hevc");
    EXPECT_EQ(video_codec_from_probe("hevc\n"), "hevc_hev1");
    EXPECT_EQ(video_codec_from_probe(",avc1"), std::nullopt);
    EXPECT_EQ(video_height_from_probe("h264,avc1,360\n"), 360);
    EXPECT_EQ(video_height_from_probe("h264,avc1,N/A"), std::nullopt);
    EXPECT_EQ(video_height_from_probe("h264,avc1"), std::nullopt);
}

TEST_F(LocalVideoInfoTest, ListsInAVideosNameAreNotRead) {
    for (auto const& list : fixtures::make_lists_naming(dir.path())) {
        auto const info = get_local_video_info(list.string(), bundle.resolver());
        EXPECT_FALSE(info.value) << list;
        EXPECT_EQ(info.error, "could not parse duration") << list;
        EXPECT_FALSE(info.file) << list;
    }
}

TEST_F(LocalVideoInfoTest, Failures) {
    fixtures::make_raw_h264(dir / "raw.h264");
    EXPECT_EQ(error((dir / "raw.h264").string()), "could not parse duration");
    EXPECT_EQ(error(dir.path().string()), "not a file");
    EXPECT_EQ(error((dir / "missing.mp4").string()), "not a file");
    EXPECT_EQ(error("   "), "not a file");

    // Video and audio runs that cannot answer leave their element null.
    bundle.shell_tool("ffprobe", "case \"$*\" in *format=duration*) echo 4.5;; *) exit 1;; esac");
    auto const partial = answer(fixtures::h264_aac_mp4().string());
    EXPECT_EQ(partial, (json{4.5, nullptr, nullptr, nullptr}));

    bundle.script_tool("ffprobe", "#!/nonexistent/interpreter\n");
    EXPECT_FALSE(error(fixtures::h264_aac_mp4().string()).empty());
}

} // namespace
} // namespace morvane::commands::download
