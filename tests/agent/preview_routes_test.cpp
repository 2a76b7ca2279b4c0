// The preview routes over real HTTP through the in-process agent.
#include "agent/agent_token.h"
#include "agent/route_table.h"
#include "agent/routes/dash_route.h"
#include "agent/routes/local_preview_routes.h"
#include "agent/routes/preview_stream_route.h"
#include "agent/routes/resolve_route.h"
#include "agent/routes/yt_preview_routes.h"
#include "agent/server.h"
#include "platform/unique_fd.h"
#include "preview/local_access.h"
#include "preview/preview_cache.h"
#include "preview/local_preview.h"
#include "preview/preview_files.h"
#include "toolchain/local_info.h"
#include "support/opened_files.h"
#include "support/other_account.h"
#include "toolchain/percent_encoding.h"

#include "support/http_client.h"
#include "support/loopback_policy.h"
#include "support/media_fixtures.h"
#include "support/media_fixtures_more.h"
#include "support/process_groups.h"
#include "support/range_server.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace morvane::agent {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using test::http_request;
using Json = nlohmann::json;

// Routes that start tools use the bundle of the running test.
paths::ToolResolver g_tools;

// Route handlers are plain functions, so the three tool routes reach the test bundle's resolver
// through g_tools. SetUp sets it before any request, and TearDown clears it.
net::awaitable<std::optional<http::Response>> test_yt_preview_cache(http::Request const& r, AppHandlePtr) {
    return http::routes::yt_preview_cache_with(r, g_tools);
}
net::awaitable<std::optional<http::Response>> test_local_preview(http::Request const& r, AppHandlePtr) {
    return http::routes::local_preview_with(r, g_tools);
}
// Builds a fresh resolve setup for each request: the bundle's tools, sandboxed, with a log that
// drops every line.
net::awaitable<std::optional<http::Response>> test_resolve(http::Request const& r, AppHandlePtr) {
    commands::resolve::Setup setup;
    setup.tools = g_tools;
    setup.sandboxed = true;
    setup.log = [](std::string_view) {};
    return http::routes::resolve_with(r, setup);
}

// The `tools` server carries only these three routes, bound to the test bundle; every other route
// is asked of `real`, which is built on the real table.
constexpr http::Route kToolRoutes[] = {
    {"GET", "/yt-preview-cache", true, true, test_yt_preview_cache},
    {"GET", "/local-preview", false, true, test_local_preview},
    {"GET", "/resolve", true, true, test_resolve},
};

ServerOptions options(std::span<http::Route const> routes) {
    ServerOptions o;
    o.port = 0;
    o.worker_threads = 2;
    o.routes = routes;
    return o;
}

// Declaration order sets TMPDIR and HOME, then the bundle, before either server is made. Both
// servers report to the same recording app.
class PreviewRoutes : public ::testing::Test {
  protected:
    test::TempDir tmp;
    test::TempDir home;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::TestBundle bundle;
    std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
    Server real{app, options(http::route_table())};
    Server tools{app, options(kToolRoutes)};

    void SetUp() override { g_tools = bundle.resolver(); }
    void TearDown() override { g_tools = nullptr; }

    test::HttpResponse get(Server const& server, std::string const& target, test::HeaderList headers = {}) {
        return http_request(server.port(), "GET", target, headers);
    }
    static test::HeaderList token() { return {{agent_token::kHeader, agent_token::token()}}; }
    // Remembers the file as the information command does when the user opens it; answers the opening's key.
    static std::string remember(fs::path const& file) {
        return http::remember_opened_local_file(file, test::opened(file));
    }
};

