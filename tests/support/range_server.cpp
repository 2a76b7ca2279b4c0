/*
 * A minimal HTTP/1.1 server for tests that answers registered paths. One acceptor thread starts a
 * thread for each connection. Each connection reads one request head, looks up the handler by path
 * without the query, and logs an Exchange before it sends. The reply may be cut short at
 * stall_after and held open until release_stalls or destruction. mutex_ guards the handlers, the
 * log, the open sockets and the stall flag. changed_ wakes threads holding a stalled reply and
 * callers of wait_all_finished.
 */
#include "support/range_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace morvane::test {

namespace {

// ASCII case-insensitive equality, used for header names in both requests and replies.
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Strips spaces and tabs at both ends and a stray carriage return at the end.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Reason phrase for the status line; any status not listed gets the word "Status".
std::string reason(unsigned status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    default:
        return "Status";
    }
}

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. The loop resends after
// partial writes and gives false on error or a zero-byte send.
bool send_all(int fd, char const* data, std::size_t n) {
    while (n > 0) {
        ssize_t const w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) {
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

// Returns the first header whose name matches regardless of case; later duplicates are ignored.
std::optional<std::string> RangeServer::Request::header(std::string_view name) const {
    for (auto const& [n, v] : headers) {
        if (iequal(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

RangeServer::RangeServer(std::string bind_address, std::uint16_t port) : host_{bind_address} {
    bool const v6 = bind_address.find(':') != std::string::npos;
    listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw std::runtime_error{"socket failed"};
    }
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, bind_address.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, bind_address.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    // On bind or listen failure the socket is closed here, because the destructor does not run for
    // a throwing constructor.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error{"bind/listen failed"};
    }
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // The acceptor starts last, after port_ and listen_fd_ are set.
    acceptor_ = std::thread{[this] { accept_loop(); }};
}

RangeServer::~RangeServer() {
    // Order matters. First the server stops, releases stalls and shuts down the open sockets, so
    // connection threads blocked in recv, send or the stall wait return. The acceptor joins next;
    // it notices stopping_ within one 100 ms poll. Only then are connections_ collected, so no
    // thread is added after the swap.
    stopping_ = true;
    {
        std::lock_guard lock{mutex_};
        stalls_released_ = true;
        for (int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    changed_.notify_all();
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock{mutex_};
        threads.swap(connections_);
    }
    for (auto& t : threads) {
        t.join();
    }
    ::close(listen_fd_);
}

std::string RangeServer::url(std::string_view path) const {
    std::string const host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return "http://" + host + ":" + std::to_string(port_) + std::string{path};
}

void RangeServer::serve_bytes(std::string path, std::string bytes, std::string content_type) {
    // The bytes and content type are moved into the handler once and served to every matching
    // request through range_reply.
    respond(std::move(path), [bytes = std::move(bytes), content_type = std::move(content_type)](Request const& r) {
        return range_reply(r, bytes, content_type);
    });
}

void RangeServer::redirect(std::string path, std::string location, unsigned status) {
    respond(std::move(path), [location = std::move(location), status](Request const&) {
        // A redirect has only a Location header and an empty body; serve_connection adds
        // Content-Length: 0.
        return Reply{.status = status, .headers = {{"Location", location}}, .body = {}, .stall_after = {}};
    });
}

void RangeServer::respond(std::string path, Handler handler) {
    std::lock_guard lock{mutex_};
    // Registering a path again replaces its handler; the lock is needed because connection threads
    // read handlers_.
    handlers_.insert_or_assign(std::move(path), std::move(handler));
}

std::string RangeServer::etag_of(std::string_view bytes) {
    char text[24];
    // The validator is the byte hash in sixteen hex digits inside quotes, so equal bytes give
    // equal tags within one process.
    std::snprintf(text, sizeof text, "\"%016zx\"", std::hash<std::string_view>{}(bytes));
    return text;
}

std::string RangeServer::last_modified_of(std::string_view bytes) {
    // The hash modulo 86400 picks a time on one fixed day: 3723 gives 01:02:03.
    auto const seconds = std::hash<std::string_view>{}(bytes) % 86400;
    char text[40];
    std::snprintf(text, sizeof text, "Sun, 01 Dec 2024 %02zu:%02zu:%02zu GMT", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

RangeServer::Reply RangeServer::range_reply(Request const& request, std::string const& bytes,
                                            std::string const& content_type, Validators validators) {
    Reply reply;
    reply.headers = {{"Content-Type", content_type}, {"Accept-Ranges", "bytes"}};
    std::optional<std::string> version;
    if (validators == Validators::ETag) {
        version = etag_of(bytes);
        reply.headers.emplace_back("ETag", *version);
    } else if (validators == Validators::LastModified) {
        version = last_modified_of(bytes);
        reply.headers.emplace_back("Last-Modified", *version);
    }
    auto range = request.header("Range");
    // If-Range must equal the current validator exactly; otherwise the Range is ignored and the
    // whole body is sent. Without a validator, version is empty, so any If-Range drops the range.
    if (auto const if_range = request.header("If-Range"); if_range && if_range != version) {
        range.reset();
    }
    std::uint64_t const total = bytes.size();
    // Without a Range header, or with a unit other than bytes, the full body goes out with Reply's
    // default status.
    if (!range || range->rfind("bytes=", 0) != 0) {
        reply.body = bytes;
    } else {
        std::string const range_text = range->substr(6);
        auto const dash = range_text.find('-');
        std::uint64_t const start = std::stoull(range_text.substr(0, dash));
        std::uint64_t end = total ? total - 1 : 0;
        if (dash + 1 < range_text.size()) {
            end = std::min<std::uint64_t>(end, std::stoull(range_text.substr(dash + 1)));
        }
        if (start >= total) {
            reply.status = 416;
            reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
        } else {
            reply.status = 206;
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) +
                                                            "/" + std::to_string(total));
            reply.body = bytes.substr(start, end - start + 1);
        }
    }
    // HEAD reports the length the GET would carry and drops the body; serve_connection keeps this
    // Content-Length instead of writing 0.
    if (request.method == "HEAD") {
        reply.headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
        reply.body.clear();
    }
    return reply;
}

void RangeServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms poll lets the loop notice stopping_ without a connection arriving.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        int const fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock{mutex_};
        // The fd is registered under the same lock as its thread, so the destructor can shut down
        // every open socket. Each thread removes its fd and closes it when done, and exceptions
        // from serving are swallowed.
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] {
            try {
                serve_connection(fd);
            } catch (...) {
            }
            std::lock_guard inner{mutex_};
            std::erase(open_fds_, fd);
            ::close(fd);
        });
    }
}

// Returns the entry's index, which stays valid because log_ only grows.
std::size_t RangeServer::begin_exchange(Request request) {
    std::lock_guard lock{mutex_};
    log_.push_back(Exchange{std::move(request), 0, false, false});
    changed_.notify_all();
    return log_.size() - 1;
}

void RangeServer::serve_connection(int fd) {
    std::string buffer;
    std::size_t header_end = std::string::npos;
    char chunk[4096];
    // Reads only up to the blank line after the headers; any request body is ignored. stopping_ is
    // checked every 100 ms.
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (stopping_) {
            return;
        }
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        ssize_t const r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r <= 0) {
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(r));
    }
    Request request;
    std::string_view head{buffer.data(), header_end};
    auto const first_end = head.find("\r\n");
    // "GET /a?x=1 HTTP/1.1" gives method "GET" and target "/a?x=1".
    std::string_view const line = head.substr(0, first_end);
    auto const sp1 = line.find(' ');
    auto const sp2 = line.find(' ', sp1 + 1);
    request.method = std::string{line.substr(0, sp1)};
    request.target = std::string{line.substr(sp1 + 1, sp2 - sp1 - 1)};
    std::string_view rest = first_end == std::string_view::npos ? std::string_view{} : head.substr(first_end + 2);
    while (!rest.empty()) {
        auto const e = rest.find("\r\n");
        std::string_view const h = rest.substr(0, e);
        auto const colon = h.find(':');
        // Lines without a colon are skipped, and values are trimmed.
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(std::string{h.substr(0, colon)}, std::string{trim(h.substr(colon + 1))});
        }
        if (e == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(e + 2);
    }
    // The query is dropped for lookup: "/a?x=1" finds the handler of "/a".
    std::string const path = request.target.substr(0, request.target.find('?'));
    Handler handler;
    {
        std::lock_guard lock{mutex_};
        if (auto it = handlers_.find(path); it != handlers_.end()) {
            // The handler is copied under the lock and called outside it, so a slow handler does
            // not block other connections or registrations.
            handler = it->second;
        }
    }
    Reply reply =
        handler ? handler(request) : Reply{.status = 404, .headers = {}, .body = "not found", .stall_after = {}};
    // The exchange is logged after the handler runs and before anything is sent, so tests can see
    // requests whose reply is still stalled.
    std::size_t const index = begin_exchange(request);

    bool has_length = std::any_of(reply.headers.begin(), reply.headers.end(),
                                  [](auto const& h) { return iequal(h.first, "Content-Length"); });
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (auto const& [n, v] : reply.headers) {
        out += n + ": " + v + "\r\n";
    }
    if (!has_length) {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    // Every connection carries exactly one request and reply.
    out += "Connection: close\r\n\r\n";
    bool ok = send_all(fd, out.data(), out.size());
    // With a 100-byte body and stall_after 40, only 40 bytes go out, and the connection then waits
    // for release.
    std::size_t const limit = reply.stall_after ? std::min(*reply.stall_after, reply.body.size()) : reply.body.size();
    std::size_t sent = 0;
    // The body goes out in 64 KiB chunks, and body_bytes_sent is updated after each so tests can
    // watch progress.
    while (ok && sent < limit) {
        std::size_t const n = std::min<std::size_t>(65536, limit - sent);
        ok = send_all(fd, reply.body.data() + sent, n);
        if (ok) {
            sent += n;
            std::lock_guard lock{mutex_};
            log_[index].body_bytes_sent = sent;
        }
    }
    if (ok && reply.stall_after) {
        std::unique_lock lock{mutex_};
        changed_.wait(lock, [&] { return stalls_released_ || stopping_.load(); });
    }
    std::lock_guard lock{mutex_};
    // body_complete is true only when every byte was sent, so a stalled reply that was cut short
    // counts as incomplete.
    log_[index].body_complete = ok && sent == reply.body.size();
    log_[index].finished = true;
    changed_.notify_all();
}

