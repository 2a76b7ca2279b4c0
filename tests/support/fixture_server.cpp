/*
 * Runs a Python HTTP server as a child over a folder, with fault options: TLS, throttled bodies, a
 * stall or a cut after some bytes, 403 answers for the first requests, ignored ranges, redirects
 * and faults limited to one request. start() passes only the options that are set, the constructor
 * waits for the child's "port N" line, and url() picks https when a certificate was given. Each
 * request is logged as a JSON line that requests() reads back; the destructor sends SIGTERM.
 */
#include "support/fixture_server.h"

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

// Every request takes a 1-based number under the lock, which also keeps log lines whole, and is
// logged before any other check, so 403s and redirects are recorded too. The path is unquoted and
// resolved with realpath; anything outside the root, such as through "..", or not a file gets 404.
// Ranges are served as in the plain file server unless ignored; .mp4, .m4a and .m4v go out as
// video/mp4, .html as text/html, others as octet-stream. With a certificate the listening socket
// is wrapped without handshaking on accept, so each handshake happens on first use in the
// request's thread.
constexpr char const* server_script = R"PY(
import argparse, http.server, json, os, re, socket, ssl, threading, time, urllib.parse

p = argparse.ArgumentParser()
p.add_argument("root")
p.add_argument("log")
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--throttle", type=int, default=0)
p.add_argument("--stall-after", type=int, default=-1)
p.add_argument("--close-after", type=int, default=-1)
p.add_argument("--forbid-first", type=int, default=0)
p.add_argument("--ignore-range", action="store_true")
p.add_argument("--redirect-to")
p.add_argument("--fault-request", type=int, default=0)
a = p.parse_args()
lock = threading.Lock()
seen = [0]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.serve(False)

    def do_GET(self):
        self.serve(True)

    def plain(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve(self, with_body):
        with lock:
            seen[0] += 1
            number = seen[0]
            with open(a.log, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": list(self.headers.items())}) + "\n")
        faulty = a.fault_request in (0, number)
        if number <= a.forbid_first:
            return self.plain(403, "Forbidden")
        if a.redirect_to:
            self.send_response(302)
            self.send_header("Location", a.redirect_to + self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        rel = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        path = os.path.realpath(os.path.join(a.root, rel))
        if not path.startswith(os.path.realpath(a.root) + os.sep) or not os.path.isfile(path):
            return self.plain(404, "File not found")
        size = os.path.getsize(path)
        start, end, status = 0, size - 1, 200
        m = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", "").strip())
        if m and (m.group(1) or m.group(2)) and not a.ignore_range:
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
        ctype = "video/mp4" if path.endswith((".mp4", ".m4a", ".m4v")) else "text/html" if path.endswith(".html") \
            else "application/octet-stream"
        self.send_header("Content-Type", ctype)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if not with_body:
            return
        chunk_size = max(1, min(65536, a.throttle // 20)) if a.throttle else 65536
        sent = 0
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                limit = chunk_size
                for stop in (a.stall_after, a.close_after):
                    if stop >= 0 and faulty:
                        limit = min(limit, max(0, stop - sent))
                if limit == 0:
                    if a.stall_after >= 0 and sent >= a.stall_after and faulty:
                        while True:
                            time.sleep(3600)
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                chunk = f.read(min(limit, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                self.wfile.flush()
                sent += len(chunk)
                left -= len(chunk)
                if a.throttle:
                    time.sleep(len(chunk) / a.throttle)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if a.cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

proc::Child start(std::filesystem::path const& root, std::filesystem::path const& log,
                  FixtureServerOptions const& options) {
    auto cmd = proc::command("/usr/bin/python3");
    cmd.add_args({"-u", "-c", server_script, root.string(), log.string()});
    // The certificate and key are loaded into a server TLS context, and url() then writes https.
    if (options.tls) {
        cmd.add_args({"--cert", options.tls->certificate.string(), "--key", options.tls->key.string()});
    }
    // Bytes per second: bodies go in chunks of a twentieth of it (at least 1, at most 64 KiB),
    // each followed by a sleep of its length divided by the rate; 100000 gives 5000-byte chunks
    // 0.05 s apart.
    if (options.throttle > 0) {
        cmd.add_args({"--throttle", std::to_string(options.throttle)});
    }
    // Once this many body bytes of a faulty response are sent, the handler sleeps forever and
    // holds the connection open; with 1000 and 64 KiB chunks the first chunk is cut to 1000 bytes,
    // then it stalls.
    if (options.stall_after) {
        cmd.add_args({"--stall-after", std::to_string(*options.stall_after)});
    }
    // Once this many body bytes of a faulty response are sent, the socket is shut down in both
    // directions. The count is per response, and when both limits are set the smaller applies,
    // stalling only if the stall limit is reached.
    if (options.close_after) {
        cmd.add_args({"--close-after", std::to_string(*options.close_after)});
    }
    // Requests numbered up to this count get 403 "Forbidden" before any other handling.
    if (options.forbid_first > 0) {
        cmd.add_args({"--forbid-first", std::to_string(options.forbid_first)});
    }
    // A Range header is then ignored and the whole file comes back with 200.
    if (options.ignore_range) {
        cmd.arg("--ignore-range");
    }
    // Every request gets a 302 to this prefix followed by its own path and query, with no body.
    if (options.redirect_to) {
        cmd.add_args({"--redirect-to", *options.redirect_to});
    }
    // Limits the stall and close faults to the request with this number; 0, the script's default,
    // applies them to every request.
    if (options.fault_request) {
        cmd.add_args({"--fault-request", std::to_string(*options.fault_request)});
    }
    cmd.stdout_mode = proc::Stdio::Pipe; // only the "port N" line is written there
    cmd.stderr_mode = proc::Stdio::Null; // tracebacks of clients that hang up early
    return proc::spawn(cmd);
}

} // namespace

// Equal lengths plus a case-blind compare over that length mean the same name; the first match
// wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (auto const& [key, value] : headers) {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

FixtureServer::FixtureServer(std::filesystem::path root, FixtureServerOptions options)
    : state_{"morvane-fixture-http"}, tls_{options.tls.has_value()}, child_{start(root, state_ / "requests.jsonl",
                                                                                  options)} {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    std::string seen;
    std::regex const port_re{"port ([0-9]+)\n"};
    // Text is collected across reads since the port line may arrive split; a timed-out poll loops
    // to the deadline check, and a 0-byte read means the child ended before it listened.
    while (port_ == 0) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error{"fixture server did not start: " + seen};
        }
        pollfd pfd{child_.stdout_pipe().get(), POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[512];
        ssize_t const n = ::read(child_.stdout_pipe().get(), buf, sizeof buf);
        if (n <= 0) {
            throw std::runtime_error{"fixture server exited: " + seen};
        }
        seen.append(buf, static_cast<std::size_t>(n));
        if (std::smatch m; std::regex_search(seen, m, port_re)) {
            port_ = std::stoi(m[1]);
        }
    }
}

FixtureServer::~FixtureServer() {
    // kill with 0 or -1 would reach a process group or every process, so only a real pid is
    // signalled.
    if (child_.pid() > 1) {
        ::kill(child_.pid(), SIGTERM);
    }
    // ~Child reaps it.
}

std::string FixtureServer::url(std::string_view relative_path) const {
    return std::string{tls_ ? "https" : "http"} + "://127.0.0.1:" + std::to_string(port_) + "/" +
           std::string{relative_path};
}

// A missing log means no requests yet; unparsable lines are skipped, and headers come as [name,
// value] pairs in arrival order.
std::vector<RecordedRequest> FixtureServer::requests() const {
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
