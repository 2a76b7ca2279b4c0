// The tools that the agent starts for a page fetch nothing that the preview's guard refuses, under the production
// rules: a page on a test address whose playlist, segment, init section, redirect or file lies on a loopback
// service, on the agent's own port or in a private range neither resolves through to it nor exports it (the
// service sees no request, no clip is written), while pages wholly on the test address export frame-exactly.
// Below the tools' own protocol rules, a tool handed the proxy reaches no local port but the proxy's, however it is
// told to connect. Real yt-dlp, ffmpeg and ffprobe; the test runs inside a network namespace of its own (the test
// binary again, under unshare) where the test address 100.64.0.1 and the private 10.99.0.1 sit on the loopback
// interface.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/resolve/resolve.h"
#include "export/export_job.h"
#include "platform/unique_fd.h"
#include "preview/tool_proxy.h"
#include "support/other_account.h"
#include "support/private_namespaces.h"
#include "support/range_server.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/process.h"
#include "toolchain/tool_network.h"

#include "../export/export_fixtures.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char const* kAllowed = "100.64.0.1";
constexpr char const* kPrivate = "10.99.0.1";

void ip(std::vector<std::string> args) {
    auto cmd = proc::command("/usr/sbin/ip");
    cmd.add_args(args);
    auto const done = proc::run(std::move(cmd));
    ASSERT_TRUE(done.status.success()) << done.err;
}

// Every request that reached a service.
std::string requests_seen(test::RangeServer const& server) {
    std::string out;
    for (auto const& r : server.requests()) {
        out += r.method + " " + r.target + "\n";
    }
    return out;
}

// Why the export failed (the job's error or the clip's reason); empty when the clip was made.
std::string failure_reason(json const& result) {
    if (result.contains("error")) {
        return result["error"].get<std::string>();
    }
    if (result.contains("results") && !result["results"].empty() && result["results"][0]["ok"] == false) {
        return result["results"][0].value("reason", "?");
    }
    return "";
}

class ToolGuard : public ::testing::Test {
  protected:
    test::TestBundle bundle_;
    test::TempDir site_;
    test::TempDir temp_;
    test::TempDir out_;
    test::TempDir home_;
    test::ScopedEnv home_env_{"HOME", home_.path().string()};
    fs::path log_ = test::exports::prepare_log(home_.path());
    std::shared_ptr<test::RecordingAppHandle> app_ = std::make_shared<test::RecordingAppHandle>();

    void SetUp() override {
        if (!test::in_private_namespaces()) {
            return;
        }
        ip({"link", "set", "lo", "up"});
        ip({"addr", "add", std::string{kAllowed} + "/32", "dev", "lo"});
        ip({"addr", "add", std::string{kPrivate} + "/32", "dev", "lo"});
    }

    // The pages' media, for the tests that serve them: 4 s of brightness frames with sound, a key frame every
    // second; the same cut into 2-second MPEG-TS segments and into fragmented MP4 segments behind an init section.
    void make_site() {
        test::exports::make_brightness_mp4(site_ / "src.mp4", 4.0);
        test::media::run_ffmpeg({"-i", (site_ / "src.mp4").string(), "-c", "copy", "-f", "hls", "-hls_time", "2",
                                 "-hls_playlist_type", "vod", "-hls_segment_filename", (site_ / "s%d.ts").string(),
                                 (site_ / "ts.m3u8").string()});
        test::media::run_ffmpeg({"-i", (site_ / "src.mp4").string(), "-c", "copy", "-f", "hls", "-hls_time", "2",
                                 "-hls_playlist_type", "vod", "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename",
                                 "init.mp4", "-hls_segment_filename", (site_ / "f%d.m4s").string(),
                                 (site_ / "fmp4.m3u8").string()});
    }

    // Serves the site's media files at the same paths.
    void serve_site(test::RangeServer& server) {
        for (auto const* name : {"src.mp4", "s0.ts", "s1.ts", "init.mp4", "f0.m4s", "f1.m4s"}) {
            server.serve_bytes(std::string{"/"} + name, test::read_file(site_ / name),
                               std::string_view{name}.ends_with(".ts") ? "video/mp2t" : "video/mp4");
        }
    }

    // A media playlist of the TS segments, each at prefix + its name.
    std::string ts_playlist(std::string const& prefix) const {
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2.0,\n" + prefix +
               "s0.ts\n#EXTINF:2.0,\n" + prefix + "s1.ts\n#EXT-X-ENDLIST\n";
    }

