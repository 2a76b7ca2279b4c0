#include "toolchain/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

fs::path log_below(fs::path const& root) {
    return root / "Library" / "Logs" / "Velomarin";
}

// One write of message + line feed: append mode keeps it whole against lines of other threads and processes.
void append_line(fs::path const& file, std::string_view message, int extra_flags) {
    UniqueFd fd{::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | extra_flags, 0666)};
    if (!fd) {
        return;
    }
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    std::string_view rest{line};
    while (!rest.empty()) {
        ssize_t const n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

constexpr char const* log_name = "velomarin.log";
constexpr char const* tmp_root = "/tmp";

} // namespace

fs::path log_folder() {
    auto const home = folders::home();
    return log_below(home ? *home : fs::path{tmp_root});
}

namespace log_writers {

void append_file_log(std::optional<fs::path> const& home, fs::path const& tmp, std::string_view message) {
    if (home) {
        append_line(log_below(*home) / log_name, message, 0);
    } else {
        // A shared folder: never follow a link someone planted at the predictable name.
        append_line(log_below(tmp) / log_name, message, O_NOFOLLOW);
    }
}

void download_log_to_file(std::optional<fs::path> const& home, std::string_view message) {
    if (home) {
        append_line(log_below(*home) / log_name, message, 0);
    }
}

void resolve_log_to_file(std::optional<fs::path> const& home, fs::path const& tmp, std::string_view message) {
    if (home) {
        append_line(log_below(*home) / log_name, message, 0);
        return;
    }
    fs::path const folder = tmp / "Velomarin";
    std::error_code ec;
    fs::create_directories(folder, ec);
    append_line(folder / log_name, message, O_NOFOLLOW);
}

} // namespace log_writers

void append_file_log(std::string_view message) {
    try {
        log_writers::append_file_log(folders::home(), tmp_root, message);
    } catch (...) {
        // The log never fails its caller.
    }
}

namespace commands::download {
void log_to_file(std::string_view message) {
    try {
        log_writers::download_log_to_file(folders::home(), message);
    } catch (...) {
    }
}
} // namespace commands::download

namespace commands::resolve {
void log_to_file(std::string_view message) {
    try {
        log_writers::resolve_log_to_file(folders::home(), tmp_root, message);
    } catch (...) {
    }
}
} // namespace commands::resolve

} // namespace morvane
