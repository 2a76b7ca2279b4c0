/*
 * Runs a small Python HTTP server as a child process over a folder and tracks it from C++. The
 * constructor starts the child, then reads its stdout until the "port N" line appears, so port(),
 * url() and requests() are usable once it returns. The server appends each request as one JSON
 * line to a log in a private temporary folder, which requests() reads back; the destructor sends
 * SIGTERM.
 */
#include "support/file_server.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace morvane::test {

namespace {

constexpr char const* server_script = R"PY(
import http.server, json, os, re, sys
root, log = sys.argv[1], sys.argv[2]

class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, *args):
        pass

    def record(self):
        line = json.dumps({"method": self.command, "path": self.path, "headers": list(self.headers.items())})
        with open(log, "a") as f:
            f.write(line + "\n")

    def do_HEAD(self):
        self.record()
        self.serve(False)

    def do_GET(self):
        self.record()
        self.serve(True)

    def serve(self, with_body):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self.send_error(404, "File not found")
            return
        size = os.path.getsize(path)
        start, end, status = 0, size - 1, 200
        m = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", "").strip())
        if m and (m.group(1) or m.group(2)):
            if m.group(1):
                start = int(m.group(1))
                end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            else:
                start = max(0, size - int(m.group(2)))
            if start >= size or start > end:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if not with_body:
            return
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = f.read(min(65536, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// The script goes in with -c and takes the root and the log path as its two arguments; -u keeps
// its output unbuffered.
proc::Child start(std::filesystem::path const& root, std::filesystem::path const& log) {
    auto cmd = proc::command("/usr/bin/python3");
    cmd.add_args({"-u", "-c", server_script, root.string(), log.string()});
    cmd.stdout_mode = proc::Stdio::Pipe; // only the "port N" line is written there
    cmd.stderr_mode = proc::Stdio::Null; // tracebacks of clients that hang up early
    return proc::spawn(cmd);
}

} // namespace

// Equal lengths plus a case-blind compare over that length mean the same name; the first match in
// arrival order wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (auto const& [key, value] : headers) {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// state_ is declared before child_, so the folder exists before start() gives the child its log
// path inside it.
FileServer::FileServer(std::filesystem::path root)
    : state_{"morvane-http"}, child_{start(root, state_ / "requests.jsonl")} {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    std::string seen;
    std::regex const port_re{"port ([0-9]+)\n"};
    // Text is collected across reads because the port line may arrive in pieces. A poll that times
    // out or is interrupted loops back to the deadline check; a read of 0 bytes means the child
    // closed its output before it listened.
    while (port_ == 0) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error{"file server did not start: " + seen};
        }
        pollfd pfd{child_.stdout_pipe().get(), POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[512];
        ssize_t const n = ::read(child_.stdout_pipe().get(), buf, sizeof buf);
        if (n <= 0) {
            throw std::runtime_error{"file server exited: " + seen};
        }
        seen.append(buf, static_cast<std::size_t>(n));
        if (std::smatch m; std::regex_search(seen, m, port_re)) {
            port_ = std::stoi(m[1]);
        }
    }
}

FileServer::~FileServer() {
    // A pid of 0 or -1 would signal a process group or every process, so only a real child pid is
    // signalled.
    if (child_.pid() > 1) {
        ::kill(child_.pid(), SIGTERM);
    }
    // ~Child reaps it.
}

std::string FileServer::url(std::string_view relative_path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string{relative_path};
}

// No log file yet means no request has arrived; a line that does not parse is skipped, and each
// header is a [name, value] pair.
std::vector<RecordedRequest> FileServer::requests() const {
    std::vector<RecordedRequest> out;
    std::error_code ec;
    if (!std::filesystem::exists(state_ / "requests.jsonl", ec)) {
        return out;
    }
    std::istringstream in{read_file(state_ / "requests.jsonl")};
    std::string line;
    while (std::getline(in, line)) {
        auto const j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) {
            continue; // a line still being written
        }
        RecordedRequest r{j.value("method", ""), j.value("path", ""), {}};
        for (auto const& h : j["headers"]) {
            r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        }
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace morvane::test