std::vector<RangeServer::Exchange> RangeServer::exchanges(std::string_view path) const {
    std::lock_guard lock{mutex_};
    std::vector<Exchange> out;
    for (auto const& e : log_) {
        // An empty path selects every exchange; the others compare the target without its query.
        if (path.empty() || e.request.target.substr(0, e.request.target.find('?')) == path) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<RangeServer::Request> RangeServer::requests(std::string_view path) const {
    std::vector<Request> out;
    // Works on copies from exchanges(), so the log lock is not held here.
    for (auto& e : exchanges(path)) {
        out.push_back(std::move(e.request));
    }
    return out;
}

bool RangeServer::wait_all_finished(std::string_view path, int limit_ms) const {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{limit_ms};
    std::unique_lock lock{mutex_};
    // True once every logged exchange for the path, or every exchange at all, has finished; false
    // when the deadline passes first. An empty log is true at once.
    return changed_.wait_until(lock, deadline, [&] {
        return std::all_of(log_.begin(), log_.end(), [&](Exchange const& e) {
            return e.finished || (!path.empty() && e.request.target.substr(0, e.request.target.find('?')) != path);
        });
    });
}

void RangeServer::release_stalls() {
    {
        std::lock_guard lock{mutex_};
        // Once set, the flag stays set, so replies that stall later do not wait at all.
        stalls_released_ = true;
    }
    changed_.notify_all();
}

} // namespace morvane::test
