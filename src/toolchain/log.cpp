#include "toolchain/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/folder_walk.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

fs::path log_below(fs::path const& root) {
    return root / log_subfolder();
}

// One write of message + line feed: append mode keeps it whole against lines of other threads and processes.
void write_line(int fd, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    (void)write_all(fd, line);
}

constexpr int file_flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
// The log names every page, folder and file the user opened: the owner's alone.
constexpr mode_t kLogMode = 0600;

void append_line(fs::path const& file, std::string_view message) {
    UniqueFd fd{::open(file.c_str(), file_flags, kLogMode)};
    if (fd) {
        write_line(fd.get(), message);
    }
}

// Below a shared folder such as /tmp every name is predictable: walk the folders and open the file without
// following a link at any step, so a planted link cannot redirect the line elsewhere.
void append_line_nofollow(fs::path const& root, fs::path const& relative_file, std::string_view message,
                          bool create_folders) {
    auto const dir = open_folder_nofollow(root, relative_file.parent_path(), create_folders);
    if (!dir) {
        return;
    }
    UniqueFd fd{::openat(dir.get(), relative_file.filename().c_str(), file_flags | O_NOFOLLOW, kLogMode)};
    if (fd) {
        write_line(fd.get(), message);
    }
}

constexpr char const* log_name = "velomarin.log";
constexpr char const* tmp_root = kSharedLogRoot;

} // namespace

fs::path log_subfolder() {
    return fs::path{"Library"} / "Logs" / "Velomarin";
}

fs::path log_folder() {
    auto const home = folders::home();
    return log_below(home ? *home : fs::path{tmp_root});
}

namespace log_writers {

void append_file_log(std::optional<fs::path> const& home, fs::path const& tmp, std::string_view message) {
    if (home) {
        append_line(log_below(*home) / log_name, message);
    } else {
        append_line_nofollow(tmp, log_subfolder() / log_name, message, false);
    }
}

void download_log_to_file(std::optional<fs::path> const& home, std::string_view message) {
    if (home) {
        append_line(log_below(*home) / log_name, message);
    }
}

void resolve_log_to_file(std::optional<fs::path> const& home, fs::path const& tmp, std::string_view message) {
    if (home) {
        append_line(log_below(*home) / log_name, message);
        return;
    }
    append_line_nofollow(tmp, fs::path{"Velomarin"} / log_name, message, true);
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
