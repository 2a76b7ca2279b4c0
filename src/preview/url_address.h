// An http or https address as a browser fetches it (WHATWG URL parsing and serialisation): what yt-dlp reports and
// browsers accept ("/a b.mp4", "/é.mp4", "?x=a|b", a stray "%") becomes the address text a browser sends.
//
// - Tabs and line breaks are removed, leading and trailing controls and spaces dropped; "\" separates path segments.
// - Path segments "." and ".." (also written "%2e") are resolved; the path is "/" at least.
// - Path, query and user information are percent-encoded with the browser's sets (path: controls, space, " # < > ?
//   ` { }; query: controls, space, " # < > and '), so that nothing but printable ASCII remains. Existing escapes
//   and a stray "%" are kept as written. Bytes from 0x80 up are percent-encoded one by one (UTF-8 text gives its
//   UTF-8 escapes; other bytes keep their value).
// - The fragment is dropped: it is never sent.
// - The host and port are those of url::parse_absolute, so the host the target guard judges is the host fetched.
#pragma once

#include "preview/url_host.h"

#include <optional>
#include <string>
#include <string_view>

namespace morvane::url {

struct HttpAddress {
    std::string href; // serialised, without the fragment
    UrlHost host;     // scheme "http" or "https"; kind Domain, Ipv4 or Ipv6
};

// nullopt when a browser would refuse the text or its scheme is not http or https.
[[nodiscard]] std::optional<HttpAddress> parse_http_address(std::string_view input);

// The address that a reference (a redirect's Location, as sent) names relative to the http or https address
// `base`, resolved as a browser resolves it ("../b c", "//host/x", "?q", "http:x"); nullopt when the base or the
// result is no http or https address.
[[nodiscard]] std::optional<HttpAddress> resolve_http_address(std::string_view base, std::string_view reference);

} // namespace morvane::url
