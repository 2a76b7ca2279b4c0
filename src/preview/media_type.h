// The Content-Type that a proxied or cached preview stream is answered with. Only media types pass on: an upstream
// that names a document type (HTML, SVG, XML, anything a browser would render and run) must not get it rendered
// under the agent's origin.
#pragma once

#include <string>
#include <string_view>

namespace morvane::http {

// The upstream value unchanged when its type is video/*, audio/*, an HLS or DASH playlist type or
// application/octet-stream (letter case ignored, parameters kept); "application/octet-stream" for anything else,
// also for a value that lists several types or holds control bytes.
[[nodiscard]] std::string media_content_type(std::string_view upstream);

} // namespace morvane::http
