#include "preview/tool_proxy.h"

#include "platform/peer_uid.h"
#include "platform/write_all.h"
#include "preview/http_message.h"
#include "preview/preview_client.h"
#include "preview/secret_text.h"
#include "preview/target_protection.h"
#include "preview/url_host.h"
#include "toolchain/tool_network.h"
#include "toolchain/strings_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvane::http {

namespace {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kUser = "morvane";

[[noreturn]] void throw_errno(char const* what) {
    throw std::system_error{errno, std::generic_category(), what};
}

std::string base64(std::string_view in) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned const n = unsigned{static_cast<unsigned char>(in[i])} << 16 |
                           unsigned{static_cast<unsigned char>(in[i + 1])} << 8 | static_cast<unsigned char>(in[i + 2]);
        out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
    }
    if (i + 1 == in.size()) {
        unsigned const n = unsigned{static_cast<unsigned char>(in[i])} << 16;
        out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned const n =
            unsigned{static_cast<unsigned char>(in[i])} << 16 | unsigned{static_cast<unsigned char>(in[i + 1])} << 8;
        out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
    }
    return out;
}

int remaining_ms(Clock::time_point deadline) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

void answer(int fd, std::string_view status, std::string_view body, std::string_view extra = {}) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out +=
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    out += extra;
    out += "\r\n";
    out += body;
    (void)send_all(fd, out);
}

// Reads until the blank line that ends a head; the bytes past it stay in `buffer` after the head. False when the
// peer closed, the head grew past the limit, the deadline passed or the proxy stops.
std::optional<std::size_t> read_head(int fd, int stop, std::string& buffer, Clock::time_point deadline) {
    std::array<char, 4096> chunk{};
    while (true) {
        if (auto const end = buffer.find("\r\n\r\n"); end != std::string::npos) {
            return end + 4 <= kHeadLimit ? std::optional<std::size_t>{end + 4} : std::nullopt;
        }
        if (buffer.size() > kHeadLimit) {
            return std::nullopt;
        }
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
        auto const ready = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || fds[1].revents != 0) {
            return std::nullopt;
        }
        auto const n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

struct Head {
    std::string method;
    std::string target;
    std::string version;
    Headers headers;

    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
        return find_header(headers, name);
    }
};

// The header lines of a head after its first line, up to the blank line; nullopt for a malformed line.
std::optional<Headers> parse_headers(std::string_view rest) {
    Headers headers;
    while (!rest.empty()) {
        auto const end = rest.find("\r\n");
        auto const line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        if (line.empty()) {
            break;
        }
        auto const colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') {
            return std::nullopt;
        }
        headers.emplace_back(std::string{line.substr(0, colon)}, std::string{strings::trim(line.substr(colon + 1))});
    }
    return headers;
}

std::optional<Head> parse_head(std::string_view text) {
    auto const line_end = text.find("\r\n");
    auto const first = text.substr(0, line_end);
    auto const sp1 = first.find(' ');
    auto const sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
        return std::nullopt;
    }
    Head head{std::string{first.substr(0, sp1)},
              std::string{first.substr(sp1 + 1, sp2 - sp1 - 1)},
              std::string{first.substr(sp2 + 1)},
              {}};
    if (!head.version.starts_with("HTTP/1.") || head.target.empty() ||
        head.target.find_first_of(" \t") != std::string::npos) {
        return std::nullopt;
    }
    auto headers = parse_headers(text.substr(line_end + 2));
    if (!headers) {
        return std::nullopt;
    }
    head.headers = std::move(*headers);
    return head;
}

// The length of a request's body: 0 without a Content-Length, nullopt when it cannot be told (a transfer coding,
// a bad or repeated length), since then the end of the request is unknown.
std::optional<std::uint64_t> declared_length(Headers const& headers) {
    std::optional<std::uint64_t> length;
    for (auto const& [name, value] : headers) {
        if (strings::iequals(name, "Transfer-Encoding")) {
            return std::nullopt;
        }
        if (strings::iequals(name, "Content-Length")) {
            std::uint64_t n = 0;
            auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (length || value.empty() || error != std::errc{} || end != value.data() + value.size()) {
                return std::nullopt;
            }
            length = n;
        }
    }
    return length.value_or(0);
}

