#include "preview/tool_proxy.h"

#include "platform/write_all.h"
#include "preview/http_message.h"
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
#include <array>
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
    auto rest = text.substr(line_end + 2);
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
        head.headers.emplace_back(std::string{line.substr(0, colon)},
                                  std::string{strings::trim(line.substr(colon + 1))});
    }
    return head;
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

// Copies bytes both ways until the upstream side ends, either side fails, nothing moves for `idle`, or the
// proxy stops. The client's end of input is passed on as a half close.
void relay(int client, int upstream, int stop, std::chrono::milliseconds idle) {
    std::vector<char> buffer(kChunk);
    bool client_open = true;
    while (true) {
        std::array<pollfd, 3> fds{pollfd{upstream, POLLIN, 0}, pollfd{client_open ? client : -1, POLLIN, 0},
                                  pollfd{stop, POLLIN, 0}};
        auto const ready = ::poll(fds.data(), fds.size(), static_cast<int>(idle.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || fds[2].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            auto const n = ::recv(upstream, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !send_all(client, {buffer.data(), static_cast<std::size_t>(n)})) {
                return;
            }
        }
        if (client_open && fds[1].revents != 0) {
            auto const n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n == 0) {
                client_open = false;
                (void)::shutdown(upstream, SHUT_WR);
            } else if (n < 0 || !send_all(upstream, {buffer.data(), static_cast<std::size_t>(n)})) {
                return;
            }
        }
    }
}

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

// An authority of a CONNECT request: host (name, IPv4 or bracketed IPv6) and a port, nothing else.
bool plain_authority(std::string_view authority) {
    return !authority.empty() && std::all_of(authority.begin(), authority.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_' || c == ':' ||
               c == '[' || c == ']';
    });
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
    idle_.wait(lock, [this] { return active_ == 0; });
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
        if (!client) {
            continue;
        }
        {
            std::lock_guard lock{mutex_};
            if (active_ >= limits_.max_connections) {
                continue; // closed at once
            }
            ++active_;
        }
        try {
            std::thread{[this, fd = std::move(client)]() mutable { serve(std::move(fd)); }}.detach();
        } catch (std::system_error const&) {
            std::lock_guard lock{mutex_};
            --active_;
            idle_.notify_all();
        }
    }
}

void ToolProxy::serve(UniqueFd client) noexcept {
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
        } else {
            bool const tunnel = head->method == "CONNECT";
            // The text that the preview's guard judges: the tunnel's authority as an https address.
            std::string const judged = tunnel ? "https://" + head->target + "/" : head->target;
            auto const policy = target_policy();
            auto const parsed = url::parse_absolute(judged);
            std::uint16_t const port = parsed && parsed->port ? *parsed->port : (tunnel ? 443 : 80);
            // Only a host whose addresses the policy all allows is reached (as the preview's name-lookup test
            // judges it); a name that does not resolve, or resolves to nothing, is refused too.
            std::optional<HostAddresses> target;
            if (parsed && (tunnel ? plain_authority(head->target) : parsed->scheme == "http") &&
                !policy.target_blocked(judged) &&
                (parsed->kind == url::HostKind::Domain || parsed->kind == url::HostKind::Ipv4 ||
                 parsed->kind == url::HostKind::Ipv6)) {
                target = host_addresses(*parsed, port, policy);
            }
            int connect_error = 0;
            if (!target || target->blocked || target->addresses.empty()) {
                answer(fd, "403 Forbidden", "blocked_target_host");
            } else if (auto upstream = connect_any(target->addresses, port, Clock::now() + limits_.connect_timeout,
                                                   stop_.get(), connect_error);
                       !upstream) {
                // The reason phrase names the failure ("Connection refused"), which the tools show in their errors.
                answer(fd, "502 " + std::error_code{connect_error, std::generic_category()}.message(),
                       "connect_failed");
            } else {
                set_send_timeout(upstream.get(), limits_.idle_timeout);
                std::string_view const after{std::string_view{buffer}.substr(*head_end)};
                bool sent = false;
                if (tunnel) {
                    sent =
                        send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(upstream.get(), after);
                } else {
                    std::string request = head->method + " " + origin_form(head->target) + " " + head->version + "\r\n";
                    if (!head->header("Host")) {
                        request += "Host: " + parsed->host +
                                   (parsed->port ? ":" + std::to_string(*parsed->port) : std::string{}) + "\r\n";
                    }
                    for (auto const& [name, value] : head->headers) {
                        if (!hop_by_hop(name)) {
                            request += name + ": " + value + "\r\n";
                        }
                    }
                    request += "Connection: close\r\n\r\n";
                    sent = send_all(upstream.get(), request) && send_all(upstream.get(), after);
                }
                if (sent) {
                    relay(fd, upstream.get(), stop_.get(), limits_.idle_timeout);
                }
            }
        }
    } catch (...) {
        // The connection ends; the proxy goes on.
    }
    client.reset();
    std::lock_guard lock{mutex_};
    --active_;
    idle_.notify_all();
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
