// A loopback HTTP/1.1 server over a folder, for tests that point yt-dlp, ffmpeg or the program's own client at
// plain files. It runs a small Python server (threaded, 127.0.0.1, ephemeral port), started by the constructor
// (which returns once it listens) and stopped by the destructor. GET and HEAD serve whole files or one byte
// range ("Range: bytes=a-b", "a-", "-n" -> 206 with Content-Range; unsatisfiable -> 416); anything missing -> 404.
// Every request is recorded (method, path with query, headers) for requests().
//
//   morvane::test::TempDir site;
//   std::filesystem::copy_file(morvane::test::media::h264_aac_mp4(), site / "clip.mp4");
//   morvane::test::FileServer server{site.path()};
//   auto url = server.url("clip.mp4");                 // "http://127.0.0.1:<port>/clip.mp4"
//   ... run the tool ...
//   auto reqs = server.requests();                     // reqs[0].header("user-agent")
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "toolchain/process.h"

namespace morvane::test {

struct RecordedRequest {
    std::string method;
    std::string path;                                         // as requested, with the query
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order, names as sent
    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class FileServer {
  public:
    explicit FileServer(std::filesystem::path root);
    FileServer(FileServer const&) = delete;
    FileServer& operator=(FileServer const&) = delete;
    ~FileServer();

    [[nodiscard]] int port() const noexcept { return port_; }
    [[nodiscard]] std::string url(std::string_view relative_path = "") const;
    // Every request received so far, oldest first.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;

  private:
    TempDir state_;
    proc::Child child_;
    int port_ = 0;
};

} // namespace morvane::test