    json export_page(std::string const& page, json options, fs::path const& folder) {
        auto setup = test::exports::test_setup(bundle_, temp_.path(), folder);
        options["url"] = page;
        options["export_path"] = folder.string();
        options["clips"] = json::array({{{"start", 1.0}, {"end", 3.0}, {"name", "clip"}}});
        return commands::download::handle_download_all(app_, options.dump(), setup).to_json();
    }

    std::string resolve(std::string const& page) {
        commands::resolve::Setup setup;
        setup.tools = bundle_.resolver();
        setup.sandboxed = true;
        setup.log = [](std::string_view) {};
        setup.remember_stream = [](std::string const&, std::string const&, commands::resolve::Json const&) {};
        setup.remember_dash = [](std::string const&, commands::resolve::Formats const&, double) { return false; };
        return commands::resolve::handle_resolve(page, setup);
    }
};

TEST_F(ToolGuard, PagesThatLeadToALocalOrPrivateServiceReachNothingAndExportNothing) {
    if (!test::inside_private_namespaces({.network = true})) {
        return;
    }
    make_site();
    test::RangeServer page{kAllowed};
    test::RangeServer loopback{"127.0.0.1"};
    test::RangeServer agent_port{"127.0.0.1", 4000};
    test::RangeServer lan{kPrivate};
    for (auto* server : {&loopback, &agent_port, &lan}) {
        serve_site(*server);
    }
    serve_site(page);
    // The agent's own file route, handing out a file the user opened.
    agent_port.respond("/local-preview", [&](test::RangeServer::Request const& r) {
        return test::RangeServer::range_reply(r, test::read_file(site_ / "s0.ts"), "video/mp2t");
    });
    auto const on_loopback = loopback.url("/");
    auto const text = [&](std::string const& path, std::string body, std::string type) {
        page.respond(path, [body = std::move(body), type = std::move(type)](test::RangeServer::Request const&) {
            return test::RangeServer::Reply{.status = 200, .headers = {{"Content-Type", type}}, .body = body};
        });
        return page.url(path);
    };
    auto const m3u8 = [&](std::string const& path, std::string body) {
        return text(path, std::move(body), "application/vnd.apple.mpegurl");
    };
    page.redirect("/moved.mp4", loopback.url("/src.mp4"));

    struct Case {
        std::string name;
        std::string page;
    };
    std::vector<Case> const cases{
        {"a direct file on loopback", loopback.url("/src.mp4")},
        {"a redirect to loopback", page.url("/moved.mp4")},
        {"a page whose video lies on loopback",
         text("/video.html", "<html><body><video src=\"" + loopback.url("/src.mp4") + "\"></video></body></html>",
              "text/html")},
        {"a master playlist whose variant lies on loopback",
         m3u8("/master.m3u8",
              "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90\n" + loopback.url("/ts.m3u8") + "\n")},
        {"segments on loopback", m3u8("/loop.m3u8", ts_playlist(on_loopback))},
        {"segments in a private range", m3u8("/lan.m3u8", ts_playlist(lan.url("/")))},
        {"segments on the agent's own port",
         m3u8("/agent.m3u8", ts_playlist("http://127.0.0.1:4000/local-preview?path=/home/user/"))},
        {"an init section on loopback",
         m3u8("/init.m3u8", "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                            "#EXT-X-MAP:URI=\"" +
                                loopback.url("/init.mp4") + "\"\n#EXTINF:2.0,\n" + page.url("/f0.m4s") +
                                "\n#EXTINF:2.0,\n" + page.url("/f1.m4s") + "\n#EXT-X-ENDLIST\n")},
        {"tcp segments", m3u8("/tcp.m3u8", ts_playlist("tcp://127.0.0.1:" + std::to_string(loopback.port()) + "/"))},
        {"segments named as a proxy on loopback",
         m3u8("/hop.m3u8", ts_playlist("httpproxy://127.0.0.1:" + std::to_string(loopback.port()) + "/"))},
        {"local file segments", m3u8("/file.m3u8", ts_playlist("file://" + site_.path().string() + "/"))},
    };
    loopback.serve_bytes("/ts.m3u8", ts_playlist(on_loopback), "application/vnd.apple.mpegurl");

    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = resolve(c.page);
        // The speed road tries every tool run an export makes: the frame-exact cut's yt-dlp, ffprobe and ffmpeg,
        // the section download (ffmpeg under yt-dlp), the whole download and the full video; the quality road
        // downloads the streams apart.
        for (auto const& mode : {json{{"mode", "speed"}, {"keep_full", true}}, json{{"mode", "quality"}}}) {
            SCOPED_TRACE(mode.dump());
            auto const folder = out_ / std::to_string(++n);
            fs::create_directories(folder);
            auto const result = export_page(c.page, mode, folder);
            EXPECT_FALSE(failure_reason(result).empty()) << result.dump();
            EXPECT_FALSE(fs::exists(folder / "clip.mp4")) << ::testing::PrintToString(test::names_in(folder));
        }
        for (auto const* server : {&loopback, &agent_port, &lan}) {
            EXPECT_EQ(requests_seen(*server), "") << "resolve answered " << answer;
        }
    }
}

