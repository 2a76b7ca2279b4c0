// A host that stops sending inside a clip's range fails the clip soon, and its reason says the server stopped
// sending: on every road that downloads, in the result and the "export-clip-failed" event alike. The host stalls at
// one place in the file whatever range is asked, as a server whose disk or upstream hangs; the tools' own read
// time-outs and retries run as in production, in proportion to a shortened stall limit. Real yt-dlp, ffmpeg and
// ffprobe against a server on the loopback of the test's own network namespace.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "export/export_job.h"
#include "support/media_fixtures.h"
#include "support/private_namespaces.h"
#include "support/range_server.h"
#include "tools_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The download that yt-dlp makes itself gives up after the stall limit; the program's ffmpeg taking a section after
// its own read time-out.
constexpr std::string_view kNothingReceived = "the server stopped sending: nothing received for 5 s";
constexpr std::string_view kReadTimedOut = "the server stopped sending: the read timed out";

// Serves bytes with ranges, every answer holding the connection silent once the file's byte `stall_at` is reached.
void serve_stalling(test::RangeServer& server, std::string bytes, std::size_t stall_at) {
    server.respond("/src.mp4", [bytes = std::move(bytes), stall_at](test::RangeServer::Request const& request) {
        auto reply = test::RangeServer::range_reply(request, bytes, "video/mp4");
        std::size_t from = 0;
        for (auto const& [name, value] : reply.headers) {
            if (name == "Content-Range") {
                from = std::stoull(value.substr(value.find(' ') + 1));
            }
        }
        if (reply.status / 100 == 2) {
            reply.stall_after = stall_at > from ? stall_at - from : 0;
        }
        return reply;
    });
}

class StalledHostTest : public test::exports::ExportToolsTest {};

TEST_F(StalledHostTest, EveryRoadFailsSoonSayingTheServerStoppedSending) {
    if (!test::inside_private_namespaces({.network = true})) {
        return;
    }
    auto const source = site_ / "src.mp4";
    test::media::make_h264_aac_mp4(source, 8.0);
    auto bytes = test::read_file(source);
    auto const stall_at = bytes.size() / 2; // about 4 s into the file: inside the clip
    test::RangeServer server;
    serve_stalling(server, std::move(bytes), stall_at);

    auto setup = test::exports::test_setup(bundle_, temp_.path(), out_.path(), 1s);
    setup.timing.stall_limit = 5s;
    struct Road {
        char const* name;
        json request;
        char const* reason; // nullptr: the quality mode refuses the whole job
        std::string_view details;
    };
    Road const roads[] = {
        // The stalled section is followed by the whole source, which stalls at the same place.
        {"re-encode", {{"mode", "speed"}}, "yt_dlp_full_dl_failed", kNothingReceived},
        {"stream copy", {{"mode", "speed"}, {"codec", "original"}}, "clip_failed", kReadTimedOut},
        {"audio", {{"mode", "speed"}, {"codec", "mp3"}}, "clip_failed", kReadTimedOut},
        {"quality", {{"mode", "quality"}}, nullptr, kNothingReceived},
    };
    for (auto const& road : roads) {
        SCOPED_TRACE(road.name);
        app_->clear();
        auto request = road.request;
        request["url"] = server.url("/src.mp4");
        request["export_path"] = out_.path().string();
        request["clips"] = json::array({json{{"start", 3.0}, {"end", 6.0}, {"name", "clip"}}});
        auto done = std::async(std::launch::async, [&] {
            return commands::download::handle_download_all(app_, request.dump(), setup).to_json();
        });
        // Bounded only so that a fault ends the test: the tools' retries alone would hold it for minutes.
        ASSERT_EQ(done.wait_for(150s), std::future_status::ready);
        auto const answer = done.get();
        if (road.reason == nullptr) {
            EXPECT_EQ(answer["error"], "quality_video_missing") << answer.dump();
            EXPECT_EQ(answer.value("details", ""), road.details) << answer.dump();
            continue;
        }
        auto const& result = answer["results"][0];
        EXPECT_EQ(result["ok"], false) << answer.dump();
        EXPECT_EQ(result["reason"], road.reason) << answer.dump();
        EXPECT_EQ(result.value("details", ""), road.details) << answer.dump();
        auto const failed = app_->events_named("export-clip-failed");
        ASSERT_EQ(failed.size(), 1U);
        EXPECT_EQ(failed[0].json()["details"], road.details);
        EXPECT_TRUE(fs::is_empty(out_.path()));
    }
}

} // namespace
} // namespace morvane
