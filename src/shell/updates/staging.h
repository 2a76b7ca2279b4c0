// A fresh private folder beside a path, so that renames into it stay on one file system; it is removed with all it
// holds when its owner goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvane::updates {

class Staging {
  public:
    // Made as "<parent>/<prefix>XXXXXX"; on failure path() is empty and error() holds the errno.
    Staging(std::filesystem::path const& parent, std::string_view prefix);
    Staging(Staging const&) = delete;
    Staging& operator=(Staging const&) = delete;
    ~Staging();

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return path_; }
    [[nodiscard]] int error() const noexcept { return error_; }

  private:
    std::filesystem::path path_;
    int error_ = 0;
};

} // namespace morvane::updates
