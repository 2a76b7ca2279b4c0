/*
 * mkdtemp creates a unique folder, which the object owns through path_, and remove() deletes the
 * whole tree. A move hands path_ over and leaves the source empty. remove() treats an empty path
 * as owning nothing, so only one object deletes a given folder. The file helpers below are
 * independent of the class.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace morvane::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    char const* base = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored in favour of /tmp.
    fs::path root = base != nullptr && *base == '/' ? fs::path{base} : fs::path{"/tmp"};
    std::string pattern = (root / (std::string{prefix} + "-XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error{errno, std::generic_category(), "mkdtemp " + pattern};
    }
    path_ = fs::path{buffer.data()};
}

TempDir::TempDir(TempDir&& other) noexcept : path_{std::exchange(other.path_, {})} {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // Deletes the folder this object owned before taking over the other's.
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempDir::~TempDir() {
    remove();
}

void TempDir::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so the tree can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_directory follows links, so the symlink check keeps permissions of folders outside
        // the tree unchanged.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
    path_.clear();
}

void write_file(fs::path const& file, std::string_view content) {
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path());
    }
    std::ofstream out{file, std::ios::binary | std::ios::trunc};
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error{"cannot write " + file.string()};
    }
}

std::string read_file(fs::path const& file) {
    std::ifstream in{file, std::ios::binary};
    if (!in) {
        throw std::runtime_error{"cannot read " + file.string()};
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(fs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator{folder}) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace morvane::test
