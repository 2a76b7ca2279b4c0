// The URL host parser that judges Origins and upstream targets: any text, parsed as an absolute URL and as a bare
// host. A special host that was accepted parses again to the same host (what the browser would send back). An Origin
// the agent lets in is local, so the preview proxy refuses it as a target. A target the proxy lets through names the
// same host for libcurl, which fetches it, as for us.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "agent/origin_policy.h"
#include "preview/target_protection.h"
#include "preview/url_host.h"
#include "toolchain/strings_util.h"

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

// The host libcurl takes from the text, as CURLOPT_URL reads it (a C string); empty when it refuses the text.
std::string curl_host(std::string const& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle{curl_url(), curl_url_cleanup};
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return {};
    }
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return {};
    }
    std::string out{host};
    curl_free(host);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text{reinterpret_cast<char const*>(data), size};

    auto const parsed = url::parse_absolute(text);
    if (parsed) {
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

    http::Request request;
    request.headers = {{"Origin", text}};
    if (http::origin_is_allowed(request)) {
        fuzz::require(http::is_blocked_preview_target(text));
    }
    if (!http::is_blocked_preview_target(text) && (parsed->scheme == "http" || parsed->scheme == "https")) {
        // libcurl keeps the host as written ("[::F:1]"): both are compared in their browser form.
        if (auto const seen = curl_host(text); !seen.empty()) {
            auto const theirs = url::parse_host(seen);
            fuzz::require(theirs ? theirs->host == parsed->host : strings::ascii_lower(seen) == parsed->host);
        }
    }
    return 0;
}