bool hop_by_hop(std::string_view name) {
    for (auto const* h : {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "proxy-authenticate",
                          "te", "trailer", "upgrade"}) {
        if (strings::iequals(name, h)) {
            return true;
        }
    }
    return false;
}

// A socket connected to the first of the addresses that accepts within the deadline; invalid when none does, with
// the error of the last attempt in `error`.
UniqueFd connect_any(std::vector<ip::address> const& addresses, std::uint16_t port, Clock::time_point deadline,
                     int stop, int& error) {
    error = EHOSTUNREACH;
    for (auto const& address : addresses) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.is_v4()) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
            sin->sin_family = AF_INET;
            sin->sin_port = htons(port);
            sin->sin_addr.s_addr = htonl(address.to_v4().to_uint());
            length = sizeof(sockaddr_in);
        } else {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(port);
            auto const bytes = address.to_v6().to_bytes();
            std::memcpy(sin6->sin6_addr.s6_addr, bytes.data(), bytes.size());
            sin6->sin6_scope_id = address.to_v6().scope_id();
            length = sizeof(sockaddr_in6);
        }
        UniqueFd fd{::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        if (!fd) {
            error = errno;
            continue;
        }
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
            if (errno != EINPROGRESS) {
                error = errno;
                continue;
            }
            std::array<pollfd, 2> fds{pollfd{fd.get(), POLLOUT, 0}, pollfd{stop, POLLIN, 0}};
            int ready = 0;
            do {
                ready = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0 || fds[1].revents != 0) {
                error = ETIMEDOUT;
                return {};
            }
            int failed = 0;
            socklen_t size = sizeof(failed);
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failed, &size) != 0 || failed != 0) {
                error = failed != 0 ? failed : errno;
                continue;
            }
        }
        int const flags = ::fcntl(fd.get(), F_GETFL);
        (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    return {};
}

void set_send_timeout(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// One relayed http request (not a tunnel): the request's body goes up, exactly as many bytes as it declared, and
// one answer comes down, its head rewritten so that the client opens a new connection for its next request.
struct OneAnswer {
    std::uint64_t request_body = 0; // bytes of the body still to go up
    bool head_request = false;      // the answer has no body whatever its head says
};

constexpr std::size_t kAnswerHeadLimit = 64 * 1024;

// The answer's head as it goes to the client: its hop-by-hop fields (and those its Connection field names)
// dropped, "Connection: close" added. Also how many body bytes follow it: nullopt for "until the upstream closes".
struct AnswerHead {
    std::string text;
    int status = 0;
    std::optional<std::uint64_t> body;
};

std::optional<AnswerHead> rewrite_answer_head(std::string_view head, bool head_request) {
    auto const line_end = head.find("\r\n");
    auto const status_line = head.substr(0, line_end);
    int status = 0;
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ' ||
        std::from_chars(status_line.data() + 9, status_line.data() + 12, status).ptr != status_line.data() + 12 ||
        status < 100) {
        return std::nullopt;
    }
    auto const headers = parse_headers(head.substr(line_end + 2));
    if (!headers) {
        return std::nullopt;
    }
    std::vector<std::string> named; // the fields the upstream's Connection field names
    for (auto const& [name, value] : *headers) {
        if (strings::iequals(name, "Connection")) {
            std::string_view rest{value};
            while (!rest.empty()) {
                auto const comma = rest.find(',');
                named.emplace_back(strings::trim(rest.substr(0, comma)));
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        }
    }
    AnswerHead out{std::string{status_line} + "\r\n", status, std::nullopt};
    bool chunked = false;
    for (auto const& [name, value] : *headers) {
        std::string_view const field = name;
        bool const dropped = hop_by_hop(field) || std::any_of(named.begin(), named.end(), [field](auto const& n) {
                                 return strings::iequals(n, field);
                             });
        if (dropped) {
            continue;
        }
        out.text += name + ": " + value + "\r\n";
        if (strings::iequals(name, "Transfer-Encoding")) {
            chunked = true;
        } else if (strings::iequals(name, "Content-Length")) {
            std::uint64_t n = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), n).ptr == value.data() + value.size()) {
                out.body = n;
            }
        }
    }
    out.text += "Connection: close\r\n\r\n";
    if (chunked) {
        out.body.reset();
    }
    if (head_request || status == 204 || status == 304 || status < 200) {
        out.body = 0;
    }
    return out;
}

