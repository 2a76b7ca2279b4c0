// A cold GET /resolve of a loopback HTTPS source, end to end through the in-process agent, and where its time
// goes: yt-dlp's metadata run, the ffprobe probes, and the agent's own work (the rest).
//
// Each round starts fresh tools (yt-dlp keeps no cache between runs here: --no-cache-dir is implied by a private
// HOME). The source is a 4 s 160x90 H.264/AAC mp4 made by ffmpeg, served over HTTPS by Python with a certificate
// made by openssl; yt-dlp trusts it through a wrapper ("--compat-options no-certifi", SSL_CERT_FILE).
//
//   bench_resolve_bench [rounds]      (default 5)
#include "agent/resolve/resolve.h"
#include "agent/route.h"
#include "agent/routes/resolve_route.h"
#include "agent/server.h"
#include "quiet_app.h"
#include "toolchain/process.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using namespace morvane;

// Set once in main from mkdtemp before anything reads it. timed, bench_setup and read_split all
// build their paths from it.
fs::path g_root;

void must(bool ok, std::string const& what) {
    if (!ok) {
        std::fprintf(stderr, "bench set-up failed: %s\n", what.c_str());
        std::exit(1);
    }
}

// The first element is the program and the rest are its arguments, so argv must not be empty. A
// failed status stops the bench and prints the tool's stderr.
void run(std::vector<std::string> const& argv) {
    auto cmd = proc::command(argv.front());
    cmd.add_args(std::vector<std::string>(argv.begin() + 1, argv.end()));
    auto const out = proc::run(std::move(cmd));
    must(out.status.success(), argv.front() + ": " + out.err);
}

// Overwrites the file. With executable set, its permissions are replaced by owner read, write and
// execute only.
void write(fs::path const& file, std::string const& text, bool executable = false) {
    std::ofstream{file} << text;
    if (executable) {
        fs::permissions(file, fs::perms::owner_all);
    }
}

// A tool wrapper that appends "<tool> <start ns> <end ns>" to the timing file around the real run.
std::string timed(std::string const& tool, std::string const& command) {
    // date +%s%N gives nanoseconds since the epoch, and rc keeps the tool's status so the wrapper
    // exits with it. Each run appends one line, so several ffprobe calls in a round leave several
    // lines.
    auto const times = (g_root / "times").string();
    return "#!/bin/sh\nstart=$(date +%s%N)\n" + command + "\nrc=$?\necho \"" + tool + " $start $(date +%s%N)\" >> '" +
           times + "'\nexit $rc\n";
}

// The executable path is never run; only its location is handed to resolve_binary_path_from, and
// main puts the timed wrappers under the same Bench.app folder. The callbacks drop log lines and
// remembered streams, and remember_dash always answers false.
commands::resolve::Setup bench_setup() {
    commands::resolve::Setup s;
    auto const exe = g_root / "Bench.app" / "Contents" / "MacOS" / "morvane";
    s.tools = [exe](std::string_view tool) { return paths::resolve_binary_path_from(exe, tool); };
    s.sandboxed = true;
    s.log = [](std::string_view) {};
    s.remember_stream = [](std::string const&, std::string const&, nlohmann::json const&) {};
    s.remember_dash = [](std::string const&, commands::resolve::Formats const&, double) { return false; };
    return s;
}

// A fresh Setup is built for every request.
net::awaitable<std::optional<http::Response>> bench_resolve(http::Request const& r, AppHandlePtr) {
    return http::routes::resolve_with(r, bench_setup());
}

constexpr http::Route kRoutes[] = {{"GET", "/resolve", false, false, bench_resolve}};

// Appends each piece to the string at out and returns its full length; a shorter return would make
// libcurl stop.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Only a transport failure stops the bench here; main checks the body's content.
std::string get(std::string const& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    auto const rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    must(rc == CURLE_OK, "GET " + url);
    return body;
}

struct Split {
    double yt_dlp = 0;
    double ffprobe = 0;
};

// Each line is "<tool> <start ns> <end ns>", so 1000000000 to 1250000000 adds 250 ms. Any tool
// name other than yt-dlp counts as ffprobe.
Split read_split() {
    Split split;
    std::ifstream in{g_root / "times"};
    std::string tool;
    long long start = 0;
    long long end = 0;
    while (in >> tool >> start >> end) {
        (tool == "yt-dlp" ? split.yt_dlp : split.ffprobe) += static_cast<double>(end - start) / 1e6;
    }
    // Removing the file makes the next round start with no lines.
    fs::remove(g_root / "times");
    return split;
}

} // namespace

