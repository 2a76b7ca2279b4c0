// The agent's frame over real HTTP: an in-process server on an ephemeral loopback port, the tiny test client.
#include "agent/agent_token.h"
#include "agent/blocking_pool.h"
#include "agent/router.h"
#include "agent/routes/ping.h"
#include "agent/server.h"
#include "preview/body_channel.h"

#include "support/http_client.h"
#include "support/other_account.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>
#include <stdexcept>

namespace morvane::agent {
namespace {

namespace net = boost::asio;
using test::HeaderList;
using test::HttpConnection;
using test::HttpResponse;

// Checks the CORS headers every answer carries, whatever the route or status, and that
// Access-Control-Allow-Origin appears exactly once, so a route cannot add a second copy beside the
// server's own.
void expect_cors(HttpResponse const& r) {
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, HEAD, POST, OPTIONS");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, Range, X-Morvane-Token");
    EXPECT_EQ(r.count("Access-Control-Allow-Origin"), 1u);
}

// Plain-text answers carry no Content-Type at all, so this helper fails on any answer that sets
// one; JSON answers such as /ping and the 413/431 bodies are checked field by field instead.
void expect_text(HttpResponse const& r, int status, std::string_view body) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, body);
    EXPECT_FALSE(r.header("Content-Type"));
    expect_cors(r);
}

// Test-only routes, plugged in exactly like the real ones.
std::filesystem::path g_slice_file;

// The 5-character "echo:" prefix is why the size checks below expect body.size() + 5, e.g. 300'000
// bytes in gives 300'005 bytes out.
net::awaitable<std::optional<http::Response>> echo(http::Request const& request, AppHandlePtr) {
    co_return http::text_response(200, "echo:" + request.body);
}

// The header value holds a CR LF followed by something shaped like a header line;
// RouteHeadersCannotSplitTheHead expects each of those two bytes to arrive as a space and no
// X-Injected header to appear.
net::awaitable<std::optional<http::Response>> odd_header(http::Request const&, AppHandlePtr) {
    auto response = http::text_response(200, "ok");
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"a\r\nX-Injected: 1.mp4\"");
    response.headers.emplace_back("Content-Length", "999"); // framing stays the connection's own
    co_return response;
}

// Returning no response at all is how a route asks for its connection to be dropped; the /cut case
// expects no answer on that connection.
net::awaitable<std::optional<http::Response>> cut(http::Request const&, AppHandlePtr) {
    co_return std::nullopt;
}

// The co_return below is never reached, but the function needs a co_ keyword to be a coroutine at
// all; without one it could not return an awaitable, and the throw is meant to surface inside the
// coroutine.
net::awaitable<std::optional<http::Response>> throws(http::Request const&, AppHandlePtr) {
    throw std::runtime_error{"route failed"};
    co_return std::nullopt;
}

// run_blocking runs the lambda on the blocking pool and resumes this coroutine with its return
// value, so the answer body is the string made on the pool thread.
net::awaitable<std::optional<http::Response>> blocking(http::Request const&, AppHandlePtr) {
    auto text = co_await blocking::run_blocking([] { return std::string{"from the pool"}; });
    co_return http::text_response(200, std::move(text));
}

// Counts every start of the /slow job across all tests in the process and is never reset, so
// callers compare against a value read before their request.
std::atomic<int> g_slow_started{0};

// The 300 ms sleep keeps the job running on a pool thread long enough for
// StopsCleanlyWithWorkInFlight to destroy the server while it is still in flight.
net::awaitable<std::optional<http::Response>> slow(http::Request const&, AppHandlePtr) {
    auto job = [] {
        ++g_slow_started;
        std::this_thread::sleep_for(std::chrono::milliseconds{300});
        return std::string{"late"};
    };
    auto text = co_await blocking::run_blocking(std::move(job));
    co_return http::text_response(200, std::move(text));
}

