// A private temporary folder for one test: made with mkdtemp under $TMPDIR (else /tmp), removed with
// everything in it when the object goes away. Move-only.
//
//   morvane::test::TempDir dir;                 // /tmp/morvane-test-XXXXXX
//   auto file = dir.path() / "a.txt";
//   morvane::test::write_file(file, "hello");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "morvane-test");
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    ~TempDir();

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return path_; }
    // path() / name
    [[nodiscard]] std::filesystem::path operator/(std::filesystem::path const& name) const { return path_ / name; }

  private:
    void remove() noexcept;
    std::filesystem::path path_;
};

// Small file helpers for tests: whole-file write (creating parent folders) and read. Both throw on failure.
void write_file(std::filesystem::path const& file, std::string_view content);
[[nodiscard]] std::string read_file(std::filesystem::path const& file);

// The names of a folder's entries, sorted. Throws std::filesystem::filesystem_error when it cannot be listed.
[[nodiscard]] std::vector<std::string> names_in(std::filesystem::path const& folder);

} // namespace morvane::test