TEST_F(ToolGuard, PagesOnAnAllowedAddressStillExportFrameExactly) {
    if (!test::inside_private_namespaces({.network = true})) {
        return;
    }
    make_site();
    test::RangeServer page{kAllowed};
    serve_site(page);
    page.serve_bytes("/ts.m3u8", ts_playlist(page.url("/")), "application/vnd.apple.mpegurl");
    page.redirect("/moved.mp4", page.url("/src.mp4"));
    int n = 0;
    for (auto const* path : {"/src.mp4", "/moved.mp4", "/ts.m3u8"}) {
        SCOPED_TRACE(path);
        auto const answer = json::parse(resolve(page.url(path)));
        EXPECT_FALSE(answer.contains("error") && answer["error"] != "no_progressive_preview") << answer.dump();
        for (auto const& mode : {json{{"mode", "speed"}}, json{{"mode", "speed"}, {"codec", "original"}}}) {
            SCOPED_TRACE(mode.dump());
            auto const folder = out_ / std::to_string(++n);
            fs::create_directories(folder);
            auto const result = export_page(page.url(path), mode, folder);
            ASSERT_EQ(result["results"][0]["ok"], true) << result.dump() << test::exports::read_text(log_);
            auto const clip = result["results"][0]["path"].get<std::string>();
            if (!mode.contains("codec")) {
                EXPECT_EQ(test::exports::counted_frames(clip), 50);
            } else {
                EXPECT_GE(test::exports::counted_frames(clip), 50);
            }
        }
    }
}

// The port of the program's proxy, as the tools are handed it.
std::uint16_t program_proxy_port() {
    auto cmd = proc::command("/bin/true");
    http::through_tool_proxy(cmd);
    for (auto const& [name, value] : cmd.env) {
        if (name == commands::download::kProxyPortVariable && value) {
            return static_cast<std::uint16_t>(std::stoi(*value));
        }
    }
    return 0;
}

// Another account of the machine that keeps 200 connections to the proxy open (opening a new one for each that
// closes) stops no export: its connections are closed unread.
TEST_F(ToolGuard, AnotherAccountsIdleConnectionsToTheProxyStopNoExport) {
    if (!test::inside_private_namespaces({.network = true})) {
        return;
    }
    if (!test::other_account_possible()) {
        GTEST_SKIP() << "needs root to act as a second account";
    }
    make_site();
    test::RangeServer page{kAllowed};
    serve_site(page);
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(program_proxy_port());
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_NE(proxy.sin_port, 0);
    test::OtherAccount other{4242, [&](test::OtherAccount& self) {
                                 std::array<int, 200> fds{};
                                 fds.fill(-1);
                                 bool first = true;
                                 do {
                                     for (auto& fd : fds) {
                                         pollfd p{fd, POLLIN, 0};
                                         if (fd >= 0 && ::poll(&p, 1, 0) == 0) {
                                             continue; // still held open by the proxy
                                         }
                                         if (fd >= 0) {
                                             ::close(fd);
                                         }
                                         fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                                         (void)::connect(fd, reinterpret_cast<sockaddr const*>(&proxy), sizeof proxy);
                                     }
                                     if (std::exchange(first, false)) {
                                         self.ready();
                                     }
                                 } while (!self.released_within(50));
                                 return 0;
                             }};
    ASSERT_TRUE(other.wait_ready());
    auto const result = export_page(page.url("/src.mp4"), {{"mode", "speed"}}, out_.path());
    ASSERT_EQ(result["results"][0]["ok"], true) << result.dump() << test::exports::read_text(log_);
    EXPECT_EQ(test::exports::counted_frames(result["results"][0]["path"].get<std::string>()), 50);
}

