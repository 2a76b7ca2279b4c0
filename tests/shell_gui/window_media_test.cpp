// The real window's own page (WebKitGTK with GStreamer) against the real agent: the previews it plays come with
// the agent's no-document marking (nosniff and a policy without script or framing) and must still play or read:
// an mp4 through the stream proxy, an opened local file, and a DASH manifest with its segments.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "agent/server.h"
#include "preview/dash.h"
#include "preview/local_access.h"
#include "support/opened_files.h"
#include "preview/preview_cache.h"
#include "shell/command_dispatcher.h"
#include "shell/event_broadcast.h"
#include "shell/main_thread.h"
#include "shell/window.h"
#include "shell_gui/page_script.h"
#include "support/loopback_policy.h"
#include "support/media_fixtures.h"
#include "support/range_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "toolchain/percent_encoding.h"

using namespace morvane;
using namespace morvane::shell;

namespace {

// Each test gets the real main window with its page loaded, an agent on a free loopback port, a
// range server as the upstream host, and its own folders for data, TMPDIR and the preview cache.
class WindowMedia : public ::testing::Test {
  protected:
    // GTK is set up once for the suite; without a display the assertion fails here with "no
    // display" rather than in each test.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // The broadcast comes first because the dispatcher and the agent both take it; the window is
    // built before the agent, and its page must finish loading before any test runs script in it.
    void SetUp() override {
        broadcast = std::make_shared<EventBroadcast>(data.path());
        dispatcher = std::make_shared<CommandDispatcher>(broadcast, post_to_main);
        // Its callback drops every request to open an address outside the window.
        auto opener = std::make_shared<ExternalOpener>([](std::string const&) {});
        window = open_main_window(WindowOptions{WindowConfig{}, data / "webview", dispatcher, opener});
        ASSERT_TRUE(test::iterate_until([&] { return !webkit_web_view_is_loading(window.view); }));
        // Port 0 lets the agent choose a free port; base is built from the port it then reports.
        agent = std::make_unique<agent::Server>(broadcast, agent::ServerOptions{.port = 0});
        base = "http://localhost:" + std::to_string(agent->port());
    }

    // The agent goes before the window; the remaining members are then destroyed in reverse order
    // of declaration, so the servers and folders outlive both.
    void TearDown() override {
        agent.reset();
        if (window.window != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(window.window));
        }
    }

    // Runs the body as a page script for up to 90 s and parses its returned text as JSON; an
    // unfinished or failing run is recorded as a non-fatal failure and gives a null value, so the
    // caller's comparison fails instead of the parse throwing.
    nlohmann::json js(std::string const& body) {
        auto const run = test::run_page_script(window.view, body, std::chrono::seconds{90});
        EXPECT_TRUE(run.done) << body;
        EXPECT_FALSE(run.error) << run.error.value_or("");
        return run.error || !run.done ? nlohmann::json{} : nlohmann::json::parse(run.text);
    }

    // Plays the address in a muted video element of the page until its position passes half a second. A local
    // file is asked for in CORS mode, as the page's player does: the agent marks it for its own origin alone.
    nlohmann::json plays(std::string const& address) {
        // The address goes in twice as a JSON-quoted string, which is also a valid script string
        // literal. The race ends at the first error event, the first timeupdate past 0.5 s, or a
        // 60 s deadline that stays inside js's 90 s; a refused play() is ignored so the race alone
        // decides. The answer is [outcome, videoWidth, error code or 0].
        return js(R"(
            const v = document.createElement('video');
            v.muted = true;
            if ()" +
                  nlohmann::json(address).dump() +
                  R"(.includes('/local-preview?')) v.crossOrigin = 'anonymous';
            document.body.append(v);
            const failed = new Promise((resolve) => v.addEventListener('error', () => resolve('error')));
            const moved = new Promise((resolve) =>
                v.addEventListener('timeupdate', () => { if (v.currentTime > 0.5) resolve('played'); }));
            v.src = )" +
                  nlohmann::json(address).dump() +
                  R"(;
            await v.play().catch(() => {});
            const outcome = await Promise.race([failed, moved,
                new Promise((resolve) => setTimeout(() => resolve('deadline'), 60000))]);
            const answer = [outcome, v.videoWidth, v.error ? v.error.code : 0];
            v.remove();
            return answer;)");
    }

    test::TempDir data;
    test::TempDir tmp;
    // Needs tmp's path, so it is declared after tmp; it holds TMPDIR for the test's lifetime.
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::ScopedLoopbackPolicy allow_loopback;
    test::TempDir cache_dir;
    preview_cache::ScopedCache cache{cache_dir.path(), preview_cache::kDefaultBound};
    test::RangeServer upstream;
    std::shared_ptr<EventBroadcast> broadcast;
    std::shared_ptr<CommandDispatcher> dispatcher;
    MainWindow window;
    std::unique_ptr<agent::Server> agent;
    std::string base;
};

} // namespace