TEST_F(PreviewRoutes, LocalPreviewRangeTable) {
    // 1000 bytes cycling through a to z, so each slice checked below is distinct by its position.
    auto const file = tmp / "clip.MP4";
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes.push_back(static_cast<char>('a' + i % 26));
    }
    test::write_file(file, bytes);
    auto const target = "/local-preview?path=" + text::percent_encode(file.string()) + "&key=" + remember(file);

    auto whole = get(real, target);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream") << "the extension test is case-sensitive";
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.header("Access-Control-Allow-Origin"), "*");
    // Any origin may read the answer through CORS, while Cross-Origin-Resource-Policy is
    // same-origin. A plain GET carries no Allow-Methods.
    EXPECT_EQ(whole.header("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_FALSE(whole.header("Access-Control-Allow-Methods"));

    struct Case {
        char const* range;
        int status;
        char const* content_range;
        std::size_t start;
        std::size_t length;
    };
    Case const cases[] = {
        {"bytes=100-", 206, "bytes 100-999/1000", 100, 900},      {"bytes=-100", 206, "bytes 0-999/1000", 0, 1000},
        {"items=0-5", 206, "bytes 0-999/1000", 0, 1000},          {"Bytes=0-5", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=500-100", 206, "bytes 500-500/1000", 500, 1},     {"bytes=0-1,5-9", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=bytes= 10-19 ", 206, "bytes 10-19/1000", 10, 10}, {"bytes=x-19", 206, "bytes 0-19/1000", 0, 20},
        {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},   {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=4000-5000", 416, "bytes */1000", 0, 0},
    };
    for (auto const& c : cases) {
        auto const r = get(real, target, {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
        // For 206, the body and Content-Length must match the slice; for 416, the body is the
        // error text.
        if (c.status == 206) {
            EXPECT_EQ(r.body, bytes.substr(c.start, c.length)) << c.range;
            EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length)) << c.range;
        } else {
            EXPECT_EQ(r.body, "range_not_satisfiable");
        }
    }
}

TEST_F(PreviewRoutes, LocalPreviewServesOnlyOpenedPreviewOrTokenFiles) {
    // A file never opened and outside the preview folder is refused without a key, but the agent
    // token alone is enough to read it.
    auto const secret = tmp / "secret.mp4";
    test::write_file(secret, "private bytes");
    auto const target = "/local-preview?path=" + text::percent_encode(secret.string());
    auto const refused = get(real, target);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "not_a_file");

    auto const with_token = get(real, target, token());
    EXPECT_EQ(with_token.status, 200);
    EXPECT_EQ(with_token.body, "private bytes");

    http::ensure_preview_folder();
    // A file inside the preview folder is served with neither key nor token.
    auto const preview = http::preview_folder() / "yt_preview_1_lq.mp4";
    test::write_file(preview, "preview");
    EXPECT_EQ(get(real, "/local-preview?path=" + text::percent_encode(preview.string())).body, "preview");

    // A path into the preview folder that leaves it again is no preview file.
    auto const escape = http::preview_folder() / ".." / ".." / "secret.mp4";
    EXPECT_EQ(get(real, "/local-preview?path=" + text::percent_encode(escape.string())).status, 404);
}

// An opened file is served only with the key of its opening, under the path it was opened by; its copies in the
// preview folder only with that key too.
TEST_F(PreviewRoutes, AnOpenedFileNeedsTheKeyOfItsOpening) {
    auto const video = tmp / "take.mp4";
    auto const other = tmp / "other.mp4";
    test::write_file(video, "opened bytes");
    test::write_file(other, "other bytes");
    auto const key = remember(video);
    auto const other_key = remember(other);
    fs::create_symlink(video, tmp / "alias.mp4");
    // Keys are 64 characters long. Two files get different keys, and reopening the same file
    // returns the same key.
    EXPECT_EQ(key.size(), 64U);
    EXPECT_NE(key, other_key);
    EXPECT_EQ(remember(video), key) << "the same file opened again keeps its key";
    http::ensure_preview_folder();
    // A copy at the file's hq proxy path, which is readable with the original's key.
    test::write_file(http::hq_proxy_path(video), "copy bytes");
    auto wrong = key;
    // Flips the last character between 0 and 1, so `wrong` differs from the key in one place only.
    wrong.back() = wrong.back() == '0' ? '1' : '0';

    auto const at = [](fs::path const& file, std::string const& query) {
        return "/local-preview?path=" + text::percent_encode(file.string()) + query;
    };
    struct Case {
        std::string target;
        int status;
        char const* body;
    };
    // Refused cases: no key; an empty, altered, halved or other file's key; and the right key
    // under a symlink's path. The hq copy needs the original's key as well, and so does
    // /local-proxy-status.
    Case const cases[] = {
        {at(video, "&key=" + key), 200, "opened bytes"},
        {at(video, ""), 404, "not_a_file"},
        {at(video, "&key="), 404, "not_a_file"},
        {at(video, "&key=" + wrong), 404, "not_a_file"},
        {at(video, "&key=" + key.substr(0, 32)), 404, "not_a_file"},
        {at(video, "&key=" + other_key), 404, "not_a_file"},
        {at(tmp / "alias.mp4", "&key=" + key), 404, "not_a_file"}, // the same file by another path
        {at(http::hq_proxy_path(video), "&key=" + key), 200, "copy bytes"},
        {at(http::hq_proxy_path(video), ""), 404, "not_a_file"},
        {at(http::hq_proxy_path(video), "&key=" + other_key), 404, "not_a_file"},
        {"/local-proxy-status?path=" + text::percent_encode(video.string()), 404, "not_a_file"},
        {"/local-proxy-status?path=" + text::percent_encode(video.string()) + "&key=" + other_key, 404, "not_a_file"},
    };
    for (auto const& c : cases) {
        auto const r = get(real, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    auto const status = get(real, "/local-proxy-status?path=" + text::percent_encode(video.string()) + "&key=" + key);
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("not_started"), std::string::npos) << status.body; // a copy of 10 bytes is no copy
}

// Runs `swap` in a child that has become another account (an unused uid), as a local user who can write to the
// folder would; answers the child's errno, 0 when every step worked.
int as_other_account(uid_t uid, std::function<int()> const& swap) {
    // The lambda's return value becomes the child's result, which wait() hands back.
    test::OtherAccount other{uid, [&](test::OtherAccount&) { return swap(); }};
    return other.wait();
}

TEST_F(PreviewRoutes, LocalPreviewServesTheOpenedFileNotWhatItsPathNamesLater) {
    if (!test::other_account_possible()) {
        GTEST_SKIP() << "needs root to act as a second account";
    }
    constexpr uid_t other = 54321;
    auto const secret = home / "token";
    test::write_file(secret, "the agent token of this user");
    // The token file is readable by its owner only, so the other account cannot read it directly.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    // tmp is closed to others except for passing through, so the other account reaches the shared
    // folders only by name.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    for (auto const mode : {01777, 0777}) { // world-writable sticky, and writable without the sticky bit
        auto const shared = tmp / ("shared" + std::to_string(mode));
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
        // The video and the one that replaces it belong to the other account, so even the sticky folder lets it
        // move them.
        auto const video = shared / "clip.mp4";
        // Two real one-second videos, the second at 320x180, so the replacement put in place by
        // other_file is a valid video too.
        test::media::make_h264_aac_mp4(video, 1.0);
        test::media::make_h264_aac_mp4(shared / "other.mp4", 1.0, "320x180");
        ASSERT_EQ(::chown(video.c_str(), other, other), 0);
        ASSERT_EQ(::chown((shared / "other.mp4").c_str(), other, other), 0);
        auto const bytes = test::read_file(video);

        // Opened by the user as the shell does: examined, then remembered.
        auto const info = http::open_local_video(video.string(), g_tools);
        ASSERT_TRUE(info.value) << info.error;
        auto const target = "/local-preview?path=" + text::percent_encode(video.string()) +
                            "&key=" + info.value->back().get<std::string>();
        EXPECT_EQ(get(real, target).body, bytes) << mode;

        auto const kept = (shared / "kept.mp4").string();
        auto const link_to_secret = [&] {
            // Keeps the opened file under kept.mp4 and puts a link to the token file under the
            // opened name. Returns errno on the first failing call.
            if (::rename(video.c_str(), kept.c_str()) != 0 || ::symlink(secret.c_str(), video.c_str()) != 0) {
                return errno;
            }
            return 0;
        };
        ASSERT_EQ(as_other_account(other, link_to_secret), 0) << mode;
        // Neither the preview nor the pcm_fix path serves the file behind the link, and no answer
        // holds the token's text.
        for (auto const& query : {target, target + "&pcm_fix=1"}) {
            auto const refused = get(real, query);
            EXPECT_EQ(refused.status, 404) << mode << query;
            EXPECT_EQ(refused.body.find("agent token"), std::string::npos) << mode << query;
        }

        auto const from = (shared / "other.mp4").string();
        // Replaces the link with the other regular video under the same name. That file is refused
        // too, because it is not the file that was opened.
        auto const other_file = [&] {
            return ::unlink(video.c_str()) == 0 && ::rename(from.c_str(), video.c_str()) == 0 ? 0 : errno;
        };
        ASSERT_EQ(as_other_account(other, other_file), 0) << mode;
        EXPECT_EQ(get(real, target).status, 404) << mode << " another regular file in its place";

        // The very file that was opened, back under its name, is served again.
        auto const put_back = [&] { return ::rename(kept.c_str(), video.c_str()) == 0 ? 0 : errno; };
        // With the original back under its name, the same target works again, so what counts is
        // the file itself and not its name.
        ASSERT_EQ(as_other_account(other, put_back), 0) << mode;
        EXPECT_EQ(get(real, target).body, bytes) << mode;
    }
}

// A link that another account planted is not followed when the user opens its path; a link of the user's own is.
TEST_F(PreviewRoutes, OpeningFollowsOnlyTheUsersOwnLinks) {
    if (!test::other_account_possible()) {
        GTEST_SKIP() << "needs root to act as a second account";
    }
    constexpr uid_t other = 54321;
    auto const mine = home / "mine.mp4";
    test::media::make_h264_aac_mp4(mine, 1.0);
    auto const shared = tmp / "shared";
    fs::create_directory(shared);
    // The shared folder is sticky and writable by all; the other account plants its link there.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto const planted = shared / "planted.mp4";
    // The planted link belongs to uid 54321; the own link below is made by the test's own account.
    ASSERT_EQ(as_other_account(other, [&] { return ::symlink(mine.c_str(), planted.c_str()) == 0 ? 0 : errno; }), 0);
    fs::create_symlink(mine, shared / "own.mp4");

    // Opening through the planted link fails as not a file, and /local-preview refuses it even
    // with the token.
    auto const refused = http::open_local_video(planted.string(), g_tools);
    EXPECT_FALSE(refused.value);
    EXPECT_EQ(refused.error, "not a file");
    EXPECT_EQ(get(real, "/local-preview?path=" + text::percent_encode(planted.string()), token()).status, 404);

    // A link the user made is followed, and serving it with its key gives the target's bytes.
    auto const own = http::open_local_video((shared / "own.mp4").string(), g_tools);
    ASSERT_TRUE(own.value) << own.error;
    auto const served = get(real, "/local-preview?path=" + text::percent_encode((shared / "own.mp4").string()) +
                                      "&key=" + own.value->back().get<std::string>());
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, test::read_file(mine));
}

