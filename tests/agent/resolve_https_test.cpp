// The resolution end to end with the real yt-dlp and ffprobe against a loopback HTTPS origin with a test CA, and
// the DASH manifest that follows from it played by ffmpeg through the agent's stream proxy.
#include "agent/resolve/resolve.h"
#include "agent/route_table.h"
#include "agent/server.h"
#include "preview/dash.h"
#include "preview/preview_cache.h"

#include "support/comma_locale.h"
#include "support/fixture_server.h"
#include "support/http_client.h"
#include "support/loopback_policy.h"
#include "support/media_fixtures.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "support/test_ca.h"
#include "toolchain/percent_encoding.h"
#include "toolchain/process.h"

#include <gtest/gtest.h>

namespace morvane::commands::resolve {
namespace {

namespace fs = std::filesystem;

// yt-dlp through a wrapper that trusts the test CA.
void trust_test_ca(test::TestBundle& bundle, test::TestCa const& ca) {
    // The wrapper points SSL_CERT_FILE at the test CA and passes no-certifi so yt-dlp reads that
    // file instead of its own bundle; "$@" forwards the resolver's arguments unchanged.
    bundle.shell_tool("yt-dlp", "SSL_CERT_FILE='" + ca.ca_file().string() +
                                    "' exec /usr/bin/yt-dlp --compat-options no-certifi \"$@\"");
}

// Production settings with two changes: the bundle's tools replace the real install, and log lines
// are dropped.
Setup real_setup(test::TestBundle const& bundle) {
    auto s = production_setup();
    s.tools = bundle.resolver();
    s.log = [](std::string_view) {};
    return s;
}

// "<Representation>" for one rendition file with its byte layout.
std::string representation(fs::path const& file, std::string const& id, std::string const& attributes) {
    // Only the first 65536 bytes are examined, so the fixture's init and index boxes must lie
    // within them; otherwise the throw names the file.
    auto const layout = dash::layout(test::read_file(file).substr(0, 65536));
    if (!layout) {
        throw std::runtime_error{"fixture without a readable layout: " + file.string()};
    }
    // BaseURL is the bare file name, so the rendition resolves next to the manifest on the same
    // origin; the byte ranges come straight from the layout.
    return "<Representation id=\"" + id + "\" " + attributes + "><BaseURL>" + file.filename().string() +
           "</BaseURL><SegmentBase indexRange=\"" + std::to_string(layout->index_start) + "-" +
           std::to_string(layout->index_end) + "\"><Initialization range=\"0-" + std::to_string(layout->init_end) +
           "\"/></SegmentBase></Representation>";
}

// Members are built in declaration order: the loopback policy, the CA, the served folder, then the
// bundle that SetUp rewires.
class ResolveHttps : public ::testing::Test {
  protected:
    // The tools reach the loopback origin through the program's proxy.
    test::ScopedLoopbackPolicy allow_fixtures;
    test::TestCa ca;
    test::TempDir site;
    test::TestBundle bundle;
    // Every test gets a fresh bundle, so the CA wrapper is installed again each time.
    void SetUp() override { trust_test_ca(bundle, ca); }
};

TEST_F(ResolveHttps, DirectMp4IsLabelledAndBecomesThePreview) {
    test::media::make_h264_aac_mp4(site / "clip.mp4", 4.0);
    // Served over TLS with the CA's certificate, so yt-dlp succeeds only through the wrapper from
    // SetUp.
    test::FixtureServer server{site.path(), {.tls = ca.server_files()}};
    auto const url = server.url("clip.mp4");
    auto const answer = Json::parse(handle_resolve(url, real_setup(bundle)));
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["preview"]["url"], url);
    EXPECT_EQ(answer["preview"]["requires_local_preview"], false);
    EXPECT_EQ(answer["duration"], 4.0);
    // 90 is the clip's own height, so it stays below the 360-line floor for fast previews.
    EXPECT_EQ(answer["capabilities"]["true_max_height"], 90);
    EXPECT_FALSE(answer["id"].get<std::string>().empty());
}

TEST_F(ResolveHttps, OnDemandMpdGivesALocalPreviewWithDash) {
    test::media::make_dash_video_mp4(site / "v720.mp4", 4.0, "1280x720");
    test::media::make_dash_audio_m4a(site / "a.m4a", 4.0);
    // The manifest lists one 720p H.264 rendition and one AAC rendition, so there is no muxed
    // format to preview directly.
    test::write_file(site / "manifest.mpd",
                     "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                     "mediaPresentationDuration=\"PT4S\" minBufferTime=\"PT2S\" "
                     "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period>"
                     "<AdaptationSet mimeType=\"video/mp4\">" +
                         representation(site / "v720.mp4", "v720",
                                        "codecs=\"avc1.64001f\" width=\"1280\" height=\"720\" bandwidth=\"800000\"") +
                         "</AdaptationSet><AdaptationSet mimeType=\"audio/mp4\">" +
                         representation(site / "a.m4a", "a",
                                        "codecs=\"mp4a.40.2\" audioSamplingRate=\"44100\" bandwidth=\"128000\"") +
                         "</AdaptationSet></Period></MPD>");
    test::FixtureServer server{site.path(), {.tls = ca.server_files()}};
    auto const page = server.url("manifest.mpd");
    auto const answer = Json::parse(handle_resolve(page, real_setup(bundle)));
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    // With no muxed format the preview is local: its address is empty, it upgrades to 720 and
    // plays through DASH.
    EXPECT_EQ(answer["preview"]["requires_local_preview"], true);
    EXPECT_EQ(answer["preview"]["url"], "");
    EXPECT_EQ(answer["preview"]["local_upgrade_height"], 720);
    EXPECT_EQ(answer["preview"]["dash"], true);
    EXPECT_NEAR(answer["duration"].get<double>(), 4.0, 0.2);

    // The manifest, played by ffmpeg through the agent's proxy. The user's locale writes decimal commas; the
    // manifest's numbers keep their dot.
    test::ScopedCommaLocale german;
    // TMPDIR and HOME point at temporary folders so the agent's files and log stay inside the
    // test; the log folder is created beforehand.
    test::TempDir tmp;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    fs::create_directories(home / "Library/Logs/Velomarin");
    // The proxy may reach loopback hosts and must trust the test CA to fetch from the HTTPS
    // origin.
    auto policy = test::loopback_policy();
    policy.ca_file = ca.ca_file().string();
    http::ScopedTargetPolicy allow{policy};
    test::TempDir cache_dir;
    preview_cache::ScopedCache cache{cache_dir.path(), preview_cache::kDefaultBound};
    agent::ServerOptions options;
    // Port 0 asks for a free port, which agent.port() reports afterwards.
    options.port = 0;
    options.worker_threads = 2;
    agent::Server agent{std::make_shared<test::RecordingAppHandle>(), options};

    // The page address is percent-encoded so its own '?' and '&' stay inside the url parameter.
    std::string const encoded = text::percent_encode(page);
    auto const target = "/yt-dash.mpd?url=" + encoded;
    auto const manifest = test::http_request(agent.port(), "GET", target);
    ASSERT_EQ(manifest.status, 200) << manifest.body;
    EXPECT_EQ(manifest.header("Content-Type"), "application/dash+xml");
    // The duration keeps its dot under the comma locale; "PT4,0" would not be a valid duration.
    EXPECT_NE(manifest.body.find("mediaPresentationDuration=\"PT4.0"), std::string::npos) << manifest.body;

    // ffmpeg fetches the manifest and its segments over plain HTTP through the agent, maps the
    // first video and audio streams and decodes them into the null muxer.
    auto cmd = proc::command("/usr/bin/ffmpeg");
    cmd.add_args({"-hide_banner", "-loglevel", "error", "-i",
                  "http://127.0.0.1:" + std::to_string(agent.port()) + target, "-map", "0:v:0", "-map", "0:a:0", "-f",
                  "null", "-"});
    auto const decoded = proc::run(std::move(cmd));
    EXPECT_TRUE(decoded.status.success()) << decoded.err;
    // The log line confirms the manifest summary the agent wrote: one 720p rendition lasting 4.0
    // seconds.
    EXPECT_NE(test::read_file(home / "Library/Logs/Velomarin/velomarin.log")
                  .find("[DASH] manifest: 1 video renditions (720p), 4.0s\n"),
              std::string::npos);
}

} // namespace
} // namespace morvane::commands::resolve