// A 3 s 160x90 H.264/AAC file is served by the upstream server; both addresses must reach 'played'
// with a width of 160 and no media error code.
TEST_F(WindowMedia, PlaysAStreamThroughTheProxyAndAnOpenedLocalFile) {
    auto const mp4 = tmp / "take.mp4";
    test::media::make_h264_aac_mp4(mp4, 3.0, "160x90");
    upstream.serve_bytes("/take.mp4", test::read_file(mp4), "video/mp4");
    // The upstream address is percent-encoded so it travels whole as one query value.
    auto const streamed = plays(base + "/preview-stream?url=" + text::percent_encode(upstream.url("/take.mp4")));
    EXPECT_EQ(streamed, nlohmann::json::parse(R"(["played", 160, 0])"));

    // The returned key goes with the path; plays() asks for this address in CORS mode.
    auto const key = http::remember_opened_local_file(mp4, test::opened(mp4));
    auto const local = plays(base + "/local-preview?path=" + text::percent_encode(mp4.string()) + "&key=" + key);
    EXPECT_EQ(local, nlohmann::json::parse(R"(["played", 160, 0])"));
}

// A 4 s video-only file and a 4 s audio-only file are described as two formats and remembered for
// the page address with a 4 s duration; the manifest is then asked for by that page address.
TEST_F(WindowMedia, ReadsADashManifestAndItsSegments) {
    auto const video = tmp / "v.mp4";
    auto const audio = tmp / "a.m4a";
    test::media::make_dash_video_mp4(video, 4.0, "160x90");
    test::media::make_dash_audio_m4a(audio, 4.0);
    upstream.serve_bytes("/v.mp4", test::read_file(video), "video/mp4");
    upstream.serve_bytes("/a.m4a", test::read_file(audio), "audio/mp4");
    std::string const page = "https://videos.example/watch";
    auto const formats = nlohmann::json::array({{{"format_id", "v"},
                                                 {"url", upstream.url("/v.mp4")},
                                                 {"protocol", "https"},
                                                 {"ext", "mp4"},
                                                 {"vcodec", "avc1.4d401f"},
                                                 {"acodec", "none"},
                                                 {"height", 90},
                                                 {"width", 160},
                                                 {"tbr", 100},
                                                 {"fps", 25}},
                                                {{"format_id", "a"},
                                                 {"url", upstream.url("/a.m4a")},
                                                 {"protocol", "https"},
                                                 {"ext", "m4a"},
                                                 {"vcodec", "none"},
                                                 {"acodec", "mp4a.40.2"},
                                                 {"abr", 64},
                                                 {"asr", 48000}}});
    ASSERT_TRUE(dash::remember(page, formats, 4.0));

    // Each Representation's BaseURL is resolved against the manifest's final address and fetched
    // with its Initialization byte range; bytes 4 to 8 of a file that opens with an MP4 box hold
    // its type, here 'ftyp' after the 4-byte size.
    auto const answer = js(R"(
        const m = await fetch(')" +
                           base + "/yt-dash.mpd?url=" + text::percent_encode(page) + R"(');
        const text = await m.text();
        const doc = new DOMParser().parseFromString(text, 'application/xml');
        const reads = [];
        for (const rep of doc.querySelectorAll('Representation')) {
            const init = rep.querySelector('Initialization').getAttribute('range');
            const url = new URL(rep.querySelector('BaseURL').textContent, m.url);
            const seg = await fetch(url, {headers: {Range: 'bytes=' + init}});
            const bytes = new Uint8Array(await seg.arrayBuffer());
            reads.push([seg.status, String.fromCharCode(...bytes.slice(4, 8))]);
        }
        return [m.status, m.headers.get('content-type'), reads];)");
    // Expected: the manifest with status 200 and the DASH type, then one partial (206) read per
    // format, each starting with an ftyp box.
    EXPECT_EQ(answer, nlohmann::json::parse(R"([200, "application/dash+xml", [[206, "ftyp"], [206, "ftyp"]]])"));
}
