// Cached preview answers through the real agent over HTTP: a range held wholly in the byte-range cache goes out as
// a file slice of the cache file (sent with sendfile), a range with a gap through a channel that fetches the gap.
#include "agent/server.h"
#include "preview/byte_ranges.h"
#include "preview/cached_preview.h"
#include "preview/preview_cache.h"
#include "preview/stream_version.h"

#include "support/http_client.h"
#include "support/loopback_policy.h"
#include "support/process_groups.h"
#include "support/range_server.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace morvane::agent {
namespace {

namespace net = boost::asio;

enum class BodyKind { None, Text, Slice, Channel };

std::string g_address;
std::uint64_t g_total = 0;
std::atomic<BodyKind> g_last_body{BodyKind::None};

// The preview route's cached branch, without the look-up and upstream parts around it.
net::awaitable<std::optional<http::Response>> cached(http::Request const& request, AppHandlePtr) {
    auto const parsed = http::parse_preview_range(request.headers);
    std::optional<http::PreviewRange> range;
    if (parsed.kind == http::ParsedRange::Kind::Valid) {
        range = parsed.range;
    }
    auto response = http::serve_cached_preview(co_await net::this_coro::executor, request.method, g_address, g_total,
                                               "video/mp4", range);
    g_last_body = std::holds_alternative<http::FileSlice>(response.body) ? BodyKind::Slice
                  : std::holds_alternative<std::string>(response.body)   ? BodyKind::Text
                                                                         : BodyKind::Channel;
    co_return response;
}

constexpr http::Route kRoutes[] = {
    {"GET", "/cached", false, false, cached},
    {"HEAD", "/cached", false, false, cached},
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    return s;
}

TEST(CachedStream, WhollyCachedRangesGoOutAsFileSlicesAndGapsThroughTheChannel) {
    test::TempDir dir;
    preview_cache::ScopedCache cache{dir / "stream", preview_cache::kDefaultBound};
    test::RangeServer upstream;
    std::string const bytes = pattern((12 << 20) + 4321); // several socket buffers' worth
    upstream.serve_bytes("/v.mp4", bytes, "video/mp4");
    test::ScopedLoopbackPolicy allow;
    g_address = upstream.url("/v.mp4");
    g_total = bytes.size();
    http::StreamVersion const version{.etag = test::RangeServer::etag_of(bytes), .last_modified = {}};
    ASSERT_TRUE(preview_cache::CACHE().admit(g_address, g_total, "video/mp4", version));
    std::size_t const held = 8 << 20;
    ASSERT_TRUE(preview_cache::CACHE().open_writer(g_address)->store(0, bytes.substr(0, held)));

    ServerOptions options;
    options.port = 0;
    options.worker_threads = 2;
    options.routes = kRoutes;
    Server agent{std::make_shared<test::RecordingAppHandle>(), options};
    test::HttpConnection connection{agent.port()};

    // Inside the cached run: a slice, byte-exact, nothing asked upstream.
    auto inside = connection.request("GET", "/cached", {{"Range", "bytes=1000-7999999"}});
    ASSERT_TRUE(inside);
    EXPECT_EQ(g_last_body, BodyKind::Slice);
    EXPECT_EQ(inside->status, 206);
    EXPECT_EQ(inside->header("Content-Range"), "bytes 1000-7999999/" + std::to_string(g_total));
    EXPECT_EQ(inside->header("Content-Length"), "7999000");
    EXPECT_TRUE(inside->body == bytes.substr(1000, 7999000)) << "the slice differs";
    EXPECT_TRUE(upstream.requests("/v.mp4").empty());

    // Across the end of the run: the channel, fetching exactly the gap.
    auto across = connection.request("GET", "/cached", {{"Range", "bytes=4000000-"}});
    ASSERT_TRUE(across);
    EXPECT_EQ(g_last_body, BodyKind::Channel);
    EXPECT_EQ(across->status, 206);
    EXPECT_TRUE(across->body == bytes.substr(4000000)) << "the filled range differs";
    auto const fetched = upstream.requests("/v.mp4");
    ASSERT_EQ(fetched.size(), 1U);
    EXPECT_EQ(fetched[0].header("Range"), "bytes=" + std::to_string(held) + "-" + std::to_string(g_total - 1));

    // Now everything is held: the whole stream as one slice, then its last byte, on the same connection.
    auto whole = connection.request("GET", "/cached");
    ASSERT_TRUE(whole);
    EXPECT_EQ(g_last_body, BodyKind::Slice);
    EXPECT_EQ(whole->status, 200);
    EXPECT_FALSE(whole->header("Content-Range"));
    EXPECT_TRUE(whole->body == bytes) << "the whole stream differs";
    auto last = connection.request("GET", "/cached", {{"Range", "bytes=" + std::to_string(g_total - 1) + "-"}});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, bytes.substr(g_total - 1));
    auto head = connection.request("HEAD", "/cached");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("Content-Length"), std::to_string(g_total));
    EXPECT_EQ(upstream.requests("/v.mp4").size(), 1U);
}

