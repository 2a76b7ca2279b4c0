// No answer of the agent may be rendered as a document: every answer of every route, over real HTTP, carries
// nosniff and a policy without script or framing; requests that load a document are refused before any route;
// the stream proxy passes on only media types.
#include "agent/agent_token.h"
#include "agent/route_table.h"
#include "agent/server.h"
#include "preview/local_access.h"
#include "support/opened_files.h"
#include "preview/preview_cache.h"
#include "toolchain/percent_encoding.h"

#include "support/http_client.h"
#include "support/loopback_policy.h"
#include "support/range_server.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace morvane::agent {
namespace {

using test::HttpConnection;
using test::HttpResponse;

// The exact Content-Security-Policy text every answer must carry; expect_never_a_document compares
// it as one string, so any change of order or spacing in the served value fails every test here.
constexpr char kPolicy[] = "default-src 'none'; sandbox; frame-ancestors 'none'";
// An HTML page with a script, served by the upstream as text/html and, in
// ProxiedStreamsKeepOnlyMediaTypes, under each type of its table, to show that the bytes pass
// through unchanged while the type does not.
constexpr char kPage[] = "<html><body><script>fetch('/local-preview')</script></body></html>";

// Port 0 lets the system choose a free port, read back through agent.port(). Routes is left at its
// default, through which the cases below reach /ping, /resolve, /local-preview and the other
// routes.
ServerOptions real_table() {
    ServerOptions o;
    o.port = 0;
    o.worker_threads = 2;
    o.client_timeout = std::chrono::seconds{5};
    return o;
}

// Each header must appear exactly once as well as hold its value, so a route that adds a second
// copy of its own fails here just as one that drops it.
void expect_never_a_document(HttpResponse const& r) {
    EXPECT_EQ(r.count("X-Content-Type-Options"), 1u);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.count("Content-Security-Policy"), 1u);
    EXPECT_EQ(r.header("Content-Security-Policy"), kPolicy);
}

// Members are built in declaration order and destroyed in reverse. TMPDIR and HOME are redirected,
// loopback upstreams allowed and the cache scoped before `agent` is built last, and the agent is
// destroyed first, before any of them is undone.
class DocumentGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_file(opened, "the bytes of a file the user opened");
        // The key exists only once the file is written and remembered, so local_target is
        // completed here rather than in its initializer; without the key the opened-file cases
        // would be refused.
        key = http::remember_opened_local_file(opened, test::opened(opened));
        local_target += "&key=" + key;
        upstream.respond("/page.html", [](test::RangeServer::Request const&) {
            return test::RangeServer::Reply{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = kPage};
        });
        upstream.serve_bytes("/v.mp4", std::string(5000, 'v'), "video/mp4");
    }

    HttpResponse get(std::string const& target, test::HeaderList headers = {}) {
        return test::http_request(agent.port(), "GET", target, headers);
    }
    std::string stream_of(std::string_view path) const {
        // The upstream address is percent-encoded so its own slashes, colon and any query stay
        // inside the one url parameter.
        return "/preview-stream?url=" + text::percent_encode(upstream.url(path));
    }

    test::TempDir tmp;
    test::TempDir home;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::ScopedLoopbackPolicy allow_loopback;
    test::TempDir cache_dir;
    preview_cache::ScopedCache cache{cache_dir.path(), preview_cache::kDefaultBound};
    test::RangeServer upstream;
    std::filesystem::path const opened = tmp / "opened.mp4";
    std::string key;
    // Needs `opened`, declared just above; it still lacks the key, which SetUp appends.
    std::string local_target = "/local-preview?path=" + text::percent_encode(opened.string());
    Server agent{std::make_shared<test::RecordingAppHandle>(), real_table()};
};