TEST_F(PreviewRoutes, LocalPreviewRefusesListsInAVideosName) {
    // Each file from make_lists_naming is refused at opening and by /local-preview. With the token
    // and pcm_fix=1, the copy fails with kPcmFixFailed and leaves neither a head copy nor an hq
    // copy.
    for (auto const& list : test::media::make_lists_naming(tmp / "lists")) {
        auto const info = http::open_local_video(list.string(), g_tools);
        ASSERT_FALSE(info.value) << list;
        auto const target = "/local-preview?path=" + text::percent_encode(list.string());
        EXPECT_EQ(get(tools, target).status, 404) << list;
        auto const copy = get(tools, target + "&pcm_fix=1", token());
        EXPECT_EQ(copy.status, 500) << list;
        EXPECT_EQ(copy.body, http::kPcmFixFailed) << list;
        EXPECT_FALSE(fs::exists(http::head_proxy_path(list))) << list;
        EXPECT_FALSE(fs::exists(http::hq_proxy_path(list))) << list;
    }
}

TEST_F(PreviewRoutes, LocalPreviewParameterAnswers) {
    // A missing path gives a JSON error, and %FF is refused as bad_path_encoding.
    EXPECT_EQ(get(real, "/local-preview").body, R"({"error":"missing_path"})");
    EXPECT_EQ(get(real, "/local-preview?path=%FF").body, "bad_path_encoding");
    // A path ends at its first NUL for the system: one holding NUL would name another file.
    auto const cut = text::percent_encode((tmp / "a.mp4").string()) + "%00.txt";
    EXPECT_EQ(get(real, "/local-preview?path=" + cut).body, "bad_path_encoding");
    EXPECT_EQ(get(real, "/local-proxy-status?path=" + cut).body, "bad_path_encoding");
    // With the token, an absent file gets not_a_file and 404, like any refused one.
    auto const missing = get(real, "/local-preview?path=" + text::percent_encode((tmp / "none.mp4").string()), token());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not_a_file");
}

TEST_F(PreviewRoutes, LocalPreviewServesTheCompatibilityCopy) {
    auto const mov = tmp / "pcm.mov";
    test::media::make_h264_pcm_mov(mov, 1.0);
    auto const key = remember(mov);
    // pcm_fix appears twice; the later =1 is the one that takes effect, since the answer is the
    // head copy.
    auto const r = get(tools, "/local-preview?pcm_fix=0&path=" + text::percent_encode(mov.string()) + "&key=" + key +
                                  "&pcm_fix=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "video/mp4") << "the head copy is an mp4";
    EXPECT_EQ(r.body, test::read_file(http::head_proxy_path(mov)));
    // Waits, without asserting, until the hq copy's lock is no longer live or 60 s pass, so the
    // background work ends before the test does.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    while (http::lock_is_live(http::lock_path_of(http::hq_proxy_path(mov))) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
}

TEST_F(PreviewRoutes, LocalProxyStatus) {
    auto const file = tmp / "clip.mkv";
    // The status follows the files: no copy gives not_started, a lock file alone gives encoding,
    // and a 65537-byte copy with no lock gives ready with its path.
    test::write_file(file, "source");
    auto const target = "/local-proxy-status?path=" + text::percent_encode(file.string()) + "&key=" + remember(file);
    EXPECT_EQ(get(real, target).body, R"({"status":"not_started"})");
    http::ensure_preview_folder();
    auto const copy = http::hq_proxy_path(file);
    test::write_file(http::lock_path_of(copy), "");
    EXPECT_EQ(get(real, target).body, R"({"status":"encoding"})");
    fs::remove(http::lock_path_of(copy));
    test::write_file(copy, std::string(65537, 'x'));
    EXPECT_EQ(get(real, target).body, R"({"status":"ready","path":")" + copy.string() + "\"}");
    // An empty path value counts as missing.
    EXPECT_EQ(get(real, "/local-proxy-status?path=").body, R"({"error":"missing_path"})");
}

