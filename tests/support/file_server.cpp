#include "support/file_server.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>

namespace morvane::test {

namespace {

proc::Child start(std::filesystem::path const& root) {
    auto cmd = proc::command("/usr/bin/python3");
    cmd.add_args({"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root.string()});
    cmd.stdout_mode = proc::Stdio::Pipe; // only the "Serving HTTP on ... port N" line is written there
    cmd.stderr_mode = proc::Stdio::Null; // the request log
    return proc::spawn(cmd);
}

} // namespace

FileServer::FileServer(std::filesystem::path root) : child_{start(root)} {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    std::string seen;
    std::regex const port_re{"port ([0-9]+) "};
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
    if (child_.pid() > 1) {
        ::kill(child_.pid(), SIGTERM);
    }
    // ~Child reaps it.
}

std::string FileServer::url(std::string_view relative_path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string{relative_path};
}

} // namespace morvane::test