TEST(CachedStream, AClientLeavingDuringASliceEndsOnlyItsConnection) {
    test::TempDir dir;
    preview_cache::ScopedCache cache{dir / "stream", preview_cache::kDefaultBound};
    std::string const bytes = pattern(32 << 20); // far more than the socket buffers hold
    g_address = "http://127.0.0.1:9/held.mp4";   // never fetched
    g_total = bytes.size();
    ASSERT_TRUE(preview_cache::CACHE().admit(g_address, g_total, "video/mp4", {}));
    ASSERT_TRUE(preview_cache::CACHE().open_writer(g_address)->store(0, bytes));

    ServerOptions options;
    options.port = 0;
    options.worker_threads = 1;
    options.routes = kRoutes;
    Server agent{std::make_shared<test::RecordingAppHandle>(), options};
    for (int i = 0; i < 3; ++i) {
        // Read the first bytes, then go away with the rest unread: the close resets the connection, and the
        // agent's next send on it fails (a broken pipe must not end the program).
        UniqueFd leaving{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(agent.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(leaving.get(), reinterpret_cast<sockaddr const*>(&to), sizeof to), 0);
        std::string const ask = test::format_request(agent.port(), "GET", "/cached", {}, {});
        ASSERT_EQ(::send(leaving.get(), ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
        char first[4096];
        ASSERT_GT(::recv(leaving.get(), first, sizeof first, 0), 0);
        EXPECT_EQ(g_last_body, BodyKind::Slice);
    }
    test::HttpConnection next{agent.port()};
    auto tail = next.request("GET", "/cached", {{"Range", "bytes=" + std::to_string(g_total - 10) + "-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body, bytes.substr(g_total - 10));
}

// Descriptors of this process open on the file (the agent runs in the test's process).
std::size_t descriptors_on(std::filesystem::path const& file) {
    std::size_t n = 0;
    for (auto const& fd : std::filesystem::directory_iterator{"/proc/self/fd"}) {
        std::error_code ec;
        n += std::filesystem::read_symlink(fd.path(), ec) == file ? 1U : 0U;
    }
    return n;
}

// A reader that stops reading holds its answer, and the cache file under it, only as long as the agent's client
// time-out: whether the range goes out as a slice of the file or through a channel that fills a gap.
TEST(CachedStream, AStalledReaderIsClosedByTheClientTimeOut) {
    test::TempDir dir;
    preview_cache::ScopedCache cache{dir / "stream", preview_cache::kDefaultBound};
    test::RangeServer upstream;
    std::string const bytes = pattern(32 << 20); // far more than the socket buffers hold
    std::size_t const held = bytes.size() / 2;
    upstream.serve_bytes("/v.mp4", bytes, "video/mp4");
    test::ScopedLoopbackPolicy allow;
    g_address = upstream.url("/v.mp4");
    g_total = bytes.size();
    http::StreamVersion const version{.etag = test::RangeServer::etag_of(bytes), .last_modified = {}};
    ASSERT_TRUE(preview_cache::CACHE().admit(g_address, g_total, "video/mp4", version));
    ASSERT_TRUE(preview_cache::CACHE().open_writer(g_address)->store(0, bytes.substr(0, held)));
    auto const file = *preview_cache::path_for(g_address);

    ServerOptions options;
    options.port = 0;
    options.worker_threads = 1;
    options.routes = kRoutes;
    options.client_timeout = std::chrono::seconds{1};
    Server agent{std::make_shared<test::RecordingAppHandle>(), options};

    struct Row {
        std::string range;
        BodyKind kind;
        std::size_t length;
    };
    std::vector<Row> const rows = {
        {"bytes=0-" + std::to_string(held - 1), BodyKind::Slice, held},
        {"bytes=0-", BodyKind::Channel, bytes.size()},
    };
    for (auto const& row : rows) {
        UniqueFd reader{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        int const small = 4096;
        ASSERT_EQ(::setsockopt(reader.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(agent.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(reader.get(), reinterpret_cast<sockaddr const*>(&to), sizeof to), 0);
        std::string const ask = test::format_request(agent.port(), "GET", "/cached", {{"Range", row.range}}, {});
        ASSERT_EQ(::send(reader.get(), ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
        // It reads the first MiB, so the answer is under way from the file.
        char buffer[65536];
        std::size_t received = 0;
        while (received < (1U << 20)) {
            auto const n = ::recv(reader.get(), buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0) << row.range;
            received += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(g_last_body, row.kind) << row.range;

        // Then it reads nothing: the agent gives up on it and lets go of the file.
        EXPECT_TRUE(test::wait_until([&] { return descriptors_on(file) == 0; }, std::chrono::seconds{30})) << row.range;
        ssize_t n = 0;
        while ((n = ::recv(reader.get(), buffer, sizeof buffer, 0)) > 0) {
            received += static_cast<std::size_t>(n);
        }
        EXPECT_LT(received, row.length) << row.range << ": the answer was cut off";
    }
}

} // namespace
} // namespace morvane::agent