// g_slice_file must be set before a request reaches this route. FileSliceBody expects offset
// 100'000 and length 150'000, i.e. bytes 100'000 to 249'999, and a file shorter than 250'000 bytes
// makes the server drop the connection.
net::awaitable<std::optional<http::Response>> file_slice(http::Request const&, AppHandlePtr) {
    http::Response response;
    response.status = 206;
    response.headers.emplace_back("Content-Type", "video/mp4");
    response.body = http::FileSlice{g_slice_file, 100'000, 150'000};
    co_return response;
}

// Frames "a", "bb", "ccc"; then finish, or abort when asked.
net::awaitable<std::optional<http::Response>> stream(http::Request const& request, AppHandlePtr) {
    // The channel is bound to the executor running this coroutine, while the frames are fed from a
    // detached thread below; the shared_ptr keeps it alive for both sides.
    auto channel = std::make_shared<http::BodyChannel>(co_await net::this_coro::executor);
    // The query string is compared whole, so "?abort" matches and "?abort=1" does not; the same
    // holds for "length" below.
    bool const abort = request.query() == "abort";
    // The results of send are ignored here because the stream is only three frames long; flood
    // shows the loop that stops when send fails.
    blocking::spawn_detached([channel, abort] {
        (void)channel->send("a");
        (void)channel->send("bb");
        // Aborting after two frames leaves a response that has already started, which
        // ChannelBodies expects to end the connection instead of completing.
        if (abort) {
            channel->abort();
            return;
        }
        (void)channel->send("ccc");
        channel->finish();
    });
    // Without content_length the answer goes out chunked; with it set, the connection sends a
    // fixed Content-Length instead.
    http::Response response;
    response.body = channel;
    // 6 is the total of the three frames: 1 + 2 + 3 bytes of "abbccc".
    if (request.query() == "length") {
        response.content_length = 6;
    }
    co_return response;
}

// Frames of 64 KiB for as long as someone takes them.
std::atomic<bool> g_flood_stopped{false};

net::awaitable<std::optional<http::Response>> flood(http::Request const&, AppHandlePtr) {
    // Each frame is 64 KiB of 'f', and the loop only ends when send returns false, which
    // AStreamNobodyReadsReleasesItsProducer expects once the stalled reader has been disconnected.
    auto channel = std::make_shared<http::BodyChannel>(co_await net::this_coro::executor);
    blocking::spawn_detached([channel] {
        while (channel->send(std::string(64 * 1024, 'f'))) {
        }
        // Set only after the loop exits, so the test can watch it to see that the producer thread
        // was released.
        g_flood_stopped = true;
    });
    http::Response response;
    response.body = channel;
    co_return response;
}

// The /guarded row is the only one with flags set; the tests expect it to require the token and to
// be checked for Host and Origin. HEAD /file has its own row because, as the not-found test shows,
// HEAD is not answered through a GET route.
constexpr http::Route kTestRoutes[] = {
    {"GET", "/ping", false, false, http::routes::ping},
    {"POST", "/guarded", true, true, echo, true},
    {"POST", "/cut", false, false, cut},
    {"GET", "/throws", false, false, throws},
    {"GET", "/blocking", false, false, blocking},
    {"GET", "/file", false, false, file_slice},
    {"HEAD", "/file", false, false, file_slice},
    {"GET", "/stream", false, false, stream},
    {"GET", "/flood", false, false, flood},
    {"GET", "/slow", false, false, slow},
    {"GET", "/odd-header", false, false, odd_header},
};

class AgentHttp : public ::testing::Test {
  protected:
    // Port 0 lets the OS pick a free loopback port, read back through port(); the 2 s client
    // timeout is the deadline the idle and stalled-body tests wait out.
    static ServerOptions options(std::span<http::Route const> routes) {
        ServerOptions o;
        o.port = 0;
        o.worker_threads = 2;
        o.client_timeout = std::chrono::seconds{2};
        o.routes = routes;
        return o;
    }

    // Members are built in declaration order, so app_ exists before either server is built. Both
    // servers share the same handle: real_ serves the production route table and test_ serves the
    // routes above.
    std::shared_ptr<test::RecordingAppHandle> app_ = std::make_shared<test::RecordingAppHandle>();
    Server real_{app_, options(http::route_table())};
    Server test_{app_, options(kTestRoutes)};
};