TEST_F(PreviewRoutes, PathTextsAreEscapedInJsonAnswers) {
    // A temporary root whose name holds a quote, a backslash and a control character.
    test::TempDir odd_parent;
    // With TMPDIR pointing here, the preview paths computed below lie under it, so the path in the
    // answer carries the quote, the backslash and byte 0x01.
    auto const odd = odd_parent / "q\"b\\s\x01";
    fs::create_directories(odd);
    test::ScopedEnv odd_tmp{"TMPDIR", odd.string()};
    auto const page = std::string{"https://example.invalid/v"};
    auto const hq = http::yt_preview_path(page, "hq");
    http::ensure_preview_folder();
    // 70000 bytes is large enough to count as ready.
    test::write_file(hq, std::string(70000, 'x'));
    auto const r = get(real, "/yt-proxy-status?url=" + text::percent_encode(page));
    auto const parsed = Json::parse(r.body);
    EXPECT_EQ(parsed["status"], "ready");
    EXPECT_EQ(parsed["path"], hq.string());
    EXPECT_NE(r.body.find("\\u0001"), std::string::npos);
}

TEST_F(PreviewRoutes, YtProxyStatusStates) {
    auto const page = std::string{"https://example.invalid/watch?v=9"};
    // q=360 names the low-resolution file; without q, the status looks at no low file.
    auto const target = "/yt-proxy-status?url=" + text::percent_encode(page) + "&q=360";
    http::ensure_preview_folder();
    auto const low = http::yt_preview_path(page, "360");
    auto const hq = http::yt_preview_path(page, "hq");
    EXPECT_EQ(get(real, target).body, R"({"status":"not_started"})");
    test::write_file(http::lock_path_of(low), "");
    EXPECT_EQ(get(real, target).body, R"({"status":"waiting_for_low_res"})");
    EXPECT_EQ(get(real, "/yt-proxy-status?url=" + text::percent_encode(page)).body, R"({"status":"not_started"})")
        << "without q there is no low file";
    fs::remove(http::lock_path_of(low));
    test::write_file(low, std::string(70000, 'l'));
    test::write_file(http::lock_path_of(hq), "");
    // With the low file present and the hq file locked, the answer is downloading and gives
    // lq_path.
    EXPECT_EQ(get(real, target).body, R"({"status":"downloading","lq_path":")" + low.string() + "\"}");
    fs::remove(http::lock_path_of(hq));
    test::write_file(hq, std::string(70000, 'h'));
    EXPECT_EQ(get(real, target).body,
              R"({"status":"ready","path":")" + hq.string() + R"(","lq_path":")" + low.string() + "\"}");
    // The last url pair counts.
    EXPECT_EQ(get(real, "/yt-proxy-status?url=" + text::percent_encode(page) + "&url=x").body,
              R"({"status":"not_started"})");
    EXPECT_EQ(get(real, "/yt-proxy-status?url=%FF").body, "bad_url_encoding");
}

// A yt-dlp stand-in that records each call, waits for a release file when asked, and writes `size` bytes to the
// output named by its template.
void scripted_downloader(test::TestBundle& bundle, fs::path const& calls, fs::path const& release, int size) {
    bundle.shell_tool("yt-dlp", "echo \"$@\" >> '" + calls.string() + "'\nwhile [ ! -e '" + release.string() +
                                    "' ]; do sleep 0.05; done\n"
                                    "while [ \"$1\" != \"-o\" ]; do shift; done; out=$(echo \"$2\" | sed "
                                    "'s/%(ext)s/mp4/'); head -c " +
                                    std::to_string(size) + " /dev/zero > \"$out\"");
}

// Counts one line per call, since echo ends each with a newline; returns 0 before the first call
// creates the file.
std::size_t line_count(fs::path const& file) {
    if (!fs::exists(file)) {
        return 0;
    }
    auto const text = test::read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(PreviewRoutes, YtPreviewCacheRunsOneJobPerFile) {
    auto const calls = tmp / "calls";
    auto const release = tmp / "release";
    scripted_downloader(bundle, calls, release, 5000);
    auto const page = std::string{"https://example.invalid/watch?v=7"};
    auto const target = "/yt-preview-cache?url=" + text::percent_encode(page);

    // The first request runs on its own thread and blocks inside the script until `release`
    // appears.
    auto first = std::async(std::launch::async, [&] { return get(tools, target, token()); });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    // A recorded call means the first job has started; polling lasts at most 20 s.
    while (line_count(calls) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    // The same file is already being made, so the second request is answered 202 in_progress
    // without a second call.
    auto const second = get(tools, target, token());
    EXPECT_EQ(second.status, 202);
    EXPECT_EQ(second.body, R"({"ok":false,"reason":"in_progress"})");
    test::write_file(release, "");
    auto const done = first.get();
    auto const path = http::yt_preview_path(page, "lq");
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, R"({"ok":true,"path":")" + path.string() + "\"}");
    // The lock is removed once the job ends.
    EXPECT_FALSE(fs::exists(http::lock_path_of(path)));
    auto const args = test::read_file(calls);
    // The default job downloads only the first 60 s, choosing the worst h264 format.
    EXPECT_NE(args.find("--download-sections *0-60 -o"), std::string::npos) << args;
    EXPECT_NE(args.find("worst[vcodec^=h264]"), std::string::npos) << args;

    auto const again = get(tools, target, token());
    EXPECT_EQ(again.body, done.body);
    EXPECT_EQ(line_count(calls), 1u) << "an existing file starts no yt-dlp";
}

