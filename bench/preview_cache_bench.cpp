// Cache-hit throughput of the preview proxy: a 256 MiB stream held entirely in the byte-range cache, served by the
// agent through serve_cached_preview, against nginx serving the cache file itself from the same disk, in one run.
// Prints both rates, their ratio (goal: at least 0.8), each server's CPU time per MiB served and the time to first
// byte of a cached seek. Rounds alternate between the two servers and the figures are medians, so that load from
// elsewhere on the machine hits both alike; CPU time is the steadier figure on a busy machine.
//
//   bench_preview_cache_bench [MiB] [rounds]      (defaults 256 and 7; needs /usr/sbin/nginx)
#include "agent/route.h"
#include "agent/server.h"
#include "nginx_host.h"
#include "preview/byte_ranges.h"
#include "preview/cached_preview.h"
#include "preview/preview_cache.h"
#include "quiet_app.h"
#include "run_folder.h"
#include "toolchain/process.h"

#include <boost/asio/this_coro.hpp>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <signal.h>
#include <time.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

// Key under which main admits the stream into the cache and under which bench_route serves it;
// both uses must name the same string.
std::string g_address = "http://127.0.0.1:9/bench.bin"; // never fetched: every byte is cached
// Stream length in bytes, set by main before the agent starts: mib << 20, so 256 MiB is 268435456.
std::uint64_t g_total = 0;

// Only a range that parses as Valid is passed on; any other parse result leaves range empty. The
// answer comes from the cache entry under g_address with length g_total.
boost::asio::awaitable<std::optional<http::Response>> bench_route(http::Request const& request, AppHandlePtr) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto const parsed = http::parse_preview_range(request.headers);
    std::optional<http::PreviewRange> range;
    if (parsed.kind == http::ParsedRange::Kind::Valid) {
        range = parsed.range;
    }
    co_return http::serve_cached_preview(executor, request.method, g_address, g_total, "video/mp4", range);
}

http::Route const kRoutes[] = {{"GET", "/bench", false, false, &bench_route}};

// Adds each piece's length to the counter at bytes and returns the full length. libcurl treats a
// shorter return as an error and stops the transfer.
std::size_t discard(char*, std::size_t size, std::size_t count, void* bytes) {
    *static_cast<std::uint64_t*>(bytes) += size * count;
    return size * count;
}

struct Fetch {
    double seconds = 0;
    double first_byte = 0;
    std::uint64_t bytes = 0;
};

// Performs one blocking transfer on the calling thread; an empty range asks for the whole
// resource. libcurl reports the total and start-transfer times in seconds.
Fetch fetch(std::string const& url, std::string const& range = {}) {
    Fetch out;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out.bytes);
    // An empty proxy string makes libcurl ignore proxy environment variables, so loopback requests
    // go straight to the server.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Large receive pieces, so that the client is not what limits either server.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    if (!range.empty()) {
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }
    curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &out.seconds);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME, &out.first_byte);
    curl_easy_cleanup(easy);
    return out;
}

// Binds port 0 on loopback so the kernel picks a port, reads it back and closes the socket,
// leaving the port for nginx.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Sorts a copy and returns the element at size / 2: index 3 of 7 rounds, index 10 of 21 seeks, and
// the upper middle for an even count. It needs at least one value, which rounds ≥ 1 and the fixed
// 21 seeks provide.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_of(timeval const& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU seconds of the agent: the whole process but the calling thread, which runs the client.
double agent_cpu() {
    // main constructs agent::Server in this process, so RUSAGE_SELF covers the server's threads as
    // well as the client thread that is subtracted below.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    timespec own{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime) - static_cast<double>(own.tv_sec) -
           static_cast<double>(own.tv_nsec) / 1e9;
}

