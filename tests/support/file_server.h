// A loopback HTTP server over a folder, for tests that point yt-dlp or ffmpeg at plain files: Python's
// http.server on 127.0.0.1 with an ephemeral port, started in the constructor (which waits until it listens)
// and stopped in the destructor. It answers GET and HEAD with whole files; it has no Range support, so serve
// MP4 files with their index first (media_fixtures does).
//
//   morvane::test::TempDir site;
//   std::filesystem::copy_file(morvane::test::media::h264_aac_mp4(), site / "clip.mp4");
//   morvane::test::FileServer server{site.path()};
//   auto url = server.url("clip.mp4");   // "http://127.0.0.1:<port>/clip.mp4"
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "toolchain/process.h"

namespace morvane::test {

class FileServer {
  public:
    explicit FileServer(std::filesystem::path root);
    FileServer(FileServer const&) = delete;
    FileServer& operator=(FileServer const&) = delete;
    ~FileServer();

    [[nodiscard]] int port() const noexcept { return port_; }
    [[nodiscard]] std::string url(std::string_view relative_path = "") const;

  private:
    proc::Child child_;
    int port_ = 0;
};

} // namespace morvane::test