TEST_F(AgentHttp, OptionsAnswersAllowedOriginsOnAnyPath) {
    // The accepted set tolerates a different case in the scheme and host, any port, https, and a
    // trailing slash on the app's own scheme.
    for (auto origin : {"http://localhost:5173", "HTTP://LOCALHOST:4000", "https://127.0.0.1",
                        "morvane://morvane.localhost", "morvane://Morvane.Localhost/", "http://morvane.localhost"}) {
        SCOPED_TRACE(origin);
        auto r = test::http_request(real_.port(), "OPTIONS", "/download-all", {{"Origin", origin}});
        expect_text(r, 200, "");
        // A preflight answer has an empty body and says so explicitly with Content-Length 0.
        EXPECT_EQ(r.header("Content-Length"), "0");
    }
    // Preflight is answered for any path, even one no route serves.
    expect_text(test::http_request(real_.port(), "OPTIONS", "/anything/at/all"), 200, "");
}

TEST_F(AgentHttp, OptionsRefusesOtherOrigins) {
    // Every entry is refused, including the "null" origin, IPv6 loopback, other 127.x addresses, a
    // hex-like host, a host that merely starts with localhost, a subdomain of the app host, a file
    // URL, a bare name without a scheme, and a name followed by extra non-ASCII bytes.
    for (auto origin : {"https://example.com", "null", "http://[::1]:4000", "http://127.0.0.2", "http://0x7f.1.evil",
                        "http://localhost.evil.com", "http://evil.morvane.localhost", "file:///tmp/x", "localhost",
                        "http://localhost\xc2\xa0"}) {
        SCOPED_TRACE(origin);
        expect_text(test::http_request(real_.port(), "OPTIONS", "/resolve", {{"Origin", origin}}), 403,
                    "forbidden_origin");
    }
}

