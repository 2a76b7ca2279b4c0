// The one upstream HTTP client of the preview layer (libcurl): the preview proxy, the cache's gap fetches and
// the DASH probe all send through it.
//
// - Browser user agent on every request that carries no User-Agent of its own.
// - Own redirect loop: at most 9 redirects (301, 302, 303, 307, 308) are followed, their Location resolved as a
//   browser resolves it; the 10th, and a redirect to a target that the target policy refuses (or to no http or
//   https address), is returned as it is (a 3xx answer, not an error).
// - Only http and https; no proxies; no content decoding (bytes and offsets stay those of the upstream); no
//   time-outs apart from libcurl's connect limit.
// - Every socket is checked at connect time against the policy's address test (every hop, every fetch), so a
//   name that resolves to a blocked address, or changes its answer after a lookup, is never connected to.
// - Addresses are read and encoded as a browser does (preview/url_address.h): "/a b.mp4" is fetched as
//   "/a%20b.mp4", and the host handed to libcurl is the one the target guard judged.
// - Header names must be tokens and values must hold no CR, LF or NUL; otherwise the send fails.
// - Connections, TLS sessions and DNS answers are shared between requests.
//
// send() and reading the body block: call them on the blocking pool, never on a worker thread.
#pragma once

#include "preview/http_message.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane::http {

inline constexpr std::string_view kPreviewUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// A send or body read that failed (invalid address or header, refused peer, transport error).
class UpstreamError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A request under construction.
struct UpstreamRequest {
    std::string method = "GET"; // "GET" or "HEAD"
    std::string url;
    Headers headers; // appended in order; a header here replaces the client's default of that name
};

class UpstreamTransfer;

// An upstream answer whose headers have arrived; the body is read chunk by chunk. Dropping it abandons the
// transfer (the connection is closed when the body was not read to its end).
class UpstreamResponse {
  public:
    explicit UpstreamResponse(std::unique_ptr<UpstreamTransfer> transfer);
    UpstreamResponse(UpstreamResponse const&) = delete;
    UpstreamResponse& operator=(UpstreamResponse const&) = delete;
    ~UpstreamResponse();

    [[nodiscard]] unsigned status() const;
    [[nodiscard]] Headers const& headers() const;
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    // The address that answered (after the redirects followed).
    [[nodiscard]] std::string const& url() const;

    // The next piece of the body as the transport delivers it; nullopt at its end. Throws UpstreamError on a
    // transport error, or when `stop` (asked while waiting for data) says true.
    [[nodiscard]] std::optional<std::string> read_chunk(std::function<bool()> const& stop = {});

  private:
    std::unique_ptr<UpstreamTransfer> transfer_;
};

class PreviewClient {
  public:
    PreviewClient(); // throws UpstreamError when libcurl cannot be set up
    PreviewClient(PreviewClient const&) = delete;
    PreviewClient& operator=(PreviewClient const&) = delete;
    ~PreviewClient();

    // Sends the request and follows redirects; answers once the final answer's headers are in.
    // Throws UpstreamError when no answer arrives.
    [[nodiscard]] std::unique_ptr<UpstreamResponse> send(UpstreamRequest request) const;

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// The shared client, built on first use; nullptr for the rest of the run when building failed.
[[nodiscard]] PreviewClient const* PREVIEW_CLIENT();

// True when the name is an HTTP token and the value holds no CR, LF or NUL.
[[nodiscard]] bool valid_header(std::string_view name, std::string_view value);

} // namespace morvane::http
