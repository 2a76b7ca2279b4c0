// The URL host parser that judges Origins and upstream targets: any text, parsed as an absolute URL and as a bare
// host. A special host that was accepted parses again to the same host (what the browser would send back).
#include <cstdint>
#include <string_view>

#include "preview/url_host.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;

namespace {

void check_reparse(url::UrlHost const& parsed) {
    if (parsed.kind != url::HostKind::Domain && parsed.kind != url::HostKind::Ipv4 &&
        parsed.kind != url::HostKind::Ipv6) {
        return;
    }
    auto const again = url::parse_host(parsed.host);
    fuzz::require(again.has_value());
    fuzz::require(again->kind == parsed.kind && again->host == parsed.host);
    fuzz::require(again->ipv4 == parsed.ipv4 && again->ipv6 == parsed.ipv6);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text{reinterpret_cast<char const*>(data), size};

    if (auto const parsed = url::parse_absolute(text)) {
        fuzz::require(!parsed->scheme.empty());
        if (parsed->special) {
            check_reparse(*parsed);
        }
    }
    if (auto const host = url::parse_host(text)) {
        fuzz::require(host->kind == url::HostKind::Domain || host->kind == url::HostKind::Ipv4 ||
                      host->kind == url::HostKind::Ipv6);
        check_reparse(*host);
    }
    return 0;
}
