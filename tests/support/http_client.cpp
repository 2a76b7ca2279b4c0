/*
 * A minimal blocking HTTP/1.1 client over one TCP socket: the constructor connects, request()
 * formats and sends the bytes, then read_response() parses status line, headers and body out of a
 * shared buffer_ that fill() appends to. Every read is bounded by one deadline computed at the
 * start of the response, so a stalled server makes a read return nullopt rather than hang. Bytes
 * past the end of one response stay in buffer_ and are parsed as the start of the next, which is
 * what lets several requests share a keep-alive connection.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace morvane::test {

namespace {

// The size check comes first so strncasecmp compares every byte of both views; unequal lengths
// never match.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A deadline already passed gives 0, so poll returns at once instead of getting a negative
// timeout, which would mean waiting forever.
[[nodiscard]] int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (auto const& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t HttpResponse::count(std::string_view name) const {
    std::size_t n = 0;
    for (auto const& [key, value] : headers) {
        n += iequals(key, name) ? 1 : 0;
    }
    return n;
}

HttpConnection::HttpConnection(std::uint16_t port, std::string_view address) : port_{port} {
    bool const v6 = address.find(':') != std::string_view::npos;
    fd_.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_) {
        throw std::runtime_error{std::string{"socket: "} + std::strerror(errno)};
    }
    int one = 1;
    (void)::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string const text{address};
    int rc = -1;
    if (v6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        ::inet_pton(AF_INET6, text.c_str(), &sa.sin6_addr);
        rc = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, text.c_str(), &sa.sin_addr);
        rc = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (rc != 0) {
        throw std::runtime_error{"connect to " + text + ":" + std::to_string(port) + ": " + std::strerror(errno)};
    }
}

// Loops because send may accept only part of the bytes; MSG_NOSIGNAL turns a write to a closed
// peer into an EPIPE error that is thrown, instead of a SIGPIPE that would end the test process.
void HttpConnection::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        auto const n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error{std::string{"send: "} + std::strerror(errno)};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One recv per call of up to 16 KiB; callers loop until buffer_ holds what they need. EINTR from
// poll or recv retries against the same deadline.
bool HttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd_.get(), POLLIN, 0};
    for (;;) {
        int const rc = ::poll(&p, 1, remaining_ms(deadline));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return false;
        }
        char chunk[16384];
        auto const n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// Lines end only at CRLF; the terminator is dropped from buffer_ and not returned, so an empty
// string means a blank line.
std::optional<std::string> HttpConnection::read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (auto const eol = buffer_.find("\r\n"); eol != std::string::npos) {
            std::string line = buffer_.substr(0, eol);
            buffer_.erase(0, eol + 2);
            return line;
        }
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
}

// Takes exactly n bytes off the front of buffer_ and leaves any extra there for the next read.
bool HttpConnection::read_exact(std::size_t n, std::string& out, std::chrono::steady_clock::time_point deadline) {
    while (buffer_.size() < n) {
        if (!fill(deadline)) {
            return false;
        }
    }
    out.append(buffer_, 0, n);
    buffer_.erase(0, n);
    return true;
}

std::optional<HttpResponse> HttpConnection::read_response(bool head_request, std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    HttpResponse response;
    std::optional<std::string> line;
    // The first pass has status 0 and records nothing; each 1xx line read before the final one is
    // pushed to interim on the next pass, and headers are cleared each time so only the final
    // answer's headers remain.
    do { // skip interim answers (100 Continue)
        if (response.status != 0) {
            response.interim.push_back(response.status);
        }
        line = read_line(deadline);
        if (!line || line->size() < 12 || line->compare(0, 5, "HTTP/") != 0) {
            return std::nullopt;
        }
        // The status sits at offset 9 of a line such as "HTTP/1.1 200 OK", which is why lines
        // shorter than 12 characters are rejected above.
        response.status = std::stoi(line->substr(9, 3));
        response.headers.clear();
        for (;;) {
            auto header = read_line(deadline);
            if (!header) {
                return std::nullopt;
            }
            if (header->empty()) {
                break;
            }
            auto const colon = header->find(':');
            if (colon == std::string::npos) {
                return std::nullopt;
            }
            auto value = header->substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            response.headers.emplace_back(header->substr(0, colon), value);
        }
    } while (response.status >= 100 && response.status < 200);

    // These answers carry no body whatever their headers say, so reading one would consume the
    // next response or wait out the deadline.
    if (head_request || response.status == 204 || response.status == 304) {
        return response;
    }
    auto const te = response.header("transfer-encoding");
    // Chunked encoding is checked before Content-Length, so it wins when both are present.
    if (te && iequals(*te, "chunked")) {
        response.chunked = true;
        for (;;) {
            auto size_line = read_line(deadline);
            if (!size_line) {
                return std::nullopt;
            }
            // The size is hex and parsing stops at the first non-hex character, so "1a;ext" gives
            // 26 and "0" ends the body.
            auto const size = std::stoull(*size_line, nullptr, 16);
            if (size == 0) {
                for (;;) { // trailers
                    auto trailer = read_line(deadline);
                    if (!trailer) {
                        return std::nullopt;
                    }
                    if (trailer->empty()) {
                        return response;
                    }
                }
            }
            std::string crlf;
            // Each chunk's data is followed by a CRLF that is read and discarded.
            if (!read_exact(size, response.body, deadline) || !read_exact(2, crlf, deadline)) {
                return std::nullopt;
            }
        }
    }
    if (auto const length = response.header("content-length")) {
        if (!read_exact(std::stoull(*length), response.body, deadline)) {
            return std::nullopt;
        }
        return response;
    }
    // With neither framing the body runs until the server closes or the deadline passes, and the
    // whole buffer becomes the body.
    while (fill(deadline)) {
    }
    response.body = std::move(buffer_);
    // Resets the moved-from buffer to a known empty state for any later read.
    buffer_.clear();
    return response;
}

bool HttpConnection::readable(std::chrono::milliseconds timeout) {
    // Bytes already buffered count as readable without touching the socket.
    if (!buffer_.empty()) {
        return true;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int rc = 0;
    do {
        // POLLIN is also reported at end of stream, so a closed connection returns true as well.
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

bool HttpConnection::wait_closed(std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    pollfd p{fd_.get(), POLLIN, 0};
    // One byte is read to tell data from end of stream: recv returning 0, or failing as on a
    // reset, means closed; any data byte means the server sent more, giving false.
    while (remaining_ms(deadline) > 0) {
        int const rc = ::poll(&p, 1, remaining_ms(deadline));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return false;
        }
        char byte;
        auto const n = ::recv(fd_.get(), &byte, 1, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n <= 0;
    }
    return false;
}

std::string format_request(std::uint16_t port, std::string_view method, std::string_view target,
                           HeaderList const& headers, std::string_view body) {
    std::string out;
    out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    bool has_host = false;
    bool has_length = false;
    for (auto const& [name, value] : headers) {
        if (iequals(name, "host")) {
            has_host = true;
            // An empty Host value still sets has_host, so neither it nor the default Host line is
            // written.
            if (value.empty()) {
                continue;
            }
        }
        // A caller-given Transfer-Encoding also suppresses the added Content-Length, e.g. a
        // chunked body is sent unchanged.
        if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) {
            has_length = true;
        }
        out.append(name).append(": ").append(value).append("\r\n");
    }
    if (!has_host) {
        out.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
    }
    if (!body.empty() && !has_length) {
        out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    out.append("\r\n").append(body);
    return out;
}

std::optional<HttpResponse> HttpConnection::request(std::string_view method, std::string_view target,
                                                    HeaderList const& headers, std::string_view body,
                                                    std::chrono::milliseconds timeout) {
    try {
        // A failed send is reported like a cut connection, as nullopt, rather than as an
        // exception.
        send_raw(format_request(port_, method, target, headers, body));
    } catch (std::runtime_error const&) {
        return std::nullopt;
    }
    // Only the exact uppercase method "HEAD" skips body reading.
    return read_response(method == "HEAD", timeout);
}

HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          HeaderList const& headers, std::string_view body) {
    // A fresh connection per call, with the default 30-second timeout.
    HttpConnection connection{port};
    auto response = connection.request(method, target, headers, body);
    if (!response) {
        throw std::runtime_error{"no answer to " + std::string{method} + " " + std::string{target}};
    }
    return *response;
}

} // namespace morvane::test
