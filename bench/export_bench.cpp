// Speed-mode export against the plain way of cutting clips: 8 clips of 10 s from a 1080p source on a loopback
// host, once through the export job (frame-exact cuts, four at a time) and once as `yt-dlp --download-sections`
// followed by the same ffmpeg encode, clip after clip. Prints both wall times, their ratio (goal: at most 0.5) and
// the processor time of the tools. Not a test: run it by hand.
//
//   bench_export_bench [seconds of source, default 90]      (needs /usr/sbin/nginx)
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/export_job.h"
#include "nginx_host.h"
#include "quiet_app.h"
#include "run_folder.h"
#include "support/loopback_policy.h"
#include "toolchain/encoders.h"
#include "toolchain/process.h"

namespace fs = std::filesystem;
using namespace morvane;
using nlohmann::json;

namespace {

// Maps every tool name to the copy in /usr/bin, so "ffprobe" becomes /usr/bin/ffprobe. The export
// job then runs the same binaries as the serial path below.
paths::ToolResolver system_tools() {
    return [](std::string_view tool) { return fs::path{"/usr/bin"} / std::string{tool}; };
}

// Runs the command to completion. On a failed status it prints what was being done, the status and
// the tool's stderr, then ends the whole bench with exit code 1.
void run_or_die(proc::Command cmd, char const* what) {
    auto const out = proc::run(std::move(cmd));
    if (!out.status.success()) {
        std::fprintf(stderr, "%s failed (%s): %s\n", what, out.status.describe().c_str(), out.err.c_str());
        std::exit(1);
    }
}

// Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back with
// getsockname, then closes the socket and leaves the port for nginx to bind.
int free_port() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int const port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Adds user and system time of child processes that have ended and been waited for. Seconds and
// microseconds are summed apart: 1.6 s user and 0.5 s system give 1 + 0 + (600000 + 500000) / 1e6
// = 2.1.
double child_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measure {
    double wall = 0;
    double cpu = 0;
};

// Wall and child CPU time are differences taken around f, so only tools that finish during f
// count. nginx, which keeps running until its host object is destroyed, adds nothing to either
// figure.
template <typename F> Measure measure(F&& f) {
    double const cpu0 = child_cpu_seconds();
    auto const t0 = std::chrono::steady_clock::now();
    f();
    Measure m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.cpu = child_cpu_seconds() - cpu0;
    return m;
}

} // namespace