TEST_F(PreviewRoutes, YtPreviewCacheAnswers) {
    auto const calls = tmp / "calls";
    auto const release = tmp / "release";
    // release exists from the start, so no script in this test waits.
    test::write_file(release, "");
    auto const page = std::string{"https://example.invalid/watch?v=8"};

    EXPECT_EQ(get(tools, "/yt-preview-cache?url=" + text::percent_encode(page)).status, 401) << "the token is required";
    EXPECT_EQ(get(tools, "/yt-preview-cache", token()).body, R"({"error":"missing_url"})");
    // bg=1 is answered at once with background true.
    EXPECT_EQ(get(tools, "/yt-preview-cache?url=" + text::percent_encode(page) + "&bg=1", token()).body,
              R"({"ok":true,"background":true})");

    // A tiny result is no preview; q wins over full for the label, and full downloads the whole video.
    scripted_downloader(bundle, calls, release, 1000);
    auto small = get(tools, "/yt-preview-cache?url=" + text::percent_encode(page) + "&q=360&full=1", token());
    EXPECT_EQ(small.status, 500);
    // 1000 bytes is too small to count, so the answer is 500, yet the file under the 360 label
    // stays in place. full=1 sends no --download-sections.
    EXPECT_EQ(small.body, R"({"ok":false,"reason":"output_missing_or_empty"})");
    EXPECT_TRUE(fs::exists(http::yt_preview_path(page, "360")));
    EXPECT_EQ(test::read_file(calls).find("--download-sections"), std::string::npos);

    // Exactly 1,024 bytes after a download is accepted, and an 800-byte leftover is replaced.
    test::write_file(http::yt_preview_path(page, "lq"), std::string(800, 'x'));
    scripted_downloader(bundle, calls, release, 1024);
    auto const ok = get(tools, "/yt-preview-cache?url=" + text::percent_encode(page), token());
    EXPECT_EQ(ok.status, 200) << ok.body;
    // The 800-byte leftover did not count as a finished file: the download ran and left 1024
    // bytes.
    EXPECT_EQ(fs::file_size(http::yt_preview_path(page, "lq")), 1024u);

    bundle.shell_tool("yt-dlp", "echo nope >&2; exit 1");
    auto const failed = get(tools, "/yt-preview-cache?url=" + text::percent_encode(page) + "&q=240", token());
    EXPECT_EQ(failed.status, 500);
    // A failing tool gives yt_dlp_failed, and its lock is removed.
    EXPECT_EQ(failed.body, R"({"ok":false,"reason":"yt_dlp_failed"})");
    EXPECT_FALSE(fs::exists(http::lock_path_of(http::yt_preview_path(page, "240"))));

    bundle.remove_tool("yt-dlp");
    auto const panicked = get(tools, "/yt-preview-cache?url=" + text::percent_encode(page) + "&q=144", token());
    EXPECT_EQ(panicked.body, R"({"ok":false,"reason":"yt_dlp_failed"})");
    EXPECT_FALSE(fs::exists(http::lock_path_of(http::yt_preview_path(page, "144"))))
        << "an abnormal end leaves no lock behind";
}

TEST_F(PreviewRoutes, YtPreviewCacheDownloadsWhenNoLockCanBeMade) {
    // The preview folder's name is taken by a file: no lock can be written, and none is in the way either.
    fs::create_directories(http::preview_folder().parent_path());
    // preview_folder() names a regular file, so no lock can be created inside it.
    test::write_file(http::preview_folder(), "");
    auto const calls = tmp / "calls";
    bundle.shell_tool("yt-dlp", "echo run >> '" + calls.string() + "'; exit 1");
    auto const page = std::string{"https://example.invalid/watch?v=9"};
    auto const answer = get(tools, "/yt-preview-cache?url=" + text::percent_encode(page), token());
    // The tool exits 1 each time, so the answer is still yt_dlp_failed.
    EXPECT_EQ(answer.body, R"({"ok":false,"reason":"yt_dlp_failed"})");
    EXPECT_EQ(line_count(calls), 2u) << "both attempts ran";
}

TEST_F(PreviewRoutes, PreviewStreamRefusals) {
    struct Case {
        std::string url;
        int status;
        std::string body;
    };
    Case const cases[] = {
        {"ftp://example.com/v.mp4", 400, "url_must_be_http_or_https"},
        {"HTTP://example.com/v.mp4", 400, "url_must_be_http_or_https"},
        {"http://127.0.0.1:9/v.mp4", 400, "blocked_target_host"},
        {"http://localhost/v.mp4", 400, "blocked_target_host"},
        {"http://[::1]/v.mp4", 400, "blocked_target_host"},
    };
    for (auto const& c : cases) {
        auto const r = get(real, "/preview-stream?url=" + text::percent_encode(c.url));
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.body, c.body) << c.url;
    }
    EXPECT_EQ(get(real, "/preview-stream").body, R"({"error":"missing_url"})");
    // %C3 alone is refused as bad_url_encoding.
    EXPECT_EQ(get(real, "/preview-stream?url=%C3").body, "bad_url_encoding");
}

class PreviewStream : public PreviewRoutes {
  protected:
    test::ScopedLoopbackPolicy allow_loopback;
    test::TempDir cache_dir;
    preview_cache::ScopedCache cache{cache_dir.path(), preview_cache::kDefaultBound};
    test::RangeServer upstream;
};

TEST_F(PreviewStream, CacheableAnswerIsStoredAndReplayedWithoutUpstream) {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte i is i × 7, cut to one byte.
        bytes[i] = static_cast<char>(i * 7);
    }
    upstream.serve_bytes("/v.mp4", bytes, "video/mp4");
    auto const target = "/preview-stream?url=" + text::percent_encode(upstream.url("/v.mp4"));
    auto const first = get(real, target);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, bytes);
    EXPECT_EQ(first.header("Content-Type"), "video/mp4");
    // Waits until the upstream has finished sending, then notes how many requests it saw.
    ASSERT_TRUE(upstream.wait_all_finished("/v.mp4"));
    auto const before = upstream.requests("/v.mp4").size();

    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    std::optional<std::uint64_t> end;
    // Polls for up to 20 s until the run of cached bytes from offset 0 reaches 300000, the whole
    // file.
    while (std::chrono::steady_clock::now() < deadline) {
        end = preview_cache::cached_run_end(upstream.url("/v.mp4"), 0);
        if (end == bytes.size()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    ASSERT_EQ(end, bytes.size());
    // A range inside the cached run is answered 206 from the cache.
    auto const replay = get(real, target, {{"Range", "bytes=1000-1999"}});
    EXPECT_EQ(replay.status, 206);
    EXPECT_EQ(replay.body, bytes.substr(1000, 1000));
    EXPECT_EQ(upstream.requests("/v.mp4").size(), before) << "a cached stream reaches no upstream";
}

// Byte i is i × step plus i / 4096, cut to one byte. The second term shifts the pattern by one in
// each 4096-byte block, so for step 7, byte 4096 is 1 where byte 0 is 0.
std::string numbered(std::size_t n, unsigned step) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(i * step + i / 4096);
    }
    return bytes;
}

