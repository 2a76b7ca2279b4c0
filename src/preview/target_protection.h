// Protection of the preview proxy against local and private targets: an address test, a test on the address
// text (the host as a browser parses it), a name-lookup test, and the policy that the shared upstream client
// applies to every redirect target and to every socket it opens.
//
// Tests may install their own policy (ScopedTargetPolicy) so that a loopback fixture can stand upstream; the
// production policy is the default one and nothing else changes it.
#pragma once

#include "preview/url_host.h"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::http {

// True when the address lies in a blocked range (loopback, private, link-local, multicast, documentation,
// benchmarking, reserved, site-local, discard-only, ...). An IPv6 address that carries an IPv4 one (mapped,
// compatible, NAT64, 6to4, Teredo) is judged by the IPv4 address it carries; local-use NAT64 is refused whole.
[[nodiscard]] bool ip_is_blocked(boost::asio::ip::address const& address);

// True when the address text is refused without a lookup: it holds a NUL, does not parse as a URL, has no host,
// names localhost or a ".local" host, holds a blocked IP literal, or names another host to libcurl than to a browser.
[[nodiscard]] bool is_blocked_preview_target(std::string_view url);

// Name lookup of a host and port: the addresses in the resolver's order, nullopt when the lookup failed.
using Resolver =
    std::function<std::optional<std::vector<boost::asio::ip::address>>(std::string const& host, std::uint16_t port)>;

// getaddrinfo, both families. Blocks.
[[nodiscard]] std::optional<std::vector<boost::asio::ip::address>> system_resolve(std::string const& host,
                                                                                  std::uint16_t port);

struct TargetPolicy {
    // The test on the address text (the route's check and the redirect policy).
    std::function<bool(std::string_view url)> target_blocked = is_blocked_preview_target;
    // The test on every resolved address and on every socket the client opens.
    std::function<bool(boost::asio::ip::address const&)> address_blocked = ip_is_blocked;
    // Empty: the system resolver. When set, the client connects to the addresses it gives as well.
    Resolver resolver;
    // Extra CA bundle for https (tests with their own certificate authority); empty: the system's.
    std::string ca_file;
};

// The policy in force (a copy).
[[nodiscard]] TargetPolicy target_policy();

// Installs a policy for the lifetime of the object, then restores the previous one. Tests only.
class ScopedTargetPolicy {
  public:
    explicit ScopedTargetPolicy(TargetPolicy policy);
    ScopedTargetPolicy(ScopedTargetPolicy const&) = delete;
    ScopedTargetPolicy& operator=(ScopedTargetPolicy const&) = delete;
    ~ScopedTargetPolicy();

  private:
    TargetPolicy previous_;
};

// A host's addresses as the policy sees them: an IP literal stands for itself, any other host is looked up through
// the policy's resolver (the system's when it has none), in the resolver's order. `blocked` when the policy refuses
// any of them.
struct HostAddresses {
    std::vector<boost::asio::ip::address> addresses;
    bool blocked = false;
};

// nullopt when the lookup failed. Blocks on the lookup.
[[nodiscard]] std::optional<HostAddresses> host_addresses(url::UrlHost const& host, std::uint16_t port,
                                                          TargetPolicy const& policy);

// True when the URL's domain resolves to a blocked address (the first blocked one in the resolver's order
// decides). An unparsable URL or one without a host counts as blocked; an IP literal, a failed lookup and an
// empty answer count as not blocked (the client's connect-time guard still refuses blocked peers). Blocks on the
// lookup: call it on the blocking pool.
[[nodiscard]] bool resolves_to_blocked_ip(std::string_view url);

} // namespace morvane::http
