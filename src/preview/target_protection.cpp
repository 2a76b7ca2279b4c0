#include "preview/target_protection.h"

#include "preview/url_host.h"
#include "toolchain/strings_util.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane::http {

namespace ip = boost::asio::ip;

namespace {

// The ranges of IANA's special-purpose registries that are not globally reachable, with the reachable exceptions
// the registries list inside them; the longest matching prefix decides. Multicast and the reserved 240.0.0.0/4 are
// never a peer for a page either.
struct Range {
    char const* network;
    bool reachable = false;
};

// 100.64.0.0/10 (shared address space) stays reachable on purpose: it is the one carrier-side range a page may
// legitimately sit behind, and the one private test networks use.
constexpr Range ipv4_ranges[] = {
    {"0.0.0.0/8"},       {"10.0.0.0/8"},     {"127.0.0.0/8"},        {"169.254.0.0/16"},
    {"172.16.0.0/12"},   {"192.0.0.0/24"},   {"192.0.0.9/32", true}, {"192.0.0.10/32", true},
    {"192.0.2.0/24"},    {"192.88.99.0/24"}, {"192.168.0.0/16"},     {"198.18.0.0/15"},
    {"198.51.100.0/24"}, {"203.0.113.0/24"}, {"224.0.0.0/4"},        {"240.0.0.0/4"},
};

// Inside 2000::/3, the global unicast space. Everything outside it is refused whole (loopback, unspecified,
// discard-only, dummy, unique-local, link-local, site-local, multicast, unassigned) unless it carries an IPv4
// address (judged by ipv6_blocked).
constexpr Range ipv6_ranges[] = {
    {"2001::/23"},           {"2001:1::1/128", true}, {"2001:1::2/128", true},
    {"2001:1::3/128", true}, {"2001:3::/32", true},   {"2001:4:112::/48", true},
    {"2001:20::/28", true},  {"2001:30::/28", true},  {"2001:db8::/32"},
    {"3fff::/20"},           {"5f00::/16"},
};

template <typename Network, typename Address, std::size_t N>
bool in_refused_range(Address const& address, Range const (&ranges)[N]) {
    static std::vector<std::pair<Network, bool>> const parsed = [&] {
        std::vector<std::pair<Network, bool>> out;
        for (auto const& r : ranges) {
            if constexpr (std::is_same_v<Network, ip::network_v4>) {
                out.emplace_back(ip::make_network_v4(r.network), r.reachable);
            } else {
                out.emplace_back(ip::make_network_v6(r.network), r.reachable);
            }
        }
        return out;
    }();
    std::pair<Network, bool> const* best = nullptr;
    for (auto const& entry : parsed) {
        auto const length = entry.first.prefix_length();
        if (Network{address, length}.canonical() == entry.first &&
            (best == nullptr || length > best->first.prefix_length())) {
            best = &entry;
        }
    }
    return best != nullptr && !best->second;
}

bool ipv4_blocked(std::uint32_t v) {
    return in_refused_range<ip::network_v4>(ip::address_v4{v}, ipv4_ranges);
}

std::uint32_t ipv4_at(ip::address_v6::bytes_type const& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// An IPv6 address that carries an IPv4 one is judged by the IPv4 address it reaches: IPv4-mapped, IPv4-translated,
// IPv4-compatible (:: and ::1 among them), NAT64 in the well-known prefix, 6to4 (the address in bits 16 to 47) and
// Teredo (server in bits 32 to 63, client inverted in the last 32 bits; both are judged).
bool ipv6_blocked(ip::address_v6::bytes_type const& b) {
    auto const zero = [&](std::size_t from, std::size_t to) {
        return std::all_of(b.begin() + from, b.begin() + to, [](auto x) { return x == 0; });
    };
    unsigned const group0 = unsigned{b[0]} << 8 | b[1];
    unsigned const group1 = unsigned{b[2]} << 8 | b[3];
    bool const ffff_at_8 = b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0;
    bool const ffff_at_10 = b[10] == 0xFF && b[11] == 0xFF;
    if ((zero(0, 10) && (ffff_at_10 || (b[10] == 0 && b[11] == 0))) || (zero(0, 8) && ffff_at_8)) {
        return ipv4_blocked(ipv4_at(b, 12));
    }
    if (group0 == 0x0064 && group1 == 0xFF9B) {
        // Outside the well-known /96 (64:ff9b:1::/48 is for local use) the carried address may sit anywhere.
        return !zero(4, 12) || ipv4_blocked(ipv4_at(b, 12));
    }
    if (group0 == 0x2002) {
        return ipv4_blocked(ipv4_at(b, 2));
    }
    if (group0 == 0x2001 && group1 == 0x0000) {
        return ipv4_blocked(ipv4_at(b, 4)) || ipv4_blocked(~ipv4_at(b, 12));
    }
    return (group0 & 0xE000) != 0x2000 || in_refused_range<ip::network_v6>(ip::address_v6{b}, ipv6_ranges);
}

ip::address_v6 to_v6(std::array<std::uint16_t, 8> const& groups) {
    ip::address_v6::bytes_type bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(groups[i] & 0xFF);
    }
    return ip::address_v6{bytes};
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::mutex& policy_mutex() {
    static std::mutex m;
    return m;
}

// The host that libcurl fetches for an http or https address, in the browser's form ("" when it is none to a
// browser); nullopt when libcurl refuses the text, and so fetches nothing.
std::optional<std::string> curl_host(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> const handle{curl_url(), &curl_url_cleanup};
    char* host = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string{url}.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::unique_ptr<char, decltype(&curl_free)> const owned{host, &curl_free};
    auto const parsed = url::parse_host(host);
    return parsed ? parsed->host : std::string{};
}

TargetPolicy& policy_slot() {
    static TargetPolicy p;
    return p;
}

} // namespace

bool ip_is_blocked(ip::address const& address) {
    if (address.is_v4()) {
        return ipv4_blocked(address.to_v4().to_uint());
    }
    return ipv6_blocked(address.to_v6().to_bytes());
}

bool is_blocked_preview_target(std::string_view url) {
    // libcurl reads the address as a C string: past a NUL it would fetch another host than the one judged here.
    if (url.find('\0') != std::string_view::npos) {
        return true;
    }
    auto const parsed = url::parse_absolute(url);
    if (!parsed || parsed->kind == url::HostKind::None || parsed->kind == url::HostKind::Empty) {
        return true;
    }
    // libcurl reads the text by RFC 3986, not by browser rules ("http://a.example\\@127.0.0.1/" is a.example to a
    // browser and 127.0.0.1 to libcurl): the host judged here must be the host it fetches.
    if (parsed->scheme == "http" || parsed->scheme == "https") {
        if (auto const fetched = curl_host(url); fetched && *fetched != parsed->host) {
            return true;
        }
    }
    std::string const host = strings::ascii_lower(parsed->host);
    if (host == "localhost" || (host.size() > 9 && ends_with(host, ".localhost")) ||
        (host.size() >= 6 && ends_with(host, ".local"))) {
        return true;
    }
    switch (parsed->kind) {
    case url::HostKind::Ipv4:
        return ip_is_blocked(ip::address_v4{parsed->ipv4});
    case url::HostKind::Ipv6:
        return ip_is_blocked(to_v6(parsed->ipv6));
    default: {
        // Only a non-special scheme can leave an address literal here (as an opaque host).
        std::string literal = host;
        if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
            literal = literal.substr(1, literal.size() - 2);
        }
        boost::system::error_code ec;
        auto const address = ip::make_address(literal, ec);
        return !ec && ip_is_blocked(address);
    }
    }
}