// Copies bytes until the upstream side ends, either side fails, nothing moves for `idle`, or the proxy stops.
// A tunnel (no `answer`) carries both ways unread. Otherwise the upstream's answer is relayed as OneAnswer says
// and the relay ends with it; a byte the client sends past its request's body ends the relay and is never sent
// on, so nothing unread (a next request with the proxy's credential) reaches the upstream. The client's end of
// input is passed on as a half close.
class Relay {
  public:
    Relay(int client, int upstream, std::optional<OneAnswer> answer)
        : client_{client}, upstream_{upstream}, answer_{answer}, head_sent_{!answer.has_value()} {}

    void run(int stop, std::chrono::milliseconds idle) {
        while (true) {
            std::array<pollfd, 3> fds{pollfd{upstream_, POLLIN, 0}, pollfd{client_open_ ? client_ : -1, POLLIN, 0},
                                      pollfd{stop, POLLIN, 0}};
            auto const ready = ::poll(fds.data(), fds.size(), static_cast<int>(idle.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0 || fds[2].revents != 0) {
                return;
            }
            if (fds[0].revents != 0 && !from_upstream()) {
                return;
            }
            if (client_open_ && fds[1].revents != 0 && !from_client()) {
                return;
            }
        }
    }

  private:
    // False when the relay must end.
    bool from_upstream() {
        auto const n = ::recv(upstream_, buffer_.data(), buffer_.size(), 0);
        if (n <= 0) {
            return false;
        }
        std::string_view const bytes{buffer_.data(), static_cast<std::size_t>(n)};
        return !answer_ ? send_all(client_, bytes) : head_sent_ ? pass_body(bytes) : take_head(bytes);
    }

    bool from_client() {
        std::size_t wanted = buffer_.size();
        if (answer_) {
            // One byte more than the body still owes: a byte past the request shows as such.
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(answer_->request_body, buffer_.size() - 1)) + 1;
        }
        auto const n = ::recv(client_, buffer_.data(), wanted, 0);
        if (n == 0) {
            client_open_ = false;
            (void)::shutdown(upstream_, SHUT_WR);
            return true;
        }
        if (n < 0 || (answer_ && static_cast<std::uint64_t>(n) > answer_->request_body) ||
            !send_all(upstream_, {buffer_.data(), static_cast<std::size_t>(n)})) {
            return false;
        }
        if (answer_) {
            answer_->request_body -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

    // Passes upstream bytes of an answer's body on; false once the answer is complete or the client is gone.
    bool pass_body(std::string_view bytes) {
        if (body_left_) {
            bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(*body_left_, bytes.size())));
            *body_left_ -= bytes.size();
        }
        return send_all(client_, bytes) && !(body_left_ && *body_left_ == 0);
    }

    // Takes upstream bytes of an answer while its head arrives; false when the relay must end.
    bool take_head(std::string_view bytes) {
        head_.append(bytes);
        for (;;) {
            auto const end = head_.find("\r\n\r\n");
            if (end == std::string::npos) {
                return head_.size() <= kAnswerHeadLimit;
            }
            auto const rewritten =
                rewrite_answer_head(std::string_view{head_}.substr(0, end + 4), answer_->head_request);
            if (!rewritten) {
                return false;
            }
            if (rewritten->status < 200 && rewritten->status != 101) {
                // An interim answer (100 Continue): passed on as it came, the final one follows.
                if (!send_all(client_, std::string_view{head_}.substr(0, end + 4))) {
                    return false;
                }
                head_.erase(0, end + 4);
                continue;
            }
            if (!send_all(client_, rewritten->text)) {
                return false;
            }
            head_sent_ = true;
            body_left_ = rewritten->body;
            std::string const rest = head_.substr(end + 4);
            head_.clear();
            return !(body_left_ && *body_left_ == 0) && pass_body(rest);
        }
    }