int main(int argc, char** argv) {
    // A count below 1 becomes 1, and with no argument 5 rounds run.
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char tmpl[] = "/tmp/morvane-resolve-bench-XXXXXX";
    must(::mkdtemp(tmpl) != nullptr, "mkdtemp");
    g_root = tmpl;
    // site is served over HTTPS and home becomes yt-dlp's private HOME. The Bench.app tree gives
    // bench_setup its executable path and tool folder.
    auto const site = g_root / "site";
    auto const bin = g_root / "Bench.app" / "Contents" / "Resources" / "bin";
    fs::create_directories(site);
    fs::create_directories(bin);
    fs::create_directories(g_root / "Bench.app" / "Contents" / "MacOS");
    fs::create_directories(g_root / "home");

    run({"/usr/bin/ffmpeg",
         "-hide_banner",
         "-loglevel",
         "error",
         "-f",
         "lavfi",
         "-i",
         "testsrc2=size=160x90:rate=25:duration=4",
         "-f",
         "lavfi",
         "-i",
         "sine=duration=4",
         "-c:v",
         "libx264",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "aac",
         "-shortest",
         "-movflags",
         "+faststart",
         (site / "clip.mp4").string()});
    run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (g_root / "key.pem").string(), "-out",
         (g_root / "cert.pem").string()});
    // The Python server binds port 0 and prints the chosen port on one line. It then serves the
    // site folder over TLS with request logging silenced.
    write(g_root / "serve.py",
          "import http.server, ssl, sys, os\n"
          "os.chdir(sys.argv[1])\n"
          "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
          "    def log_message(self, *a): pass\n"
          "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)\n"
          "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
          "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
          "print(s.server_address[1], flush=True)\n"
          "s.serve_forever()\n");
    auto server_cmd = proc::command("/usr/bin/python3");
    server_cmd.add_args(
        {(g_root / "serve.py").string(), site.string(), (g_root / "cert.pem").string(), (g_root / "key.pem").string()});
    server_cmd.stdout_mode = proc::Stdio::Pipe;
    auto server = proc::spawn(server_cmd);
    std::string port_line;
    char c = 0;
    // Reads stdout one byte at a time up to the first newline, so only the port line is consumed.
    // If the stream ends before any byte arrives, port_line stays empty.
    while (::read(server.stdout_pipe().get(), &c, 1) == 1 && c != '\n') {
        port_line.push_back(c);
    }
    must(!port_line.empty(), "python https server");

    write(bin / "yt-dlp",
          timed("yt-dlp", "HOME='" + (g_root / "home").string() + "' SSL_CERT_FILE='" + (g_root / "cert.pem").string() +
                              "' /usr/bin/yt-dlp --no-cache-dir --compat-options no-certifi \"$@\""),
          true);
    write(bin / "ffprobe", timed("ffprobe", "/usr/bin/ffprobe \"$@\""), true);
    // ffmpeg is linked, not wrapped, so its time is not split out and falls under "own".
    fs::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");

    agent::ServerOptions options;
    options.port = 0;
    options.worker_threads = 2;
    options.routes = kRoutes;
    agent::Server agent{std::make_shared<bench::QuietApp>(), options};
    auto const source = "https://127.0.0.1:" + port_line + "/clip.mp4";
    // The source URL goes into the query unchanged.
    auto const target = "http://127.0.0.1:" + std::to_string(agent.port()) + "/resolve?url=" + source;

    std::vector<double> totals;
    Split sum;
    // Each round times one full request, takes the tool share from the wrapper lines and reports
    // own as total minus yt-dlp minus ffprobe.
    for (int i = 0; i < rounds; ++i) {
        auto const start = std::chrono::steady_clock::now();
        auto const body = get(target);
        auto const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // An answer without a "preview" key ends the bench, and the answer is printed.
        must(body.find("\"preview\"") != std::string::npos, "resolve answer: " + body);
        auto const split = read_split();
        std::printf("round %d: total %.1f ms  yt-dlp %.1f ms  ffprobe %.1f ms  own %.1f ms\n", i + 1, ms, split.yt_dlp,
                    split.ffprobe, ms - split.yt_dlp - split.ffprobe);
        totals.push_back(ms);
        sum.yt_dlp += split.yt_dlp;
        sum.ffprobe += split.ffprobe;
    }
    // Percentages are of the summed total, so 300 ms of yt-dlp in 1000 ms overall is 30%.
    double const total = std::accumulate(totals.begin(), totals.end(), 0.0);
    std::printf("mean of %d: total %.1f ms  yt-dlp %.1f ms (%.0f%%)  ffprobe %.1f ms (%.0f%%)  own %.1f ms (%.0f%%)\n",
                rounds, total / rounds, sum.yt_dlp / rounds, 100 * sum.yt_dlp / total, sum.ffprobe / rounds,
                100 * sum.ffprobe / total, (total - sum.yt_dlp - sum.ffprobe) / rounds,
                100 * (total - sum.yt_dlp - sum.ffprobe) / total);

    ::kill(server.pid(), SIGTERM);
    (void)server.wait();
    // The HTTPS server has been stopped and reaped above; the error code keeps a failed removal
    // from throwing.
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
