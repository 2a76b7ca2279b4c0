// A loopback HTTP or HTTPS server over a folder with fault modes, for tests that point yt-dlp or ffmpeg at files
// and need a slow, failing or TLS origin: Python's http.server on 127.0.0.1 with an ephemeral port, started in the
// constructor (which waits until it listens) and stopped, by its own pid, in the destructor.
//
// It answers GET and HEAD with single-range support ("Range: bytes=a-b", "a-", "-n" -> 206 with Content-Range;
// unsatisfiable -> 416; anything missing -> 404), records every request (method, path with query, headers) for
// requests(), and applies the faults of its options to every answer (none by default):
//   tls            serve HTTPS with these files (see test_ca.h)
//   throttle       body bytes per second (0: as fast as possible)
//   stall_after    send that many body bytes, then hold the connection open until the server stops
//   close_after    send that many body bytes, then close the connection
//   forbid_first   answer 403 to the first K requests
//   ignore_range   answer 200 with the whole file even when a range was asked for
//   redirect_to    answer 302 to every request, Location = this origin text + the request's path
//   fault_request  stall_after and close_after hit only the request of this number (1 for the first); every
//                  other request is served whole
//
//   morvane::test::TempDir site;
//   std::filesystem::copy_file(morvane::test::media::h264_aac_mp4(), site / "clip.mp4");
//   morvane::test::FixtureServer slow{site.path(), {.throttle = 20'000}};
//   auto url = slow.url("clip.mp4");   // "http://127.0.0.1:<port>/clip.mp4"
//   ... run the tool ...
//   auto reqs = slow.requests();       // reqs[0].header("user-agent")
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "toolchain/process.h"

namespace morvane::test {

struct RecordedRequest {
    std::string method;
    std::string path;                                         // as requested, with the query
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order, names as sent
    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct FixtureServerOptions {
    std::optional<TlsFiles> tls = std::nullopt;
    std::uint64_t throttle = 0;
    std::optional<std::uint64_t> stall_after = std::nullopt;
    std::optional<std::uint64_t> close_after = std::nullopt;
    unsigned forbid_first = 0;
    bool ignore_range = false;
    std::optional<std::string> redirect_to = std::nullopt;
    std::optional<unsigned> fault_request = std::nullopt;
};

class FixtureServer {
  public:
    explicit FixtureServer(std::filesystem::path root, FixtureServerOptions options = {});
    FixtureServer(FixtureServer const&) = delete;
    FixtureServer& operator=(FixtureServer const&) = delete;
    ~FixtureServer();

    [[nodiscard]] int port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>/<path>", or https with tls.
    [[nodiscard]] std::string url(std::string_view relative_path = "") const;
    // Every request so far, in arrival order.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;

  private:
    TempDir state_;
    bool tls_ = false;
    proc::Child child_;
    int port_ = 0;
};

} // namespace morvane::test