// A reader of one answer that takes it a piece at a time.
struct PacedReader {
    // The connected socket, and every byte received so far, headers included.
    UniqueFd socket;
    std::string received;

    PacedReader(std::uint16_t port, std::string const& target)
        : socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)} {
        int const small = 4096; // keep the agent close behind the reader
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connects to the agent on the loopback address, then sends the whole request at once;
        // either step failing throws.
        if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&to), sizeof to) != 0) {
            throw std::runtime_error{"connect"};
        }
        std::string const ask = test::format_request(port, "GET", target, {}, {});
        // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE, and a short send is treated
        // as a failure.
        if (::send(socket.get(), ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) {
            throw std::runtime_error{"send"};
        }
    }
    // Up to `most` more bytes; false at the end of the connection or when nothing came for 20 s.
    bool read_some(std::size_t most) {
        // Waits up to 20000 ms for data, then takes at most `most` bytes in one recv.
        pollfd p{socket.get(), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) {
            return false;
        }
        std::string piece(most, '\0');
        auto const n = ::recv(socket.get(), piece.data(), piece.size(), 0);
        if (n <= 0) {
            return false;
        }
        received.append(piece.data(), static_cast<std::size_t>(n));
        return true;
    }
    [[nodiscard]] std::string body() const {
        // Returns everything after the first blank line; the result stays empty while the headers
        // are incomplete.
        auto const end = received.find("\r\n\r\n");
        return end == std::string::npos ? std::string{} : received.substr(end + 4);
    }
};

// However long the streams, the cache stays within its caps while they are written, not only after: one stream
// stops being stored at its entry's cap, two together at the cache's bound; both answers still arrive whole.
TEST_F(PreviewStream, LongStreamsKeepTheCacheWithinItsCapsWhileWriting) {
    // The bound is 256 KiB (262144 bytes) and the entry cap 192 KiB (196608 bytes); each stream is
    // 4 MiB, or 4194304 bytes.
    preview_cache::Limits const limits{.bound = 256 << 10, .entry_cap = 192 << 10};
    test::TempDir small_dir;
    preview_cache::ScopedCache small{small_dir.path(), limits};
    std::size_t const size = 4 << 20; // sixteen times the bound
    std::vector<std::string> const bodies = {numbered(size, 7), numbered(size, 13)};
    std::vector<PacedReader> readers;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        auto const path = "/long" + std::to_string(i) + ".mp4";
        upstream.serve_bytes(path, bodies[i], "video/mp4");
        readers.emplace_back(real.port(), "/preview-stream?url=" + text::percent_encode(upstream.url(path)));
    }
    // What the folder's files take on disk, together and the largest one.
    auto const on_disk = [&] {
        std::uint64_t together = 0;
        std::uint64_t largest = 0;
        std::error_code ec;
        for (auto const& entry : fs::directory_iterator{small_dir.path(), ec}) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0) {
                // st_blocks counts 512-byte units, so this is what the file takes on disk, not its
                // length.
                auto const bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
                together += bytes;
                largest = std::max(largest, bytes);
            }
        }
        return std::pair{together, largest};
    };
    std::uint64_t const block_slack = 64 << 10; // the file system's rounding of one file
    std::size_t steps = 0;
    // Round after round, 16 KiB (16384 bytes) is read from each unfinished answer, and the caps
    // are checked after every round, so a breach while writing is caught.
    for (bool more = true; more;) {
        more = false;
        for (auto& reader : readers) {
            if (reader.body().size() < size) {
                ASSERT_TRUE(reader.read_some(16 << 10)) << "an answer ended early";
                more = true;
            }
        }
        ++steps;
        auto const [together, largest] = on_disk();
        // The cache's own count must stay within the bound at every step as well.
        ASSERT_LE(preview_cache::CACHE().cached_bytes(), limits.bound) << "step " << steps;
        // The total may exceed the bound by one slack for each of the two streams' files, and a
        // single file may exceed the entry cap by one slack.
        ASSERT_LE(together, limits.bound + 2 * block_slack) << "step " << steps;
        ASSERT_LE(largest, limits.entry_cap + block_slack) << "step " << steps;
    }
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print two 4 MiB bodies.
        EXPECT_TRUE(readers[i].body() == bodies[i]) << "answer " << i << " differs";
    }
}