// A socket of this type bound to 127.0.0.1 on an ephemeral port (listening, for a stream socket); never accepts.
UniqueFd local_socket(int type) {
    UniqueFd fd{::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (type == SOCK_STREAM && ::listen(fd.get(), 16) != 0) ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error{errno, std::generic_category(), "local socket"};
    }
    return fd;
}

int port_of(UniqueFd const& fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    (void)::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Connections that reached the listener, or datagrams that reached the socket, since the last call.
int arrivals(UniqueFd const& fd, int type) {
    int n = 0;
    if (type == SOCK_STREAM) {
        while (UniqueFd{::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)}) {
            ++n;
        }
    } else {
        char byte = 0;
        while (::recv(fd.get(), &byte, 1, 0) >= 0) {
            ++n;
        }
    }
    return n;
}

TEST_F(ToolGuard, AToolOnTheProxyReachesNoOtherLocalPort) {
    if (!test::inside_private_namespaces({.network = true})) {
        return;
    }
    auto const listener = local_socket(SOCK_STREAM);
    auto const datagrams = local_socket(SOCK_DGRAM);
    auto const tcp_port = std::to_string(port_of(listener));
    auto const udp_port = std::to_string(port_of(datagrams));
    struct Case {
        std::string name;
        std::string program;
        std::vector<std::string> args;
        int type;
    };
    std::string const python_connect = "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])))";
    std::string const python_send =
        "import socket,sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b'x', ('127.0.0.1', "
        "int(sys.argv[1])))";
    // The kernel sends a datagram whose destination names no family as IPv4.
    std::string const python_send_unspec = "import ctypes,socket,struct,sys\n"
                                           "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                           "a=struct.pack('=H',socket.AF_UNSPEC)+struct.pack('!H',int(sys.argv[1]))+"
                                           "socket.inet_aton('127.0.0.1')+bytes(8)\n"
                                           "libc=ctypes.CDLL(None,use_errno=True)\n"
                                           "sys.exit(0 if libc.sendto(s.fileno(),b'x',1,0,a,len(a))==1 else 1)";
    std::vector<Case> const cases{
        {"ffprobe on tcp",
         "/usr/bin/ffprobe",
         {"-rw_timeout", "500000", "tcp://127.0.0.1:" + tcp_port + "/"},
         SOCK_STREAM},
        {"ffprobe on a proxy of the input's own",
         "/usr/bin/ffprobe",
         {"-rw_timeout", "500000", "httpproxy://127.0.0.1:" + tcp_port + "/x"},
         SOCK_STREAM},
        {"yt-dlp told of another proxy",
         "/usr/bin/yt-dlp",
         {"--ignore-config", "--socket-timeout", "1", "--proxy", "http://127.0.0.1:" + tcp_port, "-s",
          std::string{"http://"} + kAllowed + "/src.mp4"},
         SOCK_STREAM},
        {"curl past the proxy",
         "/usr/bin/curl",
         {"--noproxy", "*", "-m", "2", "http://127.0.0.1:" + tcp_port + "/"},
         SOCK_STREAM},
        {"python's socket", "/usr/bin/python3", {"-c", python_connect, tcp_port}, SOCK_STREAM},
        {"a datagram", "/usr/bin/python3", {"-c", python_send, udp_port}, SOCK_DGRAM},
        {"a datagram to no family", "/usr/bin/python3", {"-c", python_send_unspec, udp_port}, SOCK_DGRAM},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const& socket = c.type == SOCK_STREAM ? listener : datagrams;
        // The same run without the proxy reaches the port, so a refusal below is the guard's.
        auto open = proc::command(c.program);
        open.add_args(c.args);
        open.stderr_mode = proc::Stdio::Pipe;
        auto const reached = proc::run(std::move(open));
        ASSERT_GE(arrivals(socket, c.type), 1) << reached.err;

        auto guarded = proc::command(c.program);
        guarded.add_args(c.args);
        guarded.stderr_mode = proc::Stdio::Pipe;
        http::through_tool_proxy(guarded);
        auto const refused = proc::run(std::move(guarded));
        EXPECT_FALSE(refused.status.success()) << refused.err;
        EXPECT_EQ(arrivals(socket, c.type), 0) << refused.err;
    }
}

} // namespace
} // namespace morvane