// Every route, each guard's refusal, error statuses from the routes and from the upstream, and
// HEAD answers must all carry both headers.
TEST_F(DocumentGuard, EveryAnswerIsMarked) {
    std::string const token = agent_token::token();
    // An entry that another upstream answer made, under a document type: the cached road must map it too.
    ASSERT_TRUE(preview_cache::CACHE().admit(upstream.url("/v.mp4"), 5000, "text/html", {}));
    struct Case {
        char const* name;
        char const* method;
        std::string target;
        test::HeaderList headers;
        int status;
    };
    // The expected statuses show where each request stops: 401 without a token, 403 at the origin,
    // host or destination guard, 400 for a bad parameter, 404 for an unknown route or file, 502
    // when the upstream fails, and 206 for ranges.
    Case const cases[] = {
        {"ping", "GET", "/ping", {}, 200},
        {"not found", "GET", "/nope", {}, 404},
        {"preflight", "OPTIONS", "/resolve", {{"Origin", "http://localhost:5173"}}, 200},
        {"preflight refused", "OPTIONS", "/resolve", {{"Origin", "https://evil.example"}}, 403},
        {"token refused", "GET", "/resolve?url=x", {}, 401},
        {"origin refused", "GET", local_target, {{"Origin", "https://evil.example"}}, 403},
        {"host refused", "GET", "/ping", {{"Host", "evil.example"}}, 403},
        {"document refused", "GET", "/ping", {{"Sec-Fetch-Dest", "document"}}, 403},
        {"opened file", "GET", local_target, {}, 200},
        {"opened file range", "GET", local_target, {{"Range", "bytes=4-"}}, 206},
        {"local file missing", "GET", "/local-preview", {}, 400},
        {"local copy status",
         "GET",
         "/local-proxy-status?path=" + text::percent_encode(opened.string()) + "&key=" + key,
         {},
         200},
        {"local copy status refused", "GET", "/local-proxy-status?path=%2Fnone.mkv", {}, 404},
        {"page preview status", "GET", "/yt-proxy-status?url=https%3A%2F%2Fexample.com%2Fw", {}, 200},
        {"preview download refused", "GET", "/yt-preview-cache?url=x", {}, 401},
        {"manifest not resolved", "GET", "/yt-dash.mpd?url=https%3A%2F%2Fexample.com%2Fw", {}, 404},
        {"stream refused", "GET", "/preview-stream?url=ftp%3A%2F%2Fexample.com%2Fv", {}, 400},
        {"stream relayed", "GET", stream_of("/page.html"), {}, 200},
        {"stream head", "HEAD", stream_of("/page.html"), {}, 200},
        {"stream from the cache", "GET", stream_of("/v.mp4"), {{"Range", "bytes=10-19"}}, 206},
        {"cached head", "HEAD", stream_of("/v.mp4"), {}, 200},
        {"stream upstream failed", "GET", stream_of("/missing"), {}, 502},
        {"export refused", "POST", "/download-all", {}, 401},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const r = test::http_request(agent.port(), c.method, c.target, c.headers);
        EXPECT_EQ(r.status, c.status);
        expect_never_a_document(r);
    }

    // Answers the connection makes itself.
    {
        HttpConnection c{agent.port()};
        // Content-Length 4194305 is one byte over 4 MiB (4 × 1048576 = 4194304). No body follows,
        // so the 413 comes from the header alone.
        c.send_raw("POST /download-all HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Morvane-Token: " + token +
                   "\r\nContent-Length: 4194305\r\n\r\n");
        auto const r = c.read_response(false, std::chrono::seconds{10});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413);
        expect_never_a_document(*r);
    }
    {
        HttpConnection c{agent.port()};
        // A single header of 1048586 bytes (1 MiB plus 10) must be refused with 431 before /ping
        // answers.
        c.send_raw("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(1024 * 1024 + 10, 'f') +
                   "\r\n\r\n");
        auto const r = c.read_response(false, std::chrono::seconds{10});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 431);
        expect_never_a_document(*r);
    }
}

// The destinations cover document, frame and embedding loads; 'IFrame' shows the value is compared
// without regard to case.
TEST_F(DocumentGuard, DocumentLoadsAreRefusedBeforeAnyRoute) {
    for (char const* dest : {"document", "iframe", "frame", "fencedframe", "object", "embed", "IFrame"}) {
        SCOPED_TRACE(dest);
        // A proxied stream, an opened file with its key, and /ping all give the same refusal body,
        // so the check runs ahead of any route-specific handling.
        for (auto const& target : {stream_of("/page.html"), local_target, std::string{"/ping"}}) {
            auto const r = get(target, {{"Sec-Fetch-Dest", dest}});
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.body, "forbidden_destination");
        }
        // A refusal hidden behind a harmless first value still counts.
        EXPECT_EQ(get(local_target, {{"Sec-Fetch-Dest", "video"}, {"Sec-Fetch-Dest", dest}}).status, 403);
    }
    // The upstream recorded no request for the page, so the proxy fetched nothing for any refused
    // stream.
    EXPECT_TRUE(upstream.requests("/page.html").empty()) << "a refused request fetches nothing";

    // Media elements, players' fetches and clients that send no such header are served.
    for (char const* dest : {"video", "audio", "empty", "track"}) {
        SCOPED_TRACE(dest);
        auto const local = get(local_target, {{"Sec-Fetch-Dest", dest}});
        EXPECT_EQ(local.status, 200);
        EXPECT_EQ(local.body, "the bytes of a file the user opened");
        // The HTML page is still served with 200: the type gets mapped, but the request is not
        // refused.
        EXPECT_EQ(get(stream_of("/page.html"), {{"Sec-Fetch-Dest", dest}}).status, 200);
    }
}