    int client_;
    int upstream_;
    std::optional<OneAnswer> answer_;
    std::vector<char> buffer_ = std::vector<char>(kChunk);
    bool client_open_ = true;
    std::string head_; // the answer's head while it arrives
    bool head_sent_;   // a tunnel has no head to rewrite
    std::optional<std::uint64_t> body_left_;
};

// The path and query of an absolute URL as RFC 3986 reads it, "/" when empty; the fragment is dropped.
std::string origin_form(std::string_view absolute) {
    auto const scheme_end = absolute.find("://");
    auto rest = absolute.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('#'));
    auto const path_start = rest.find_first_of("/?");
    if (path_start == std::string_view::npos) {
        return "/";
    }
    std::string path{rest.substr(path_start)};
    if (path.front() == '?') {
        path.insert(path.begin(), '/');
    }
    return path;
}

// The relayed streams' headers by key, and the origins their addresses stand for (RelayedStream).
struct Relays {
    std::mutex mutex;
    std::map<std::string, Headers, std::less<>> headers;
};

Relays& relays() {
    // Never destroyed: a proxy thread may still look a key up while the process exits.
    static Relays* const table = new Relays{};
    return *table;
}

std::string hex_text(std::string_view in) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (auto const c : in) {
        auto const b = static_cast<unsigned char>(c);
        out += {hex[b >> 4], hex[b & 15]};
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view in) {
    if (in.size() % 2 != 0) {
        return std::nullopt;
    }
    auto const digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 2) {
        int const hi = digit(in[i]);
        int const lo = digit(in[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

struct RelayTarget {
    std::string url;
    Headers headers;
};

// A relayed address, "http://<key>-<origin in hex>.<kRelayHost><path>": the origin and key ride in the host, so an
// address relative to it, with or without its own path, is relayed too. Nothing for another target or a key that
// is not (or no longer) registered.
std::optional<RelayTarget> relay_target(std::string_view target) {
    constexpr std::string_view scheme = "http://";
    if (!target.starts_with(scheme)) {
        return std::nullopt;
    }
    auto const rest = target.substr(scheme.size());
    auto const host_end = rest.find_first_of("/?");
    auto host = rest.substr(0, host_end);
    // ffmpeg names the port even when it is the default one.
    host = host.substr(0, host.find(':'));
    std::string const suffix = "." + std::string{kRelayHost};
    auto const dash = host.find('-');
    if (!host.ends_with(suffix) || dash == std::string_view::npos) {
        return std::nullopt;
    }
    auto const origin = from_hex(host.substr(dash + 1, host.size() - suffix.size() - dash - 1));
    if (!origin || !(origin->starts_with("http://") || origin->starts_with("https://"))) {
        return std::nullopt;
    }
    std::string path{host_end == std::string_view::npos ? "/" : rest.substr(host_end)};
    if (path.front() == '?') {
        path.insert(path.begin(), '/');
    }
    auto& table = relays();
    std::lock_guard const lock{table.mutex};
    auto const it = table.headers.find(host.substr(0, dash));
    if (it == table.headers.end()) {
        return std::nullopt;
    }
    return RelayTarget{*origin + path.substr(0, path.find('#')), it->second};
}

// Fetches a relayed address with its headers and the tool's Range, and relays the answer.
void serve_relay(int fd, std::string_view method, std::optional<std::string_view> range, RelayTarget target, int stop) {
    auto const* client = PREVIEW_CLIENT();
    if (client == nullptr) {
        answer(fd, "502 Bad Gateway", "connect_failed");
        return;
    }
    UpstreamRequest request{.method = method == "HEAD" ? "HEAD" : "GET",
                            .url = std::move(target.url),
                            .headers = std::move(target.headers)};
    if (range) {
        set_header(request.headers, "Range", std::string{*range});
    }
    std::unique_ptr<UpstreamResponse> response;
    try {
        response = client->send(std::move(request));
    } catch (UpstreamError const& e) {
        bool const blocked = std::string_view{e.what()}.find("blocked") != std::string_view::npos;
        answer(fd, blocked ? "403 Forbidden" : "502 Bad Gateway", blocked ? "blocked_target_host" : "connect_failed");
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response->status()) + " Relayed\r\n";
    for (auto const* name :
         {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges", "Last-Modified", "ETag"}) {
        if (auto const value = response->header(name)) {
            head += std::string{name} + ": " + std::string{*value} + "\r\n";
        }
    }
    head += "Connection: close\r\n\r\n";
    if (!send_all(fd, head) || method == "HEAD") {
        return;
    }
    // A stalled upstream holds the relay only while the tool still waits for it.
    auto const stopped = [stop, fd] {
        std::array<pollfd, 2> p{pollfd{stop, POLLIN, 0}, pollfd{fd, POLLRDHUP, 0}};
        return ::poll(p.data(), p.size(), 0) > 0;
    };
    while (auto const chunk = response->read_chunk(stopped)) {
        if (!send_all(fd, *chunk)) {
            return;
        }
    }
}

// An authority of a CONNECT request: host (name, IPv4 or bracketed IPv6) and a port, nothing else.
bool plain_authority(std::string_view authority) {
    return !authority.empty() && std::all_of(authority.begin(), authority.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_' || c == ':' ||
               c == '[' || c == ']';
    });
}

// The addresses of the host a request goes to, when the guard allows the request's target and all of them (as the
// preview's name-lookup test judges it); nothing for a target it refuses, or a name that does not resolve.
std::optional<HostAddresses> allowed_addresses(Head const& head, std::string const& judged,
                                               std::optional<url::UrlHost> const& parsed, std::uint16_t port) {
    bool const tunnel = head.method == "CONNECT";
    auto const policy = target_policy();
    if (!parsed || !(tunnel ? plain_authority(head.target) : parsed->scheme == "http") ||
        policy.target_blocked(judged) ||
        !(parsed->kind == url::HostKind::Domain || parsed->kind == url::HostKind::Ipv4 ||
          parsed->kind == url::HostKind::Ipv6)) {
        return std::nullopt;
    }
    auto target = host_addresses(*parsed, port, policy);
    if (!target || target->blocked || target->addresses.empty()) {
        return std::nullopt;
    }
    return target;
}

// The head of a relayed request as it goes up: origin form, a Host when it had none, no hop-by-hop field.
std::string upstream_head(Head const& head, url::UrlHost const& parsed) {
    std::string request = head.method + " " + origin_form(head.target) + " " + head.version + "\r\n";
    if (!head.header("Host")) {
        request += "Host: " + parsed.host + (parsed.port ? ":" + std::to_string(*parsed.port) : std::string{}) + "\r\n";
    }
    for (auto const& [name, value] : head.headers) {
        if (!hop_by_hop(name)) {
            request += name + ": " + value + "\r\n";
        }
    }
    request += "Connection: close\r\n\r\n";
    return request;
}

// What goes before the relay: a tunnel's confirmation to the client and the bytes that followed its head; a
// request's head and the part of its body that came with it. The relay's answer (none for a tunnel) in `one`.
// False when a send failed.
bool open_upstream(int client, int upstream, Head const& head, url::UrlHost const& parsed, std::uint64_t body_length,
                   std::string_view after, std::optional<OneAnswer>& one) {
    if (head.method == "CONNECT") {
        return send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(upstream, after);
    }
    // Bytes past the declared body are a next request: never sent on.
    one = OneAnswer{body_length, head.method == "HEAD"};
    after = after.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(after.size(), body_length)));
    one->request_body -= after.size();
    return send_all(upstream, upstream_head(head, parsed)) && send_all(upstream, after);
}

// Relays one request, or a tunnel, that showed the credential to the target it names, when the guard allows it.
void forward(int fd, Head const& head, std::string_view after, ToolProxyLimits const& limits, int stop) {
    bool const tunnel = head.method == "CONNECT";
    // The text that the preview's guard judges: the tunnel's authority as an https address.
    std::string const judged = tunnel ? "https://" + head.target + "/" : head.target;
    auto const parsed = url::parse_absolute(judged);
    std::uint16_t const port = parsed && parsed->port ? *parsed->port : (tunnel ? 443 : 80);
    auto const target = allowed_addresses(head, judged, parsed, port);
    int connect_error = 0;
    auto const body_length = tunnel ? std::optional<std::uint64_t>{0} : declared_length(head.headers);
    if (!target) {
        answer(fd, "403 Forbidden", "blocked_target_host");
    } else if (!body_length) {
        // Where the request ends must be known, so that nothing past it is relayed unread.
        answer(fd, "411 Length Required", "length_required");
    } else if (auto upstream =
                   connect_any(target->addresses, port, Clock::now() + limits.connect_timeout, stop, connect_error);
               !upstream) {
        // The reason phrase names the failure ("Connection refused"), which the tools show in their errors.
        answer(fd, "502 " + std::error_code{connect_error, std::generic_category()}.message(), "connect_failed");
    } else {
        set_send_timeout(upstream.get(), limits.idle_timeout);
        std::optional<OneAnswer> one;
        if (open_upstream(fd, upstream.get(), head, *parsed, *body_length, after, one)) {
            Relay{fd, upstream.get(), one}.run(stop, limits.idle_timeout);
        }
    }
}

} // namespace

