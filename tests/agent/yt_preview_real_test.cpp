// /yt-preview-cache and /yt-proxy-status with the real yt-dlp and ffmpeg against a loopback origin.
#include "agent/agent_token.h"
#include "agent/route_table.h"
#include "agent/routes/yt_preview_routes.h"
#include "agent/server.h"
#include "preview/preview_files.h"

#include "support/loopback_policy.h"
#include "support/fixture_server.h"
#include "support/http_client.h"
#include "support/media_fixtures.h"
#include "support/media_probe.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/percent_encoding.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace morvane::agent {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;

// Read by cache_route, so it must be set before the agent answers a request; the test sets it from
// its bundle and clears it at the end.
paths::ToolResolver g_real_tools;

// Adapts the cache route to the route table's signature, with the real tools bound in through the
// global rather than a capture, since the table is a constant array of plain functions.
net::awaitable<std::optional<http::Response>> cache_route(http::Request const& r, AppHandlePtr) {
    return http::routes::yt_preview_cache_with(r, g_real_tools);
}

constexpr http::Route kRoutes[] = {
    {"GET", "/yt-preview-cache", true, true, cache_route},
    {"GET", "/yt-proxy-status", false, true, http::routes::yt_proxy_status},
};

using test::media::duration_of;

TEST(YtPreviewReal, SixtySecondPreviewOfANinetySecondSource) {
    test::TempDir tmp;
    test::TempDir home;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::TestBundle bundle;
    g_real_tools = bundle.resolver();
    test::ScopedLoopbackPolicy allow_fixtures;

    test::TempDir site;
    test::media::make_h264_aac_mp4(site / "long.mp4", 90.0, "160x90", 10);
    test::FixtureServer origin{site.path()};
    auto const page = origin.url("long.mp4");

    ServerOptions options;
    // Port 0 lets the system pick a free port, read back through agent.port() for each request.
    options.port = 0;
    options.worker_threads = 2;
    options.routes = kRoutes;
    Server agent{std::make_shared<test::RecordingAppHandle>(), options};
    // The page URL travels as one query value, so its own ':' and '/' are percent-encoded.
    std::string const encoded = text::percent_encode(page);

    // Only this request carries the agent token header; the status poll below sends none.
    auto const r = test::http_request(agent.port(), "GET", "/yt-preview-cache?url=" + encoded + "&hq=360",
                                      {{agent_token::kHeader, agent_token::token()}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto const path = http::yt_preview_path(page, "lq");
    EXPECT_EQ(nlohmann::json::parse(r.body)["path"], path.string());
    // The 90-second source yields a low-quality preview of about 60 s, within 1.5 s either way.
    EXPECT_NEAR(duration_of(path), 60.0, 1.5);

    // The high-quality download started after it; the status moves to ready.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{120};
    std::string status;
    // Polls every 100 ms for up to 120 s; the loop ends early once the body contains "ready", and
    // otherwise the last body read is what gets compared.
    while (std::chrono::steady_clock::now() < deadline) {
        status = test::http_request(agent.port(), "GET", "/yt-proxy-status?url=" + encoded).body;
        if (status.find("\"ready\"") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    EXPECT_EQ(status, R"({"status":"ready","path":")" + http::yt_preview_path(page, "hq").string() + "\"}");
    EXPECT_NEAR(duration_of(http::yt_preview_path(page, "hq")), 90.0, 1.5);
    g_real_tools = nullptr;
}

} // namespace
} // namespace morvane::agent
