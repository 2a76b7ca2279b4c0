/*
 * Decides from a request's Origin and Host headers whether the agent answers it, and a missing
 * header passes either check. origin_is_allowed screens the Origin bytes, parses the value as an
 * absolute URL and compares only its host. host_is_allowed splits off an optional port, requires
 * it to equal the agent's port, then compares the name.
 */
#include "agent/origin_policy.h"

#include "preview/url_host.h"
#include "toolchain/strings_util.h"

#include <charconv>

namespace morvane::http {

using strings::iequals;

namespace {

[[nodiscard]] bool visible_ascii_or_tab(std::string_view value) noexcept {
    for (char c : value) {
        auto const u = static_cast<unsigned char>(c);
        // Tab and 0x20 through 0x7E pass; any other control byte or any byte at 0x80 or above
        // refuses the whole value before it is parsed.
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool origin_is_allowed(Request const& request) {
    auto const origin = request.header("origin");
    if (!origin) {
        return true;
    }
    if (!visible_ascii_or_tab(*origin)) {
        return false;
    }
    auto const parsed = url::parse_absolute(*origin);
    if (!parsed || parsed->host.empty()) {
        return false;
    }
    // Opaque hosts keep their letter case; domains are lower-cased already.
    std::string_view const host = parsed->host;
    return iequals(host, "localhost") || host == "127.0.0.1" || iequals(host, kShellHost);
}

bool host_is_allowed(Request const& request, std::uint16_t agent_port) {
    auto const value = request.header("host");
    if (!value) {
        return true;
    }
    std::string_view host = *value;
    // The split is at the first colon, so "localhost:4000" gives the name "localhost" and port
    // 4000, while a value with a second colon fails the port parse below.
    if (auto const colon = host.find(':'); colon != std::string_view::npos) {
        auto const port_text = host.substr(colon + 1);
        host = host.substr(0, colon);
        unsigned port = 0;
        auto const [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() ||
            port != agent_port) {
            return false;
        }
    }
    return host == "127.0.0.1" || iequals(host, "localhost");
}

} // namespace morvane::http