ToolProxy::ToolProxy(ToolProxyLimits limits) : limits_{limits} {
    listener_ = UniqueFd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!listener_) {
        throw_errno("tool proxy socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.get(), 64) != 0) {
        throw_errno("tool proxy listen");
    }
    socklen_t length = sizeof(address);
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw_errno("tool proxy address");
    }
    port_ = ntohs(address.sin_port);
    stop_ = UniqueFd{::eventfd(0, EFD_CLOEXEC)};
    if (!stop_) {
        throw_errno("tool proxy eventfd");
    }
    auto const secret = random_hex(16);
    url_ = "http://" + std::string{kUser} + ":" + secret + "@127.0.0.1:" + std::to_string(port_);
    authorization_ = "Basic " + base64(std::string{kUser} + ":" + secret);
    acceptor_ = std::thread{[this] { accept_loop(); }};
}

ToolProxy::~ToolProxy() {
    std::uint64_t const one = 1;
    (void)::write(stop_.get(), &one, sizeof(one));
    acceptor_.join();
    std::unique_lock lock{mutex_};
    idle_.wait(lock, [this] { return active_ == 0 && unauthenticated_ == 0; });
}

void ToolProxy::accept_loop() {
    while (true) {
        std::array<pollfd, 2> fds{pollfd{listener_.get(), POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
        auto const ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || fds[1].revents != 0) {
            return;
        }
        UniqueFd client{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
        // Another account's connection, or one whose account the kernel cannot tell, is closed unread.
        if (!client || !peer_is_own_user(client.get())) {
            continue;
        }
        auto const place = take_place(client.get());
        if (!place) {
            continue; // closed at once
        }
        try {
            std::thread{[this, fd = std::move(client), at = *place]() mutable { serve(std::move(fd), at); }}.detach();
        } catch (std::system_error const&) {
            std::lock_guard lock{mutex_};
            leave_locked(*place, false);
        }
    }
}

std::optional<ToolProxy::Place> ToolProxy::take_place(int fd) {
    std::lock_guard lock{mutex_};
    // Connections already pushed out still end their threads: past twice the places a flood is closed at once.
    if (unauthenticated_ >= 2 * limits_.max_unauthenticated) {
        return std::nullopt;
    }
    if (waiting_ >= limits_.max_unauthenticated) {
        // The one that has waited longest for its head goes: the tools send theirs at once, so a client that holds
        // a place by sending its head slowly never keeps a tool's connection out.
        auto const oldest = std::find_if(pending_.begin(), pending_.end(), [](Pending const& p) { return !p.evicted; });
        if (oldest == pending_.end()) {
            return std::nullopt;
        }
        oldest->evicted = true;
        --waiting_;
        (void)::shutdown(oldest->fd, SHUT_RDWR);
    }
    ++waiting_;
    ++unauthenticated_;
    return pending_.insert(pending_.end(), Pending{fd, false});
}

void ToolProxy::leave_locked(Place place, bool authenticated) {
    if (authenticated) {
        --active_;
    } else {
        waiting_ -= place->evicted ? 0 : 1;
        pending_.erase(place);
        --unauthenticated_;
    }
    idle_.notify_all();
}

bool ToolProxy::admit(Place place) {
    std::lock_guard lock{mutex_};
    if (active_ >= limits_.max_connections || place->evicted) {
        return false;
    }
    leave_locked(place, false);
    ++active_;
    return true;
}

void ToolProxy::serve(UniqueFd client, Place place) noexcept {
    bool authenticated = false;
    try {
        int const fd = client.get();
        set_send_timeout(fd, limits_.idle_timeout);
        std::string buffer;
        auto const head_end = read_head(fd, stop_.get(), buffer, Clock::now() + limits_.head_timeout);
        auto const head = head_end ? parse_head(std::string_view{buffer}.substr(0, *head_end)) : std::nullopt;
        if (!head) {
            if (head_end) {
                answer(fd, "400 Bad Request", "bad_request");
            }
        } else if (auto const auth = head->header("Proxy-Authorization");
                   !auth || !same_secret(*auth, authorization_)) {
            answer(fd, "407 Proxy Authentication Required", "proxy_authentication_required",
                   "Proxy-Authenticate: Basic realm=\"morvane\"\r\n");
        } else if (authenticated = admit(place); !authenticated) {
            answer(fd, "503 Service Unavailable", "too_many_connections");
        } else if (auto relayed = head->method != "CONNECT" ? relay_target(head->target) : std::nullopt) {
            serve_relay(fd, head->method, head->header("Range"), std::move(*relayed), stop_.get());
        } else {
            forward(fd, *head, std::string_view{buffer}.substr(*head_end), limits_, stop_.get());
        }
    } catch (...) {
        // The connection ends; the proxy goes on.
    }
    // Closed under the lock: a connection pushed out later must never shut another that took its descriptor.
    std::lock_guard lock{mutex_};
    client.reset();
    leave_locked(place, authenticated);
}

RelayedStream::RelayedStream(std::string const& url, Headers headers) : key_{random_hex(16)} {
    auto const scheme_end = url.find("://");
    auto const host_end = url.find_first_of("/?#", scheme_end == std::string::npos ? 0 : scheme_end + 3);
    std::string const origin = url.substr(0, host_end);
    std::string path = host_end == std::string::npos ? "/" : url.substr(host_end);
    if (path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    address_ = "http://" + key_ + "-" + hex_text(origin) + "." + std::string{kRelayHost} + path;
    auto& table = relays();
    std::lock_guard const lock{table.mutex};
    table.headers.insert_or_assign(key_, std::move(headers));
}

RelayedStream::~RelayedStream() {
    auto& table = relays();
    std::lock_guard const lock{table.mutex};
    table.headers.erase(key_);
}

namespace {

ToolProxy const& program_proxy() {
    // Never destroyed: tools started late in the program's life still find it.
    static ToolProxy* const proxy = new ToolProxy{};
    return *proxy;
}

} // namespace

void through_tool_proxy(proc::Command& cmd) {
    try {
        auto const& proxy = program_proxy();
        commands::download::route_fetches_through(cmd, proxy.url(), proxy.port());
    } catch (std::system_error const& e) {
        // Never without the proxy: the tool fails to start, with this reason, where its caller handles that.
        cmd.cannot_start = e;
    }
}

} // namespace morvane::http
