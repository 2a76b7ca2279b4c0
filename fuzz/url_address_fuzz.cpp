// The address encoder in front of the upstream client: any text that it accepts becomes printable ASCII without a
// fragment, reads back to itself, keeps the host that the target guard judged on the original text, and names
// that same host to libcurl (or libcurl refuses it and fetches nothing). The same holds for the text read as a
// redirect's Location against a fixed address.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "preview/url_address.h"
#include "preview/url_host.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;

namespace {

// libcurl's host for the text, in the browser's form; nullopt when it refuses the text.
std::optional<std::string> curl_host(std::string const& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle{curl_url(), curl_url_cleanup};
    char* host = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, decltype(&curl_free)> owned{host, curl_free};
    auto const parsed = url::parse_host(host);
    return parsed ? parsed->host : std::string{host};
}

} // namespace

namespace {

void check(url::HttpAddress const& address) {
    for (char c : address.href) {
        fuzz::require(c > 0x20 && c < 0x7F && c != '#');
    }
    auto const again = url::parse_http_address(address.href);
    fuzz::require(again && again->href == address.href && again->host.host == address.host.host);
    if (auto const fetched = curl_host(address.href)) {
        fuzz::require(*fetched == address.host.host);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text{reinterpret_cast<char const*>(data), size};
    if (auto const address = url::parse_http_address(text)) {
        check(*address);
        auto const guarded = url::parse_absolute(text);
        fuzz::require(guarded && guarded->host == address->host.host && guarded->port == address->host.port);
    }
    if (auto const resolved = url::resolve_http_address("http://u@h.example:81/d/v.mp4?q=1", text)) {
        check(*resolved);
    }
    return 0;
}