TEST_F(AgentHttp, PingAnswersEveryOrigin) {
    // /ping answers even a foreign Origin and ignores its query string.
    auto r = test::http_request(real_.port(), "GET", "/ping?x=1", {{"Origin", "https://example.com"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"status":"ok"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    expect_cors(r);
}

TEST_F(AgentHttp, UnknownMethodsAndPathsAreNotFound) {
    // One connection carries all the cases, so a 404 must leave it usable for the next request.
    HttpConnection connection{real_.port()};
    struct Case {
        char const* method;
        char const* target;
    };
    // Path and method are matched exactly: case matters, a trailing slash misses, and a known path
    // with the wrong method is still not_found.
    for (auto const& c :
         {Case{"GET", "/Ping"}, Case{"GET", "/ping/"}, Case{"POST", "/ping"}, Case{"PUT", "/ping"},
          Case{"GET", "/download-all"}, Case{"GET", "/export-cancel"}, Case{"GET", "/"}, Case{"DELETE", "/x"}}) {
        SCOPED_TRACE(std::string{c.method} + " " + c.target);
        auto r = connection.request(c.method, c.target, {{"Origin", "https://example.com"}});
        ASSERT_TRUE(r);
        expect_text(*r, 404, "not_found");
    }
    // HEAD falls to not-found too, and its answer carries no body on the reused connection.
    auto head = connection.request("HEAD", "/ping");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
    // 9 is the length of "not_found"; HEAD reports the body's size but sends no body, and the GET
    // on the same connection proves the framing stayed in step.
    EXPECT_EQ(head->header("Content-Length"), "9");
    auto after = connection.request("GET", "/ping");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(AgentHttp, TokenIsTestedBeforeOrigin) {
    auto const& token = agent_token::token();
    auto const port = test_.port();
    // With no token, even a foreign Origin gets 401 rather than 403, because the token is checked
    // first.
    expect_text(test::http_request(port, "POST", "/guarded", {{"Origin", "https://evil.example"}}, "{}"), 401,
                "missing_agent_token");
    expect_text(test::http_request(port, "POST", "/guarded", {{"Origin", "http://localhost"}}, "{}"), 401,
                "missing_agent_token");
    // Dropping the first character of the token gives a wrong token, which is reported the same as
    // a missing one.
    expect_text(test::http_request(port, "POST", "/guarded", {{"X-Morvane-Token", token.substr(1)}}, "{}"), 401,
                "missing_agent_token");
    expect_text(test::http_request(port, "POST", "/guarded",
                                   {{"X-Morvane-Token", token}, {"Origin", "https://evil.example"}}, "{}"),
                403, "forbidden_origin");
    expect_text(test::http_request(port, "POST", "/guarded", {{"X-Morvane-Token", token}, {"Origin", "null"}}, "{}"),
                403, "forbidden_origin");
    // The header name is matched without regard to case, and the Origin host and scheme likewise.
    expect_text(test::http_request(port, "POST", "/guarded",
                                   {{"x-morvane-token", token}, {"Origin", "http://LOCALHOST:4000"}}, "{\"a\":1}"),
                200, "echo:{\"a\":1}");
    // The real export routes refuse the same way before reading anything.
    for (auto path : {"/download-all", "/export-cancel"}) {
        // The export routes give a foreign origin without a token the same 401.
        expect_text(test::http_request(real_.port(), "POST", path, {{"Origin", "https://evil.example"}}, "{}"), 401,
                    "missing_agent_token");
    }
    // Scripts send no Origin at all.
    expect_text(test::http_request(port, "POST", "/guarded", {{"X-Morvane-Token", token}}, "x"), 200, "echo:x");
}

// Host, token and Origin are judged on the head alone: a refused request is answered at once, without
// "100 Continue" and without waiting for a body that may never come (here 1 GiB is announced), and the connection
// ends with that answer. So does a route that takes no body.
TEST_F(AgentHttp, GuardsAnswerOnTheHeadAndNoBodyIsRead) {
    auto const& token = agent_token::token();
    struct Case {
        std::uint16_t port;
        std::string head;
        int status;
        std::string body;
    };
    for (auto const& c : {
             // Each case sends only a head, announces 1 GiB in Content-Length (1073741824), asks
             // for 100 Continue and then sends a few body bytes. The answer must come at once,
             // with Connection: close, because the unread body would otherwise be mistaken for the
             // next request.
             Case{test_.port(), "POST /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\n", 401, "missing_agent_token"},
             Case{test_.port(), "POST /guarded HTTP/1.1\r\nHost: evil.example\r\nX-Morvane-Token: " + token + "\r\n",
                  403, "forbidden_host"},
             Case{test_.port(),
                  "POST /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\nX-Morvane-Token: " +
                      token + "\r\n",
                  403, "forbidden_origin"},
             Case{real_.port(), "POST /download-all HTTP/1.1\r\nHost: 127.0.0.1\r\n", 401, "missing_agent_token"},
             Case{real_.port(), "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n", 404, "not_found"},
             Case{real_.port(), "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n", 200, R"({"status":"ok"})"},
         }) {
        SCOPED_TRACE(c.head);
        HttpConnection connection{c.port};
        // The stray bytes after the head are sent together with it, so the server sees body data
        // that it must not treat as a request.
        connection.send_raw(c.head + "Content-Length: 1073741824\r\nExpect: 100-continue\r\n\r\nthe first bytes");
        auto r = connection.read_response(false, std::chrono::seconds{10});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
        EXPECT_TRUE(r->interim.empty()) << "no 100 Continue for a body that is not read";
        EXPECT_EQ(r->header("Connection"), "close");
        EXPECT_TRUE(connection.wait_closed(std::chrono::seconds{10}));
    }
}

// With the guards passed, the server sends 100 Continue and then reads the full 300'000-byte body
// before answering.
TEST_F(AgentHttp, ContinueAndBodyOnlyForARequestThatPassed) {
    std::string const body(300'000, 'z');
    HttpConnection c{test_.port()};
    c.send_raw("POST /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Morvane-Token: " + agent_token::token() +
               "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // The client waits for bytes from the server before sending the body; the only bytes expected
    // there are the interim 100 response.
    ASSERT_TRUE(c.readable(std::chrono::seconds{10})) << "the agent sends 100 Continue before the body";
    c.send_raw(body);
    auto r = c.read_response();
    ASSERT_TRUE(r);
    // interim records the status of each informational response seen before the final one.
    EXPECT_EQ(r->interim, std::vector<int>{100});
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), body.size() + 5);
    // The connection stays open for the next request.
    EXPECT_EQ(c.request("GET", "/ping")->status, 200);
}

TEST_F(AgentHttp, BodiesPastTheLimitAre413) {
    // The limit these cases probe is 4 MiB, 4194304 bytes.
    auto const token = "X-Morvane-Token: " + agent_token::token() + "\r\n";
    { // announced too large: refused before a byte of it is read, and before any 100 Continue
        HttpConnection c{test_.port()};
        // 4194305 is one byte over the limit, so the 413 must come from the announced length
        // alone, with no 100 Continue sent.
        c.send_raw("POST /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token +
                   "Expect: 100-continue\r\nContent-Length: 4194305\r\n\r\n");
        auto r = c.read_response(false, std::chrono::seconds{10});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413);
        EXPECT_EQ(r->body, R"({"error":"body_too_large"})");
        EXPECT_EQ(r->header("Content-Type"), "application/json");
        EXPECT_TRUE(r->interim.empty());
        EXPECT_TRUE(c.wait_closed(std::chrono::seconds{10}));
    }
    { // chunked: cut off where it passes the limit
        HttpConnection c{test_.port()};
        // "100000" is the hex chunk size 0x100000, i.e. 1048576 bytes. Four such chunks reach
        // exactly 4 MiB, and the fifth 1-byte chunk passes the limit, so the 413 comes mid-stream.
        c.send_raw("POST /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + "Transfer-Encoding: chunked\r\n\r\n");
        std::string const chunk(1024 * 1024, 'c');
        std::string framed = "100000\r\n" + chunk + "\r\n";
        for (int i = 0; i < 4; ++i) {
            c.send_raw(framed);
        }
        c.send_raw("1\r\nx\r\n");
        auto r = c.read_response(false, std::chrono::seconds{10});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413);
    }
    // Exactly at the limit passes.
    std::string const largest(4 * 1024 * 1024, 'l');
    // A body of exactly 4194304 bytes is accepted and echoed back with the 5-byte prefix.
    auto r = test::http_request(test_.port(), "POST", "/guarded", {{"X-Morvane-Token", agent_token::token()}}, largest);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), largest.size() + 5);
}

TEST_F(AgentHttp, OversizedHeadIs431) {
    HttpConnection c{real_.port()};
    // The filler line alone is 1 MiB plus 10 bytes, enough to pass the head limit and get 431 with
    // a JSON body.
    c.send_raw("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(1024 * 1024 + 10, 'f') + "\r\n\r\n");
    auto r = c.read_response(false, std::chrono::seconds{10});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    EXPECT_EQ(r->body, R"({"error":"header_too_large"})");
}

TEST_F(AgentHttp, ForeignHostIsRefusedBeforeEverything) {
    auto const port = real_.port();
    auto const p = std::to_string(port);
    // The Host check runs before the route, the preflight and the token: all three requests are
    // refused the same way. The neighbouring port wraps 65535 to 1 so that it is always a valid
    // port number other than the server's own.
    for (std::string host :
         std::vector<std::string>{"evil.example", "evil.example:" + p, "localhost.evil.example:" + p, "127.0.0.2:" + p,
                                  "[::1]:" + p, "localhost:" + std::to_string(port == 65535 ? 1 : port + 1),
                                  "127.0.0.1:" + p + "x", "localhost.:" + p, "0x7f.1:" + p}) {
        SCOPED_TRACE(host);
        expect_text(test::http_request(port, "GET", "/ping", {{"Host", host}}), 403, "forbidden_host");
        expect_text(test::http_request(port, "OPTIONS", "/resolve", {{"Host", host}, {"Origin", "http://localhost"}}),
                    403, "forbidden_host");
        expect_text(test::http_request(test_.port(), "POST", "/guarded", {{"Host", host}}, "x"), 403, "forbidden_host");
    }
    for (std::string host :
         std::vector<std::string>{"127.0.0.1:" + p, "localhost:" + p, "LocalHost:" + p, "127.0.0.1", "LOCALHOST"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(test::http_request(port, "GET", "/ping", {{"Host", host}}).status, 200);
    }
    // HTTP/1.0 clients may send no Host at all.
    HttpConnection old{port};
    // An HTTP/1.0 request with no Host header at all is still served.
    old.send_raw("GET /ping HTTP/1.0\r\n\r\n");
    auto r = old.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(HostPolicy, AcceptsOnlyLoopbackNamesOnTheAgentPort) {
    // Builds a request whose only header is Host, so host_is_allowed is tested without a server.
    auto host = [](std::string value) {
        http::Request request;
        request.headers.emplace_back("Host", std::move(value));
        return request;
    };
    EXPECT_TRUE(http::host_is_allowed(host("127.0.0.1:4000")));
    EXPECT_TRUE(http::host_is_allowed(host("localhost:4000")));
    EXPECT_TRUE(http::host_is_allowed(host("Localhost")));
    // Only port 4000 passes in these checks; another port, an empty port after the colon, a
    // foreign name and an empty value all fail.
    EXPECT_FALSE(http::host_is_allowed(host("localhost:4001")));
    EXPECT_FALSE(http::host_is_allowed(host("localhost:")));
    EXPECT_FALSE(http::host_is_allowed(host("evil.example:4000")));
    EXPECT_FALSE(http::host_is_allowed(host("")));
    // A request with no Host header passes, matching the HTTP/1.0 case above.
    EXPECT_TRUE(http::host_is_allowed(http::Request{}));
}

TEST_F(AgentHttp, BodyReadFailureAndRouteFailuresCutOnlyThatConnection) {
    { // malformed chunked body: no answer, the connection ends
        HttpConnection c{test_.port()};
        c.send_raw("POST /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Morvane-Token: " + agent_token::token() +
                   "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        EXPECT_FALSE(c.read_response(false, std::chrono::seconds{10}));
    }
    {
        HttpConnection c{test_.port()};
        // Both /cut and /throws give no answer on their own connection only.
        EXPECT_FALSE(c.request("POST", "/cut", {}, "body"));
    }
    {
        HttpConnection c{test_.port()};
        EXPECT_FALSE(c.request("GET", "/throws"));
    }
    // The server keeps serving afterwards, through the blocking pool as well as directly.
    EXPECT_EQ(test::http_request(test_.port(), "GET", "/blocking").body, "from the pool");
    EXPECT_EQ(test::http_request(test_.port(), "GET", "/ping").status, 200);
}

TEST_F(AgentHttp, RouteHeadersCannotSplitTheHead) {
    HttpConnection c{test_.port()};
    auto r = c.request("GET", "/odd-header");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->header("X-Injected"));
    // Each of the CR and LF bytes became a space, which is why two spaces follow the "a".
    EXPECT_EQ(r->header("Content-Disposition"), "attachment; filename=\"a  X-Injected: 1.mp4\"");
    // The route's Content-Length of 999 is dropped: the one header left matches the real 2-byte
    // body "ok".
    EXPECT_EQ(r->count("Content-Length"), 1u);
    EXPECT_EQ(r->body, "ok");
    EXPECT_EQ(c.request("GET", "/ping")->status, 200);
}

TEST_F(AgentHttp, FileSliceBody) {
    test::TempDir dir;
    // The repeating a-to-z pattern makes every offset distinct modulo 26, so a slice read from the
    // wrong offset fails the comparison.
    std::string content(300'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    g_slice_file = dir / "media.bin";
    test::write_file(g_slice_file, content);

    HttpConnection c{test_.port()};
    auto r = c.request("GET", "/file");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->header("Content-Length"), "150000");
    EXPECT_EQ(r->header("Content-Type"), "video/mp4");
    EXPECT_EQ(r->body, content.substr(100'000, 150'000));
    // HEAD on the same route reports the slice length without sending it, and the connection stays
    // usable afterwards.
    auto head = c.request("HEAD", "/file");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("Content-Length"), "150000");
    EXPECT_EQ(c.request("GET", "/ping")->status, 200);

    // A file shorter than the promised slice ends the connection instead of sending a short body.
    test::write_file(g_slice_file, content.substr(0, 120'000));
    HttpConnection shortened{test_.port()};
    EXPECT_FALSE(shortened.request("GET", "/file"));
}

TEST_F(AgentHttp, ChannelBodies) {
    HttpConnection c{test_.port()};
    // Without content_length the body arrives chunked; the three frames join to "abbccc".
    auto chunked = c.request("GET", "/stream");
    ASSERT_TRUE(chunked);
    EXPECT_TRUE(chunked->chunked);
    EXPECT_EQ(chunked->body, "abbccc");
    auto sized = c.request("GET", "/stream?length");
    ASSERT_TRUE(sized);
    EXPECT_FALSE(sized->chunked);
    EXPECT_EQ(sized->header("Content-Length"), "6");
    EXPECT_EQ(sized->body, "abbccc");
    // The producer aborts after "a" and "bb", so the response never completes.
    EXPECT_FALSE(c.request("GET", "/stream?abort")); // a failed producer cuts the connection
}

TEST_F(AgentHttp, IdleConnectionsAreClosedAfterTheHeadTimeout) {
    auto const started = std::chrono::steady_clock::now();
    // One connection stops halfway through its head; the other finishes a request and then stays
    // idle on keep-alive.
    HttpConnection partial{test_.port()};
    partial.send_raw("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    HttpConnection idle{test_.port()};
    auto r = idle.request("GET", "/ping");
    ASSERT_TRUE(r);
    // Meanwhile other connections are served.
    EXPECT_EQ(test::http_request(test_.port(), "GET", "/ping").status, 200);
    EXPECT_TRUE(partial.wait_closed(std::chrono::seconds{20}));
    EXPECT_TRUE(idle.wait_closed(std::chrono::seconds{20}));
    // The 2 s time-out, not some later clean-up, closed them (a generous bound: the machine may be busy).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{15});
}

// A body gets the same deadline as a head: one that stalls after its first byte does not hold the connection.
TEST_F(AgentHttp, StalledBodiesAreClosedAfterTheTimeout) {
    HttpConnection stalled{test_.port()};
    // Content-Length promises 100 bytes but only "x" is sent, so the body read has to time out.
    stalled.send_raw("POST /guarded HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Morvane-Token: " + agent_token::token() +
                     "\r\nContent-Length: 100\r\n\r\nx");
    auto const started = std::chrono::steady_clock::now();
    EXPECT_TRUE(stalled.wait_closed(std::chrono::seconds{20}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{15});
}

// A client that stops reading a streamed answer is disconnected once it has kept the writer waiting past the
// timeout, and the producer's thread is let go.
TEST_F(AgentHttp, AStreamNobodyReadsReleasesItsProducer) {
    // The flag is shared with the route and reset so that a value from an earlier run cannot pass
    // the test.
    g_flood_stopped = false;
    HttpConnection reader_gone{test_.port()};
    // The client sends the request and never reads, so the socket buffers fill and the writer
    // blocks until the timeout drops the connection, which makes send fail.
    reader_gone.send_raw("GET /flood HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    while (!g_flood_stopped && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    EXPECT_TRUE(g_flood_stopped);
    // A fresh connection is still served after the flood connection was dropped.
    EXPECT_EQ(test::http_request(test_.port(), "GET", "/ping").status, 200);
}

// Neither the listener nor an accepted connection may leak into the tools and helpers the program starts.
TEST_F(AgentHttp, AgentSocketsAreCloseOnExec) {
    HttpConnection connection{real_.port()};
    ASSERT_EQ(connection.request("GET", "/ping")->status, 200);
    std::size_t agent_sockets = 0;
    // The filter keeps only IPv4 sockets whose local port is the agent's. The listener and the
    // accepted connection both match, while the test client's socket has its own ephemeral local
    // port and the directory handle is not a socket.
    for (auto const& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
        int const fd = std::stoi(entry.path().filename().string());
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_INET ||
            ntohs(reinterpret_cast<sockaddr_in const&>(address).sin_port) != real_.port()) {
            continue; // not a socket, or the test's own end of a connection
        }
        ++agent_sockets;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
    // At least 2: the listener and the accepted connection, with test_'s sockets excluded because
    // their port differs.
    EXPECT_GE(agent_sockets, 2u); // the listener and the accepted connection
}

// Another account on the machine reaches nothing: its connection is closed without an answer, whatever it asks.
TEST_F(AgentHttp, AnotherAccountsConnectionsAreClosedUnanswered) {
    if (!test::other_account_possible()) {
        GTEST_SKIP() << "needs root to act as a second account";
    }
    test::TempDir home;
    auto const file = home / "private.mp4";
    test::write_file(file, "the user's own bytes");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(real_.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The second target asks for a preview of a file the test account created, so a leak of its
    // bytes would show up as an answer.
    for (auto const& target : {std::string{"/ping"}, "/local-preview?path=" + file.string()}) {
        SCOPED_TRACE(target);
        auto const request = test::format_request(real_.port(), "GET", target, {}, {});
        // 0 when the agent closed the connection without a byte, 1 when it answered, 2 when it kept it open.
        test::OtherAccount other{4242, [&](test::OtherAccount&) {
                                     int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                                     if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) !=
                                         0) {
                                         return 3;
                                     }
                                     (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                                     pollfd p{fd, POLLIN, 0};
                                     char byte = 0;
                                     // poll waits up to 10 s for the connection to become
                                     // readable, whether from data or from the close.
                                     if (::poll(&p, 1, 10'000) != 1) {
                                         return 2;
                                     }
                                     // recv returning 0 means an orderly close with no bytes, and
                                     // -1 a reset; both count as closed unanswered.
                                     return ::recv(fd, &byte, 1, 0) <= 0 ? 0 : 1;
                                 }};
        EXPECT_EQ(other.wait(), 0);
    }
    EXPECT_EQ(test::http_request(real_.port(), "GET", "/ping").status, 200) << "the user's own client";
}

// Stopping the server closes its connections and lets a blocking job still running finish into a living context.
TEST(AgentServer, StopsCleanlyWithWorkInFlight) {
    auto app = std::make_shared<test::RecordingAppHandle>();
    ServerOptions options;
    options.port = 0;
    options.worker_threads = 2;
    options.routes = kTestRoutes;
    std::optional<HttpConnection> busy;
    std::optional<HttpConnection> idle;
    {
        // The server lives only inside this block, so its destructor runs while the /slow job may
        // still be sleeping on a pool thread.
        Server server{app, options};
        int const before = g_slow_started.load();
        busy.emplace(server.port());
        idle.emplace(server.port());
        busy->send_raw(test::format_request(server.port(), "GET", "/slow", {}, {}));
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
        // Spins until this request's job has started, comparing against the count read before it
        // because the counter is shared with other tests.
        while (g_slow_started.load() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{2});
        }
        ASSERT_GT(g_slow_started.load(), before);
    }
    EXPECT_TRUE(idle->wait_closed(std::chrono::seconds{10}));
    // The busy connection is closed by the stop and never gets the "late" answer, even though its
    // job finishes afterwards.
    EXPECT_FALSE(busy->read_response(false, std::chrono::seconds{10}));
}

TEST(AgentServer, BindFailureIsReportedAndReturns) {
    auto app = std::make_shared<test::RecordingAppHandle>();
    ServerOptions options;
    options.port = 0;
    options.worker_threads = 1;
    // holder keeps the port bound, so both attempts below fail with address in use.
    Server holder{app, options};

    options.port = holder.port();
    // The Server constructor reports the bind failure by throwing.
    EXPECT_THROW(Server(app, options), std::runtime_error);

    ::testing::internal::CaptureStderr();
    // start_http_server does not throw; it writes one line to stderr naming the loopback address,
    // the port and the system error text, then returns.
    start_http_server(app, options); // returns at once
    auto const err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Velomarin HTTP failed to bind 127.0.0.1:" + std::to_string(holder.port()) +
                       ": Address already in use\n");
}

} // namespace
} // namespace morvane::agent
