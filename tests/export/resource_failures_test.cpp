// A clip that fails because the machine ran out of something says what ran out: with every descriptor taken and with
// a full temporary folder, each road fails with its usual reason word and details that hold the system's reason,
// in the result and in the "export-clip-failed" event alike. Real yt-dlp and ffmpeg over loopback.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "export/export_job.h"
#include "platform/unique_fd.h"
#include "support/fixture_server.h"
#include "support/media_fixtures.h"
#include "support/private_namespaces.h"
#include "tools_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Takes every free descriptor (under a lowered limit) for its scope but `spared` of them.
class TakenDescriptors {
  public:
    explicit TakenDescriptors(std::size_t spared) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        auto lowered = old_;
        lowered.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            taken_.emplace_back(fd);
        }
        taken_.resize(taken_.size() - std::min(spared, taken_.size()));
    }
    TakenDescriptors(TakenDescriptors const&) = delete;
    TakenDescriptors& operator=(TakenDescriptors const&) = delete;
    ~TakenDescriptors() {
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }

  private:
    rlimit old_{};
    std::vector<UniqueFd> taken_;
};

class ResourceFailureTest : public test::exports::ExportToolsTest {
  protected:
    commands::download::ExportSetup setup_ = test::exports::test_setup(bundle_, temp_.path(), out_.path());
};

TEST_F(ResourceFailureTest, EveryRoadGivesTheSystemsReasonWhenDescriptorsOrTemporarySpaceRunOut) {
    if (!test::inside_private_namespaces({.mounts = true, .network = true})) {
        return;
    }
    test::exports::make_brightness_mp4(site_ / "src.mp4", 4.0);
    test::FixtureServer server{site_.path()};
    json const clips = json::array({json{{"start", 1.0}, {"end", 3.0}, {"name", "clip"}}});
    struct Road {
        char const* name;
        json request;
        char const* reason;   // in the event; in the result too, except for local clips
        bool refused = false; // the whole job is refused instead
    };
    Road const roads[] = {
        {"re-encode", {{"url", server.url("src.mp4")}, {"mode", "speed"}}, "yt_dlp_failed"},
        {"audio", {{"url", server.url("src.mp4")}, {"mode", "speed"}, {"codec", "mp3"}}, "clip_failed"},
        {"stream copy", {{"url", server.url("src.mp4")}, {"mode", "speed"}, {"codec", "original"}}, "clip_failed"},
        {"quality", {{"url", server.url("src.mp4")}, {"mode", "quality"}}, nullptr, true},
        {"local", {{"local_path", (site_ / "src.mp4").string()}}, "cut_failed"},
    };
    struct Shortage {
        char const* name;
        bool descriptors; // else the temporary folder
        char const* text;
        std::size_t spared = 0; // descriptors left: one lets a local file open, but no tool start
    };
    for (auto const& shortage : {Shortage{"descriptors", true, "Too many open files"},
                                 Shortage{"all descriptors but one", true, "Too many open files", 1},
                                 Shortage{"temporary folder", false, "No space left on device"}}) {
        if (shortage.descriptors && kSanitized) {
            continue; // the sanitizers' own checks need descriptors (they probe memory through a pipe)
        }
        for (auto const& road : roads) {
            SCOPED_TRACE(std::string{shortage.name} + ", " + road.name);
            auto request = road.request;
            request["clips"] = clips;
            request["export_path"] = out_.path().string();
            app_->clear();
            json answer;
            {
                std::optional<TakenDescriptors> descriptors;
                std::optional<test::exports::FullFolder> full;
                if (shortage.descriptors) {
                    descriptors.emplace(shortage.spared);
                } else {
                    full.emplace(temp_.path());
                }
                answer = commands::download::handle_download_all(app_, request.dump(), setup_).to_json();
            }
            if (road.refused) {
                // The video download fails, and what it left in a full folder is not taken for the video.
                EXPECT_EQ(answer["error"], "quality_video_missing") << answer.dump();
                EXPECT_NE(answer.value("details", "").find(shortage.text), std::string::npos) << answer.dump();
                continue;
            }
            auto const& result = answer["results"][0];
            EXPECT_EQ(result["ok"], false) << answer.dump();
            if (road.request.contains("url")) {
                EXPECT_EQ(result["reason"], road.reason) << answer.dump();
            } else {
                EXPECT_FALSE(result.contains("reason")) << answer.dump();
            }
            EXPECT_NE(result.value("details", "").find(shortage.text), std::string::npos) << answer.dump();
            auto const failed = app_->events_named("export-clip-failed");
            ASSERT_EQ(failed.size(), 1U);
            EXPECT_EQ(failed[0].json()["reason"], road.reason);
            EXPECT_EQ(failed[0].json()["details"], result["details"]);
            EXPECT_TRUE(fs::is_empty(out_.path()));
        }
    }
}

// The quality mode with some room left: the downloads fill the folder part-way, or they fit and the merge fills it.
// Either way the user is told the disk is full, at once: a full disk is not tried again.
TEST_F(ResourceFailureTest, QualityModeSaysTheDiskIsFullWhereverItFills) {
    if (!test::inside_private_namespaces({.mounts = true, .network = true})) {
        return;
    }
    // One muxed format: the video and the audio download each fetch the whole file, and the merge writes it again.
    test::media::make_h264_aac_mp4(site_ / "src.mp4", 4.0, "320x180");
    auto const size = fs::file_size(site_ / "src.mp4");
    test::FixtureServer server{site_.path()};
    json request{{"url", server.url("src.mp4")},
                 {"mode", "quality"},
                 {"export_path", out_.path().string()},
                 {"clips", json::array({json{{"start", 1.0}, {"end", 3.0}, {"name", "clip"}}})}};
    struct Room {
        char const* name;
        std::uint64_t bytes;
        bool downloads_fit;
    };
    for (auto const& room :
         {Room{"half the video", size / 2, false}, Room{"the downloads", size * 2 + 64 * 1024, true}}) {
        SCOPED_TRACE(room.name);
        app_->clear();
        test::write_file(log_, "");
        json answer;
        {
            test::exports::FullFolder const full{temp_.path(), room.bytes};
            answer = commands::download::handle_download_all(app_, request.dump(), setup_).to_json();
        }
        auto const details =
            room.downloads_fit ? answer["results"][0].value("details", "") : answer.value("details", "");
        EXPECT_NE(details.find("No space left on device"), std::string::npos) << answer.dump();
        if (room.downloads_fit) {
            EXPECT_EQ(answer["results"][0]["ok"], false) << answer.dump();
            auto const failed = app_->events_named("export-clip-failed");
            ASSERT_EQ(failed.size(), 1U);
            EXPECT_EQ(failed[0].json()["details"], details);
        } else {
            EXPECT_EQ(answer["error"], "quality_video_missing") << answer.dump();
        }
        auto const log = test::exports::read_text(log_);
        EXPECT_EQ(log.find("[RETRY]"), std::string::npos) << log;
        EXPECT_EQ(log.find("second merge"), std::string::npos) << log;
        EXPECT_TRUE(fs::is_empty(out_.path()));
    }
}

} // namespace
} // namespace morvane
