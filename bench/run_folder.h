// A benchmark run's own folder under /tmp: made with mkdtemp, removed with everything in it when the object goes.
// Declare it before anything that works in it (a server over its files), so that it goes last.
//
//   bench::RunFolder const run{"morvane-export-bench"};      // /tmp/morvane-export-bench-XXXXXX
//   bench::NginxHost upstream{run.path(), "127.0.0.1:8080", run.path() / "www", {}};
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace morvane::bench {

class RunFolder {
  public:
    // Throws std::system_error when the folder cannot be made.
    explicit RunFolder(std::string_view prefix) {
        std::string pattern = "/tmp/" + std::string{prefix} + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error{errno, std::generic_category(), "mkdtemp " + pattern};
        }
        path_ = pattern;
    }
    RunFolder(RunFolder const&) = delete;
    RunFolder& operator=(RunFolder const&) = delete;
    ~RunFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace morvane::bench
