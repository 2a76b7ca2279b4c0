// Memory of the agent under slow preview clients: as many readers of /preview-stream as the agent serves at once
// (64), each taking a little of its answer and then reading no more, first on streams new to the cache (relayed
// while stored), then on the same streams again (answered from the cache, the rest fetched). Prints the agent's
// resident memory before, its peak and its level while the readers hold on, and what stays after they left.
//
// The upstream is nginx on 100.64.0.1 in a network namespace of the bench's own (run as root); the agent is the
// in-process server with the real route table; the readers are plain sockets with small receive buffers.
//
//   bench_slow_readers_bench [readers] [hold-seconds]      (defaults 64 and 4; needs /usr/sbin/nginx and ip)
#include "agent/routes/preview_stream_route.h"
#include "agent/server.h"
#include "nginx_host.h"
#include "preview/preview_cache.h"
#include "quiet_app.h"
#include "run_folder.h"
#include "toolchain/process.h"

#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;
using namespace std::chrono_literals;

namespace {

constexpr char const* kUpstreamHost = "100.64.0.1";
constexpr int kUpstreamPort = 8080;
constexpr std::uint64_t kStreamBytes = 256ULL << 20;
constexpr std::size_t kTaken = 256 << 10; // what each reader takes before it stops reading

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(std::string const& field) {
    std::ifstream in{"/proc/self/status"};
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":")) {
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024;
        }
    }
    return 0;
}

void reset_peak() {
    std::ofstream{"/proc/self/clear_refs"} << "5";
}

void run_or_throw(std::string const& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error{"failed: " + command};
    }
}

std::string stream_query(int n) {
    // http://100.64.0.1:8080/media.bin?n=<n>, percent-encoded as the query value
    return "/preview-stream?url=http%3A%2F%2F" + std::string{kUpstreamHost} + "%3A" + std::to_string(kUpstreamPort) +
           "%2Fmedia.bin%3Fn%3D" + std::to_string(n);
}

// Connects, asks for the stream and takes kTaken bytes of the answer; the socket is then left unread.
UniqueFd slow_reader(std::uint16_t agent_port, int n) {
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int const small = 16 << 10;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(agent_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&to), sizeof to) != 0) {
        throw std::runtime_error{"connect to the agent"};
    }
    std::string const ask = "GET " + stream_query(n) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(agent_port) +
                            "\r\nRange: bytes=0-\r\n\r\n";
    if (::send(fd.get(), ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) {
        throw std::runtime_error{"send to the agent"};
    }
    std::size_t got = 0;
    char buffer[16384];
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (got < kTaken && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) {
            continue;
        }
        ssize_t const r = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (r <= 0) {
            throw std::runtime_error{"the agent ended answer " + std::to_string(n) + " early"};
        }
        if (got == 0 && std::string_view{buffer, static_cast<std::size_t>(r)}.find(" 206 ") == std::string::npos) {
            throw std::runtime_error{"answer " + std::to_string(n) + ": " +
                                     std::string{buffer, static_cast<std::size_t>(std::min<ssize_t>(r, 80))}};
        }
        got += static_cast<std::size_t>(r);
    }
    return fd;
}

struct Phase {
    double peak = 0;
    double holding = 0;
    double after = 0;
};

Phase run_phase(std::uint16_t agent_port, int readers, int hold_seconds) {
    Phase out;
    reset_peak();
    std::vector<UniqueFd> open;
    for (int i = 0; i < readers; ++i) {
        open.push_back(slow_reader(agent_port, i));
    }
    // Everything the agent will read ahead for these answers arrives while they hold on.
    std::this_thread::sleep_for(std::chrono::seconds{hold_seconds});
    out.holding = status_mib("VmRSS");
    out.peak = status_mib("VmHWM");
    open.clear();
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (http::routes::preview_streams_in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);
    out.after = status_mib("VmRSS");
    return out;
}

} // namespace

int main(int argc, char** argv) {
    try {
        int const readers = argc > 1 ? std::atoi(argv[1]) : 64;
        int const hold_seconds = argc > 2 ? std::atoi(argv[2]) : 4;
        // Before any thread exists, so that every thread of the agent lives in the new namespace.
        if (::unshare(CLONE_NEWNET) != 0) {
            throw std::runtime_error{"unshare(CLONE_NEWNET) needs root"};
        }
        run_or_throw("ip link set lo up && ip addr add " + std::string{kUpstreamHost} + "/32 dev lo");

        bench::RunFolder const run{"morvane-slow-readers"};
        fs::path const& root = run.path();
        fs::create_directories(root / "www");
        {
            std::ofstream media{root / "www" / "media.bin", std::ios::binary};
            std::string piece(1 << 20, '\0');
            for (std::uint64_t at = 0; at < kStreamBytes; at += piece.size()) {
                for (std::size_t i = 0; i < piece.size(); i += 512) {
                    piece[i] = static_cast<char>((at + i) >> 9);
                }
                media.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            }
        }
        bench::NginxHost const nginx{root, std::string{kUpstreamHost} + ":" + std::to_string(kUpstreamPort),
                                     root / "www", bench::NginxSettings{.connections = 1024}};

        preview_cache::ScopedCache cache{root / "stream", preview_cache::kDefaultBound};
        agent::ServerOptions options;
        options.port = 0;
        agent::Server agent{std::make_shared<bench::QuietApp>(), options};
        std::this_thread::sleep_for(500ms);
        double const before = status_mib("VmRSS");

        auto const fresh = run_phase(agent.port(), readers, hold_seconds);
        auto const cached = run_phase(agent.port(), readers, hold_seconds);

        std::printf("readers           %d slow readers of /preview-stream, %d s held, each took %zu KiB\n", readers,
                    hold_seconds, kTaken >> 10);
        std::printf("agent RSS before  %.0f MiB\n", before);
        std::printf("new streams       peak %.0f MiB, held %.0f MiB, after they left %.0f MiB\n", fresh.peak,
                    fresh.holding, fresh.after);
        std::printf("cached streams    peak %.0f MiB, held %.0f MiB, after they left %.0f MiB\n", cached.peak,
                    cached.holding, cached.after);
        std::printf("goal              peak under 150 MiB\n");
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