// Streams cost the agent a file, an inode and an index entry each, however short: past the real cap on their
// number the least recently used go, and the bytes bound covers the whole blocks their files take.
TEST_F(PreviewStream, ManyDistinctSmallStreamsStayWithinTheEntryCap) {
    std::string const body = numbered(100, 3);
    upstream.serve_bytes("/s.mp4", body, "video/mp4");
    std::size_t const streams = 6000;
    // The query ?n=i makes 6000 distinct addresses for one 100-byte body.
    auto const address = [&](std::size_t i) { return upstream.url("/s.mp4") + "?n=" + std::to_string(i); };
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            // next++ is an atomic increment, so the four threads share out the indexes and each
            // address is asked once.
            for (std::size_t i = next++; i < streams; i = next++) {
                auto const r = get(real, "/preview-stream?url=" + text::percent_encode(address(i)));
                wrong += r.status != 200 || r.body != body ? 1 : 0;
            }
        });
    }
    for (auto& c : clients) {
        c.join();
    }
    ASSERT_EQ(wrong.load(), 0U);
    ASSERT_TRUE(upstream.wait_all_finished("/s.mp4"));
    auto& cache = preview_cache::CACHE();
    // 6000 streams exceed the cap on entries, so the count ends exactly at it.
    EXPECT_EQ(cache.entry_count(), preview_cache::kLimits.max_entries);
    std::size_t files = 0;
    std::uint64_t on_disk = 0;
    for (auto const& entry : fs::directory_iterator{cache_dir.path()}) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        on_disk += static_cast<std::uint64_t>(st.st_blocks) * 512;
        ++files;
    }
    EXPECT_LE(files, preview_cache::kLimits.max_entries);
    // The bound counts allocated blocks, so cached_bytes is at least what lstat reports for all
    // the files.
    EXPECT_GE(cache.cached_bytes(), on_disk) << "the bound counts what the files take on disk";
    // Half a 4096-byte block per entry is far above 100 bytes each, which shows whole blocks are
    // being counted.
    EXPECT_GE(cache.cached_bytes(), preview_cache::kLimits.max_entries * 4096 / 2) << "whole blocks, not 100 bytes";
    EXPECT_FALSE(cache.lookup(address(0))) << "the least recently used went first";
    EXPECT_TRUE(cache.lookup(address(streams - 1)));
}

// The file behind an address is replaced by another of the same length between two range requests. Whatever
// validators the server sends, every answer holds one version's bytes or is cut off, and no mix is kept for later.
TEST_F(PreviewStream, ASameSizeReplacementIsNeverServedMixed) {
    using V = test::RangeServer::Validators;
    std::size_t const size = 600000;
    std::size_t const first = 200000;
    std::string const a = numbered(size, 7);
    std::string const b = numbered(size, 7 + 256 * 3); // same length, every byte differs
    for (V const validators : {V::ETag, V::LastModified, V::None}) {
        auto const label = "validators " + std::to_string(static_cast<int>(validators));
        auto const path = "/replaced" + std::to_string(static_cast<int>(validators)) + ".mp4";
        // An atomic pointer shared with the upstream handler, so switching it to b takes effect
        // for the next request the upstream answers; a and b outlive the loop.
        auto current = std::make_shared<std::atomic<std::string const*>>(&a);
        upstream.respond(path, [current, validators](test::RangeServer::Request const& r) {
            return test::RangeServer::range_reply(r, *current->load(), "video/mp4", validators);
        });
        auto const address = upstream.url(path);
        auto const target = "/preview-stream?url=" + text::percent_encode(address);
        // Each ask opens its own connection for bytes 0 to length − 1; an empty result means the
        // answer was cut off.
        auto const ask = [&](std::size_t length) {
            test::HttpConnection connection{real.port()};
            return connection.request("GET", target, {{"Range", "bytes=0-" + std::to_string(length - 1)}});
        };
        // Accepts a cut-off answer, or a 206 holding exactly one version's first `length` bytes.
        auto const one_version = [&](std::optional<test::HttpResponse> const& r, std::size_t length) {
            if (!r) {
                return true; // cut off
            }
            return r->status == 206 && (r->body == a.substr(0, length) || r->body == b.substr(0, length));
        };

        auto const cached = ask(first);
        ASSERT_TRUE(cached && cached->body == a.substr(0, first)) << label;
        // Waits until the cache holds a single run covering the first 200000 bytes of a, before
        // the upstream switches to b.
        ASSERT_TRUE(test::wait_until(
            [&] {
                return preview_cache::CACHE().runs(address) == std::vector<preview_cache::Run>{{0, first}};
            },
            std::chrono::seconds{20}))
            << label;
        current->store(&b);

        auto const across = ask(size); // the cached head of A, then the rest
        EXPECT_TRUE(one_version(across, size)) << label;
        auto const again = ask(size);
        ASSERT_TRUE(again) << label;
        EXPECT_TRUE(again->body == b) << label << ": the later answer is the new file whole";
        EXPECT_TRUE(one_version(ask(first), first)) << label;
        // With validators, some request to the upstream carried If-Range with a's ETag or
        // Last-Modified, the value the cached head was stored under.
        if (validators != V::None) {
            auto const sent = upstream.requests(path);
            auto const asked =
                std::find_if(sent.begin(), sent.end(), [](auto const& r) { return r.header("If-Range"); });
            ASSERT_NE(asked, sent.end()) << label;
            EXPECT_EQ(asked->header("If-Range"),
                      validators == V::ETag ? test::RangeServer::etag_of(a) : test::RangeServer::last_modified_of(a));
        }
    }
}

TEST_F(PreviewStream, InvalidRangeOnACachedStreamGoesUpstreamUnchanged) {
    upstream.serve_bytes("/c.mp4", std::string(4000, 'c'), "video/mp4");
    auto const address = upstream.url("/c.mp4");
    // An admitted entry of 4000 bytes makes the address count as cached.
    ASSERT_TRUE(preview_cache::CACHE().admit(address, 4000, "video/mp4", {}));
    auto const r = get(real, "/preview-stream?url=" + text::percent_encode(address), {{"Range", "bytes=0-1,5-9"}});
    auto const requests = upstream.requests("/c.mp4");
    ASSERT_EQ(requests.size(), 1u);
    // A list of ranges goes upstream once, exactly as sent, and the agent does not refuse it.
    EXPECT_EQ(requests[0].header("range"), "bytes=0-1,5-9");
    EXPECT_NE(r.status, 400);
}

TEST_F(PreviewStream, HeadCreatesTheEntry) {
    upstream.serve_bytes("/h.mp4", std::string(5000, 'h'), "video/mp4");
    auto const r =
        http_request(real.port(), "HEAD", "/preview-stream?url=" + text::percent_encode(upstream.url("/h.mp4")));
    EXPECT_EQ(r.status, 200);
    // HEAD gives the length without a body. The upstream saw only a HEAD, and the entry records
    // 5000 bytes of video/mp4.
    EXPECT_EQ(r.header("Content-Length"), "5000");
    EXPECT_TRUE(r.body.empty());
    auto const requests = upstream.requests("/h.mp4");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(preview_cache::lookup(upstream.url("/h.mp4")),
              (std::pair<std::uint64_t, std::string>{5000, "video/mp4"}));
}