int main(int argc, char** argv) try {
    double const source_seconds = argc > 1 ? std::atof(argv[1]) : 90.0;
    bench::RunFolder const run{"morvane-export-bench"};
    fs::path const& root = run.path();
    // site is what nginx serves and temp is the export job's scratch folder. speed receives the
    // export job's clips, and plain holds the serial path's downloads and encodes.
    fs::create_directories(root / "site");
    fs::create_directories(root / "temp");
    fs::create_directories(root / "speed");
    fs::create_directories(root / "plain");

    // The source is x264 at 8 Mb/s with a keyframe every 50 frames, which is 2 s at 25 fps.
    // +faststart puts the index at the front of the file.
    std::printf("making a %.0f s 1080p25 source...\n", source_seconds);
    std::fflush(stdout);
    auto make = proc::command("/usr/bin/ffmpeg");
    make.add_args({"-hide_banner",
                   "-loglevel",
                   "error",
                   "-y",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=1920x1080:rate=25",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=frequency=440",
                   "-t",
                   std::to_string(source_seconds),
                   "-c:v",
                   "libx264",
                   "-preset",
                   "veryfast",
                   "-g",
                   "50",
                   "-pix_fmt",
                   "yuv420p",
                   "-b:v",
                   "8M",
                   "-c:a",
                   "aac",
                   "-movflags",
                   "+faststart",
                   (root / "site" / "src.mp4").string()});
    run_or_die(std::move(make), "source");

    // nginx: ranges, so ffmpeg and yt-dlp seek as they would on a real host.
    int const port = free_port();
    // With two workers NginxHost leaves out "master_process off", so nginx runs with a master. The
    // types block sends .mp4 files as video/mp4.
    bench::NginxHost const server{
        root, "127.0.0.1:" + std::to_string(port), root / "site",
        bench::NginxSettings{.workers = 2, .connections = 256, .types = "types { video/mp4 mp4; }"}};
    std::string const url = "http://127.0.0.1:" + std::to_string(port) + "/src.mp4";

    constexpr int kClips = 8;
    constexpr double kLength = 10.0;
    std::vector<std::pair<double, double>> marks;
    for (int i = 0; i < kClips; ++i) {
        // Clip starts are spread evenly over the source less one clip length and 2 s. With the
        // default 90 s the step is (90 − 10 − 2) / 8 = 9.75 s, so clips run from 1.37–11.37 s up
        // to 69.62–79.62 s.
        double const start = 1.37 + i * (source_seconds - kLength - 2) / kClips;
        marks.emplace_back(start, start + kLength);
    }

    // Speed mode through the export job. Its tools fetch through the program's proxy, which refuses loopback hosts
    // under the production rules: the bench's host is let through.
    test::ScopedLoopbackPolicy const allow_loopback;
    // The export job gets the /usr/bin tools and fixed run subfolders in place of the program's
    // own lookups. Each folder lambda captures its path by value.
    commands::download::ExportSetup setup;
    setup.tools = system_tools();
    setup.temp_folder = [t = root / "temp"] { return t; };
    setup.downloads_folder = [d = root / "speed"] { return d; };
    json clips = json::array();
    for (int i = 0; i < kClips; ++i) {
        clips.push_back(json{{"start", marks[i].first}, {"end", marks[i].second}, {"name", "c" + std::to_string(i)}});
    }
    json const request{{"clips", clips},
                       {"url", url},
                       {"mode", "speed"},
                       {"codec", "universal"},
                       {"export_path", (root / "speed").string()}};
    auto const app = std::make_shared<bench::QuietApp>();
    json answer;
    // Only the call and the conversion of its result to JSON are timed. The request was built
    // before timing starts.
    auto const speed =
        measure([&] { answer = commands::download::handle_download_all(app, request.dump(), setup).to_json(); });
    // A clip counts as done only when its "ok" is the boolean true. Every other result is printed
    // whole to stderr, and the bench goes on.
    int ok = 0;
    for (auto const& r : answer["results"]) {
        ok += r["ok"] == true ? 1 : 0;
        if (r["ok"] != true) {
            std::fprintf(stderr, "speed clip failed: %s\n", r.dump().c_str());
        }
    }

    // The plain way: section download and the same encode, one clip after another.
    auto const encoder =
        commands::media::ExportVideoCodec{commands::media::ExportVideoCodec::H264}.encoder_args(1080, system_tools());
    // plain_ok rises only after both tools of a clip succeed, since run_or_die ends the bench on
    // either failure.
    int plain_ok = 0;
    auto const plain = measure([&] {
        for (int i = 0; i < kClips; ++i) {
            auto const base = root / "plain" / ("s" + std::to_string(i));
            char section[64];
            // The section is "*start-end" with three decimals, for example "*1.370-11.370" for
            // clip 0. The leading star marks a time range for yt-dlp.
            std::snprintf(section, sizeof section, "*%.3f-%.3f", marks[i].first, marks[i].second);
            auto dl = proc::command("/usr/bin/yt-dlp");
            // The output template s<i>.%(ext)s must produce s<i>.mp4, because that is the name the
            // encode step reads next.
            dl.add_args({"-q", "-f", "bv*+ba/best", "--download-sections", section, "--ffmpeg-location",
                         "/usr/bin/ffmpeg", "-o", base.string() + ".%(ext)s", "--", url});
            run_or_die(std::move(dl), "yt-dlp");
            auto enc = proc::command("/usr/bin/ffmpeg");
            // -t 10.000 caps each encode at the clip length kLength.
            enc.add_args({"-hide_banner", "-loglevel", "error", "-i", base.string() + ".mp4", "-t", "10.000"});
            enc.add_args(encoder);
            enc.add_args({"-y", (root / "plain" / ("c" + std::to_string(i) + ".mp4")).string()});
            run_or_die(std::move(enc), "ffmpeg");
            ++plain_ok;
        }
    });

    // If getloadavg fails, load keeps its zeros and the printed average is 0.0.
    unsigned const cores = std::thread::hardware_concurrency();
    double load[3] = {0, 0, 0};
    (void)::getloadavg(load, 3);
    std::printf("clips: %d x %.0f s of 1080p25, %u processors, load average %.1f\n", kClips, kLength, cores, load[0]);
    // Cores busy is tool CPU over wall time, so 40 s of CPU in 10 s of wall gives 4.0.
    std::printf("speed mode (export job):        %6.2f s wall, %7.2f s tool CPU (%.1f cores busy), %d/%d clips\n",
                speed.wall, speed.cpu, speed.cpu / speed.wall, ok, kClips);
    std::printf("yt-dlp sections + encode, serial: %6.2f s wall, %7.2f s tool CPU (%.1f cores busy), %d/%d clips\n",
                plain.wall, plain.cpu, plain.cpu / plain.wall, plain_ok, kClips);
    // A ratio below 1 means speed mode was faster. For example, 12 s against 30 s gives 0.400,
    // which meets the goal.
    std::printf("ratio speed/serial: %.3f (goal <= 0.5)\n", speed.wall / plain.wall);
    return 0;
} catch (std::exception const& e) {
    // Main's locals, including the nginx host and run folder, are already destroyed when this
    // handler runs.
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
}
