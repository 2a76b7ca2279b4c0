#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace morvane::folders {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(char const* name) {
    char const* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string{value};
}

// One value of user-dirs.dirs: a double-quoted shell word starting with "$HOME/" or "/".
std::optional<fs::path> parse_user_dir(std::string const& raw, fs::path const& home_dir) {
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 2 < raw.size()) {
            ++i;
        }
        value.push_back(raw[i]);
    }
    if (value.starts_with("$HOME")) {
        std::string rest = value.substr(5);
        if (!rest.empty() && rest.front() != '/') {
            return std::nullopt;
        }
        while (!rest.empty() && rest.front() == '/') {
            rest.erase(0, 1);
        }
        // "$HOME/" alone means the directory is disabled.
        if (rest.empty()) {
            return std::nullopt;
        }
        return home_dir / rest;
    }
    if (!value.starts_with("/")) {
        return std::nullopt;
    }
    return fs::path{value};
}

std::optional<fs::path> xdg_download_dir(fs::path const& home_dir) {
    auto const config = env_value("XDG_CONFIG_HOME");
    fs::path const file =
        (config && config->starts_with("/") ? fs::path{*config} : home_dir / ".config") / "user-dirs.dirs";
    std::ifstream in{file};
    std::string line;
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        auto const start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) {
            continue;
        }
        std::string raw = line.substr(start + key.size());
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) {
            raw.pop_back();
        }
        found = parse_user_dir(raw, home_dir);
    }
    return found;
}

} // namespace

std::optional<fs::path> home() {
    if (auto value = env_value("HOME")) {
        return fs::path{*value};
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') {
        return std::nullopt;
    }
    return fs::path{result->pw_dir};
}

std::optional<fs::path> app_data() {
    if (auto data = env_value("XDG_DATA_HOME"); data && data->starts_with("/")) {
        return fs::path{*data} / "com.morvane";
    }
    auto const h = home();
    if (!h) {
        return std::nullopt;
    }
    return *h / ".local" / "share" / "com.morvane";
}

fs::path usual_temp_root() {
    auto const base = env_value("TMPDIR");
    return fs::path{base && base->starts_with("/") ? *base : std::string{"/tmp"}} /
           ("morvane-" + std::to_string(::geteuid()));
}

namespace {

// A real directory (not a link) of ours, by lstat's answer.
bool owned(struct stat const& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The mode of a real directory of ours; nullopt for anything else, and when it cannot be looked at.
std::optional<mode_t> owned_directory(fs::path const& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !owned(st)) {
        return std::nullopt;
    }
    return st.st_mode;
}

// Ours but too open (an old run, a different umask): narrowed instead of refused.
void narrow(fs::path const& folder, mode_t mode) {
    if ((mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        throw std::system_error{errno, std::generic_category(), "cannot restrict " + folder.string()};
    }
}

// A 0700 directory unless the name is taken already, by anything.
void create(fs::path const& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error{errno, std::generic_category(), "cannot create " + folder.string()};
    }
}

// A real directory of ours (not a link), narrowed to 0700 when it was more open. Throws when it cannot be.
bool is_ours(fs::path const& root) {
    auto const mode = owned_directory(root);
    if (mode) {
        narrow(root, *mode);
    }
    return mode.has_value();
}

// The fresh folders made when the usual name was taken, one per usual name, for the life of the process.
std::mutex fallback_lock;
std::map<std::string, fs::path> fallbacks;

} // namespace

fs::path temp_root() {
    fs::path const root = usual_temp_root();
    create(root);
    if (is_ours(root)) {
        return root;
    }
    // Someone else holds the name (another account's folder, a link, a file): a fresh name no one can claim.
    std::lock_guard const guard{fallback_lock};
    if (auto const it = fallbacks.find(root.native()); it != fallbacks.end() && is_ours(it->second)) {
        return it->second;
    }
    std::string pattern = root.native() + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error{errno, std::generic_category(),
                                "no private temporary folder: " + root.string() + " is not ours and " + pattern +
                                    " cannot be made"};
    }
    fs::path const fresh{pattern};
    if (!is_ours(fresh)) {
        throw std::runtime_error{"no private temporary folder: " + fresh.string() + " is not a directory of ours"};
    }
    fallbacks.insert_or_assign(root.native(), fresh);
    return fresh;
}

std::vector<fs::path> earlier_temp_roots() {
    fs::path const usual = usual_temp_root();
    std::string const prefix = usual.filename().native() + ".";
    std::optional<fs::path> current;
    {
        std::lock_guard const guard{fallback_lock};
        if (auto const it = fallbacks.find(usual.native()); it != fallbacks.end()) {
            current = it->second;
        }
    }
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it{usual.parent_path(), ec}; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
        auto const name = it->path().filename().native();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && it->path() != current &&
            owned_directory(it->path())) {
            found.push_back(it->path());
        }
    }
    return found;
}

void make_private(fs::path const& folder) {
    create(folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        throw std::system_error{errno, std::generic_category(), "cannot inspect " + folder.string()};
    }
    if (!owned(st)) {
        throw std::runtime_error{folder.string() + " is not a private folder of this user"};
    }
    narrow(folder, st.st_mode);
}

void make_private_path(fs::path const& folder) {
    fs::path partial;
    for (auto const& part : folder.parent_path()) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error{errno, std::generic_category(), "cannot create " + partial.string()};
        }
    }
    make_private(folder);
}

void narrow_contents(fs::path const& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it{folder, fs::directory_options::skip_permission_denied, ec}, end;
         !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // Links are neither entered (the iterator does not follow them) nor changed.
        if (::lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0) {
            (void)::fchmodat(AT_FDCWD, it->path().c_str(), st.st_mode & 07700, AT_SYMLINK_NOFOLLOW);
        }
    }
}

fs::path downloads() {
    // Named even when missing: the export creates it. The temporary root is wiped at boot, so it is only for a
    // user without a home.
    if (auto const h = home()) {
        return xdg_download_dir(*h).value_or(*h / "Downloads");
    }
    return temp_root();
}

} // namespace morvane::folders
