// The host of an absolute URL as a browser sees it (WHATWG URL rules): special schemes, IPv4 number forms
// ("0x7f.1", "2130706433"), percent-decoded hosts, bracketed IPv6 with compression and embedded IPv4, ASCII
// lower-casing. Shared by the agent's Origin policy and the upstream target protection, so both judge an
// address exactly as the page's browser would.
//
// Not covered: internationalised domain names. A host that holds a non-ASCII character after percent-decoding is
// treated as a parse failure; callers that use the host for a security decision therefore refuse it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::url {

enum class HostKind {
    None,   // no host at all ("mailto:x", "morvane:path")
    Empty,  // an empty host ("file:///tmp/x", "foo:///x")
    Domain, // a special scheme's domain, ASCII lower-cased
    Ipv4,
    Ipv6,
    Opaque, // a non-special scheme's host, kept as written (only percent-encoded)
};

struct UrlHost {
    std::string scheme; // lower-cased, without ":"
    bool special = false;
    HostKind kind = HostKind::None;
    // Serialised host: "127.0.0.1", "[::1]", "example.com", opaque text; empty for None and Empty.
    std::string host;
    std::uint32_t ipv4 = 0;              // for Ipv4, host byte order
    std::array<std::uint16_t, 8> ipv6{}; // for Ipv6
    std::optional<std::uint16_t> port;   // nullopt when absent or the scheme's default
};

// Parses an absolute URL; nullopt when a browser would refuse it.
[[nodiscard]] std::optional<UrlHost> parse_absolute(std::string_view input);

// The text a URL parser reads: C0 controls and spaces trimmed at both ends, tabs and line breaks removed everywhere.
[[nodiscard]] std::string url_input(std::string_view raw);

// Parses a host on its own as a special scheme's host would be parsed (percent-decoding, IPv4 forms, "[v6]").
// kind is Domain, Ipv4 or Ipv6; nullopt on failure.
[[nodiscard]] std::optional<UrlHost> parse_host(std::string_view host);

} // namespace morvane::url