// CPU seconds of the (single-process) nginx, from the scheduler's nanosecond count.
double nginx_cpu(int pid) {
    // The first field of /proc/<pid>/schedstat is the time the task has spent on a CPU, in
    // nanoseconds.
    std::ifstream in{"/proc/" + std::to_string(pid) + "/schedstat"};
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

struct Round {
    double mib_per_s = 0;
    double cpu_ms_per_mib = 0;
};

// Reads the CPU clock before and after one full fetch. For example, 256 MiB in 0.5 s is 512 MiB/s,
// and 0.1 s of CPU over it is 100 / 256 ≈ 0.39 ms per MiB.
template <typename Cpu> Round whole_stream(std::string const& url, Cpu cpu) {
    double const before = cpu();
    auto const f = fetch(url);
    double const used = cpu() - before;
    double const mib = static_cast<double>(f.bytes) / (1 << 20);
    return Round{mib / f.seconds, used * 1000 / mib};
}

struct Seeks {
    double first_byte = 0;
    double cpu_us = 0; // per request
};

// Each seek asks for 65536 bytes (the inclusive range at to at + 65535), starting a third into the
// stream and moving 1 MiB further each run. For 256 MiB and 21 runs the starts go from 89478485 to
// 110450005. CPU is divided per request, while time to first byte is a median.
template <typename Cpu> Seeks cached_seeks(std::string const& url, std::uint64_t total, int runs, Cpu cpu) {
    std::vector<double> times;
    double const before = cpu();
    for (int i = 0; i < runs; ++i) {
        std::uint64_t const at = total / 3 + static_cast<std::uint64_t>(i) * 1048576;
        times.push_back(fetch(url, std::to_string(at) + "-" + std::to_string(at + 65535)).first_byte);
    }
    return Seeks{median(times), (cpu() - before) * 1e6 / runs};
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::uint64_t const mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
        int const rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
        g_total = mib << 20;
        bench::RunFolder const run{"morvane-cache-bench"};
        fs::path const& root = run.path();
        // Both the overall bound and the per-entry cap get the larger of the stream size and the
        // default bound.
        std::uint64_t const room = std::max(g_total, preview_cache::kDefaultBound); // any size asked for fits
        preview_cache::ScopedCache cache{root / "stream", preview_cache::Limits{.bound = room, .entry_cap = room}};
        // The entry is admitted with its full length and type before any byte is written, and a
        // refusal ends the bench.
        if (!preview_cache::CACHE().admit(g_address, g_total, "video/mp4", {})) {
            throw std::runtime_error{"cache entry"};
        }
        {
            // Stores 4 MiB pieces at successive offsets up to g_total, which is 64 stores for 256
            // MiB. The enclosing block ends the writer before the file path is looked up and the
            // servers start.
            auto writer = preview_cache::CACHE().open_writer(g_address);
            std::string piece(4 << 20, '\0');
            for (std::uint64_t at = 0; at < g_total; at += piece.size()) {
                for (std::size_t i = 0; i < piece.size(); i += 4096) {
                    piece[i] = static_cast<char>(at >> 12);
                }
                if (!writer->store(at, piece)) {
                    throw std::runtime_error{"cache write"};
                }
            }
        }
        // The file that holds the entry's bytes. nginx is rooted at its folder and asked for its
        // name, so both servers send the same bytes from the same disk.
        fs::path const file = *preview_cache::path_for(g_address);

        // Port 0 lets the server choose, and agent.port() reads the choice back. Only the /bench
        // route is registered.
        agent::ServerOptions options;
        options.port = 0;
        options.routes = kRoutes;
        agent::Server agent{std::make_shared<bench::QuietApp>(), options};

        // Default settings give one nginx worker with master_process off, so the single pid read
        // by nginx_cpu covers all of nginx's work.
        std::uint16_t const nginx_port = free_port();
        bench::NginxHost const nginx{root, "127.0.0.1:" + std::to_string(nginx_port), file.parent_path(),
                                     bench::NginxSettings{}};

        std::string const ours = "http://127.0.0.1:" + std::to_string(agent.port()) + "/bench";
        std::string const theirs = "http://127.0.0.1:" + std::to_string(nginx_port) + "/" + file.filename().string();
        (void)fetch(ours); // warm the page cache
        auto const agent_clock = [] { return agent_cpu(); };
        auto const nginx_clock = [pid = nginx.pid()] { return nginx_cpu(pid); };
        std::vector<double> nginx_rates, our_rates, ratios, nginx_cpus, our_cpus;
        // Each round fetches from nginx, then from the agent, back to back, and keeps the
        // per-round ratio agent over nginx. For example, 400 / 500 = 0.8, which meets the goal.
        for (int round = 0; round < rounds; ++round) {
            auto const theirs_round = whole_stream(theirs, nginx_clock);
            auto const ours_round = whole_stream(ours, agent_clock);
            nginx_rates.push_back(theirs_round.mib_per_s);
            our_rates.push_back(ours_round.mib_per_s);
            ratios.push_back(ours_round.mib_per_s / theirs_round.mib_per_s);
            nginx_cpus.push_back(theirs_round.cpu_ms_per_mib);
            our_cpus.push_back(ours_round.cpu_ms_per_mib);
        }
        // 21 cached seeks go to each server, agent first, each measured on that server's own CPU
        // clock.
        auto const our_seek = cached_seeks(ours, g_total, 21, agent_clock);
        auto const nginx_seek = cached_seeks(theirs, g_total, 21, nginx_clock);
        // Joins the per-round ratios as " 0.83 0.79 …" for the ratio line.
        std::ostringstream each;
        for (double r : ratios) {
            char text[16];
            std::snprintf(text, sizeof text, " %.2f", r);
            each << text;
        }
        std::printf("stream            %llu MiB, %d rounds (medians)\n", static_cast<unsigned long long>(mib), rounds);
        std::printf("nginx             %.0f MiB/s, %.3f ms CPU/MiB\n", median(nginx_rates), median(nginx_cpus));
        std::printf("serve_cached      %.0f MiB/s, %.3f ms CPU/MiB\n", median(our_rates), median(our_cpus));
        std::printf("ratio             %.2f (goal >= 0.80; per round:%s)\n", median(ratios), each.str().c_str());
        std::printf("cached seek TTFB  %.3f ms, %.0f us CPU/request (nginx %.3f ms, %.0f us)\n",
                    our_seek.first_byte * 1000, our_seek.cpu_us, nginx_seek.first_byte * 1000, nginx_seek.cpu_us);
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}