TEST_F(DocumentGuard, ProxiedStreamsKeepOnlyMediaTypes) {
    struct Case {
        char const* upstream;
        char const* served;
    };
    // Media, playlist and manifest types and octet-stream are passed on as sent, case and
    // parameters included. Anything else, and any malformed or listed value, is replaced by
    // application/octet-stream.
    Case const cases[] = {
        {"video/mp4", "video/mp4"},
        {"Video/MP4; codecs=\"avc1.42E01E\"", "Video/MP4; codecs=\"avc1.42E01E\""},
        {"audio/mpeg", "audio/mpeg"},
        {"audio/mpegurl", "audio/mpegurl"},
        {"application/vnd.apple.mpegurl", "application/vnd.apple.mpegurl"},
        {"application/x-mpegURL", "application/x-mpegURL"},
        {"application/dash+xml", "application/dash+xml"},
        {"application/octet-stream", "application/octet-stream"},
        {"text/html", "application/octet-stream"},
        {"text/html; charset=utf-8", "application/octet-stream"},
        {"image/svg+xml", "application/octet-stream"},
        {"application/xhtml+xml", "application/octet-stream"},
        {"text/xml", "application/octet-stream"},
        {"application/pdf", "application/octet-stream"},
        {"application/json", "application/octet-stream"},
        {"text/plain", "application/octet-stream"},
        // A list is read by browsers as its last type.
        {"video/mp4, text/html", "application/octet-stream"},
        {"video/mp4;a=b,text/html", "application/octet-stream"},
        {"video", "application/octet-stream"},
        {"video/", "application/octet-stream"},
        {"videos/mp4", "application/octet-stream"},
        {"video/mp4/html", "application/octet-stream"},
        {"video /mp4", "application/octet-stream"},
    };
    // Each case gets its own path, /t0, /t1 and so on, so no case can be answered by a cache entry
    // or handler of an earlier one.
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.upstream);
        auto const path = "/t" + std::to_string(n++);
        // The type is copied into the lambda because the upstream keeps the handler registered
        // after this loop iteration ends.
        upstream.respond(path, [type = std::string{c.upstream}](test::RangeServer::Request const&) {
            return test::RangeServer::Reply{.status = 200, .headers = {{"Content-Type", type}}, .body = kPage};
        });
        auto const r = get(stream_of(path));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), c.served);
        EXPECT_EQ(r.body, kPage) << "only the type changes";
    }

    // No type at all is taken for an mp4, as before.
    upstream.respond("/untyped", [](test::RangeServer::Request const&) {
        return test::RangeServer::Reply{.status = 200, .body = "bytes"};
    });
    EXPECT_EQ(get(stream_of("/untyped")).header("Content-Type"), "video/mp4");

    // A cacheable document is stored and replayed under the mapped type.
    upstream.serve_bytes("/cached.html", kPage, "text/html");
    EXPECT_EQ(get(stream_of("/cached.html")).header("Content-Type"), "application/octet-stream");
    // The entry is written as the body streams through, so the lookup waits until the upstream has
    // finished sending.
    ASSERT_TRUE(upstream.wait_all_finished("/cached.html"));
    auto const entry = preview_cache::lookup(upstream.url("/cached.html"));
    ASSERT_TRUE(entry);
    // The second member of the (length, type) pair is the stored type. It is already mapped, so a
    // replay cannot bring text/html back.
    EXPECT_EQ(entry->second, "application/octet-stream");
    auto const replay = test::http_request(agent.port(), "HEAD", stream_of("/cached.html"));
    EXPECT_EQ(replay.header("Content-Type"), "application/octet-stream");
}

} // namespace
} // namespace morvane::agent