std::optional<std::vector<ip::address>> system_resolve(std::string const& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    std::string const service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw) != 0) {
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list{raw, &::freeaddrinfo};
    std::vector<ip::address> out;
    for (auto* ai = raw; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            auto const* sin = reinterpret_cast<sockaddr_in const*>(ai->ai_addr);
            out.emplace_back(ip::address_v4{ntohl(sin->sin_addr.s_addr)});
        } else if (ai->ai_family == AF_INET6) {
            auto const* sin6 = reinterpret_cast<sockaddr_in6 const*>(ai->ai_addr);
            ip::address_v6::bytes_type bytes{};
            std::copy_n(sin6->sin6_addr.s6_addr, 16, bytes.begin());
            out.emplace_back(ip::address_v6{bytes, sin6->sin6_scope_id});
        }
    }
    return out;
}

TargetPolicy target_policy() {
    std::lock_guard lock{policy_mutex()};
    return policy_slot();
}

ScopedTargetPolicy::ScopedTargetPolicy(TargetPolicy policy) {
    std::lock_guard lock{policy_mutex()};
    previous_ = std::exchange(policy_slot(), std::move(policy));
}

ScopedTargetPolicy::~ScopedTargetPolicy() {
    std::lock_guard lock{policy_mutex()};
    policy_slot() = std::move(previous_);
}

std::optional<HostAddresses> host_addresses(url::UrlHost const& host, std::uint16_t port, TargetPolicy const& policy) {
    HostAddresses out;
    if (host.kind == url::HostKind::Ipv4) {
        out.addresses.emplace_back(ip::address_v4{host.ipv4});
    } else if (host.kind == url::HostKind::Ipv6) {
        out.addresses.emplace_back(to_v6(host.ipv6));
    } else {
        auto found = policy.resolver ? policy.resolver(host.host, port) : system_resolve(host.host, port);
        if (!found) {
            return std::nullopt;
        }
        out.addresses = std::move(*found);
    }
    out.blocked = std::any_of(out.addresses.begin(), out.addresses.end(),
                              [&](ip::address const& a) { return policy.address_blocked(a); });
    return out;
}

bool resolves_to_blocked_ip(std::string_view url) {
    auto const parsed = url::parse_absolute(url);
    if (!parsed || parsed->kind == url::HostKind::None || parsed->kind == url::HostKind::Empty) {
        return true;
    }
    if (parsed->kind == url::HostKind::Ipv4 || parsed->kind == url::HostKind::Ipv6) {
        return false;
    }
    std::uint16_t port = parsed->scheme == "https" ? 443 : 80;
    if (parsed->port) {
        port = *parsed->port;
    }
    auto const found = host_addresses(*parsed, port, target_policy());
    return found && found->blocked;
}

} // namespace morvane::http