TEST_F(PreviewStream, UncacheableAnswerIsRelayedWithAcceptRangesAdded) {
    // A plain reply, not made through serve_bytes: it is relayed as it is with Accept-Ranges
    // added, and it is not stored.
    upstream.respond("/plain", [](test::RangeServer::Request const&) {
        return test::RangeServer::Reply{.status = 200, .headers = {{"Content-Type", "video/webm"}}, .body = "plain!"};
    });
    auto const r = get(real, "/preview-stream?url=" + text::percent_encode(upstream.url("/plain")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "plain!");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_FALSE(preview_cache::lookup(upstream.url("/plain")).has_value());

    upstream.respond("/gone", [](test::RangeServer::Request const&) {
        return test::RangeServer::Reply{.status = 404, .body = "no"};
    });
    auto const gone = get(real, "/preview-stream?url=" + text::percent_encode(upstream.url("/gone")));
    // An upstream 404 becomes 502 with upstream_error.
    EXPECT_EQ(gone.status, 502);
    EXPECT_EQ(gone.body, "upstream_error");
}

// Anyone may open streams: past kMaxPreviewStreams at once the answer is 503, and each place comes back when its
// client goes away.
TEST_F(PreviewStream, ConcurrentStreamsAreCapped) {
    upstream.respond("/stall", [](test::RangeServer::Request const&) {
        // stall_after makes the upstream hold each answer partway, so every stream opened here
        // stays in flight until release_stalls.
        return test::RangeServer::Reply{.status = 200,
                                        .headers = {{"Content-Type", "video/mp4"}},
                                        .body = std::string(1000, 's'),
                                        .stall_after = 1};
    });
    auto const target = "/preview-stream?url=" + text::percent_encode(upstream.url("/stall"));
    std::vector<std::unique_ptr<test::HttpConnection>> clients;
    // Opens exactly kMaxPreviewStreams raw connections, each sending one request without reading
    // the answer.
    for (std::size_t i = 0; i < http::routes::kMaxPreviewStreams; ++i) {
        clients.push_back(std::make_unique<test::HttpConnection>(real.port()));
        clients.back()->send_raw(test::format_request(real.port(), "GET", target, {}, {}));
    }
    // Polls the in-flight count for up to 20 s until it equals n.
    auto const settled = [](std::size_t n) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
        while (http::routes::preview_streams_in_flight() != n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        return http::routes::preview_streams_in_flight() == n;
    };
    ASSERT_TRUE(settled(http::routes::kMaxPreviewStreams));
    auto const refused = get(real, target);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "too_many_streams");

    // Closing every client frees every place.
    clients.clear();
    EXPECT_TRUE(settled(0));
    // The stalls are released, and then a fresh stream is served whole.
    upstream.release_stalls();
    upstream.serve_bytes("/after", "after", "video/mp4");
    EXPECT_EQ(get(real, "/preview-stream?url=" + text::percent_encode(upstream.url("/after"))).body, "after");
}

TEST_F(PreviewStream, TransportErrorIsValidJson) {
    // A port that nothing listens on: the connect fails.
    int port = 0;
    {
        test::RangeServer closed;
        port = closed.port();
    }
    auto const r =
        get(real, "/preview-stream?url=" + text::percent_encode("http://127.0.0.1:" + std::to_string(port) + "/x"));
    EXPECT_EQ(r.status, 502);
    // The 502 body parses as JSON, with error proxy_fetch and a string in details.
    auto const parsed = Json::parse(r.body);
    EXPECT_EQ(parsed["error"], "proxy_fetch");
    EXPECT_TRUE(parsed["details"].is_string());
}

TEST_F(PreviewRoutes, DashManifestOfUnknownPage) {
    // A page that was never resolved has no manifest.
    EXPECT_EQ(get(real, "/yt-dash.mpd?url=" + text::percent_encode("https://never.example/resolved")).body,
              R"({"error":"not_resolved"})");
    EXPECT_EQ(get(real, "/yt-dash.mpd?x=1").body, R"({"error":"missing_url"})");
    // A badly encoded url counts as missing here, not as an encoding error.
    EXPECT_EQ(get(real, "/yt-dash.mpd?url=%FF").body, R"({"error":"missing_url"})");
    // dash_page_parameter takes the first pair beginning with url= and decodes it: b%2Fc gives
    // b/c, and the later d is ignored. A bare url is skipped.
    EXPECT_EQ(http::routes::dash_page_parameter("a=1&url=b%2Fc&url=d"), "b/c");
    EXPECT_EQ(http::routes::dash_page_parameter("url&url=x"), "x") << "only pairs that begin with url= count";
}

TEST_F(PreviewRoutes, ResolveRouteAnswers) {
    // Resolve takes the first url key, with or without a value, so a bare url, even before a
    // filled one, gives missing_url.
    EXPECT_EQ(get(tools, "/resolve?url", token()).body, R"({"error":"missing_url"})");
    EXPECT_EQ(get(tools, "/resolve?url&url=https://x", token()).body, R"({"error":"missing_url"})");
    // The tool records its arguments, prints an unavailable error and fails.
    bundle.shell_tool("yt-dlp",
                      "echo \"$@\" > '" + (tmp / "args").string() + "'; echo 'ERROR: Video unavailable' >&2; exit 1");
    auto const r = get(tools, "/resolve?url=https%3A%2F%2Fx%2Fa%2Bb&url=second", token());
    EXPECT_EQ(r.status, 200);
    // The tool's error text maps to video_unavailable, still with status 200.
    EXPECT_EQ(r.body, R"({"error":"video_unavailable"})");
    // The first url, decoded with %2B as +, is passed after --, so it cannot be read as an option.
    EXPECT_NE(test::read_file(tmp / "args").find("-- https://x/a+b"), std::string::npos);
    bundle.remove_tool("yt-dlp");
    auto const panicked = get(tools, "/resolve?url=https%3A%2F%2Fx", token());
    EXPECT_EQ(panicked.status, 200);
    // With no tool at all, the route answers resolve_panicked, still with status 200.
    EXPECT_EQ(panicked.body, R"({"error":"resolve_panicked"})");
}

} // namespace
} // namespace morvane::agent
