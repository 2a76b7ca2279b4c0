#include "preview/preview_files.h"

#include "platform/folders.h"
#include "preview/address_digest.h"
#include "preview/tool_proxy.h"
#include "toolchain/log.h"
#include "toolchain/process.h"
#include "toolchain/text.h"
#include "toolchain/tool_network.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace morvane::http {

namespace {

void append_le(std::string& bytes, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The table of live jobs. Claims test and create the lock file under this mutex so that the test and the
// creation are one step for every job of the process.
std::mutex live_mutex;
std::set<std::string> live_locks;

bool create_exclusive(std::filesystem::path const& lock) {
    int const fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::optional<std::chrono::nanoseconds> lock_elapsed(struct stat const& st) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto const then = std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec};
    auto const current = std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
    if (then > current) {
        return std::nullopt;
    }
    return current - then;
}

// The age rule on the file; deletes a stale lock. Called with live_mutex held by the claims.
bool file_lock_active(std::filesystem::path const& lock) {
    struct stat st {};
    if (::stat(lock.c_str(), &st) != 0) {
        return false;
    }
    if (lock_age_is_active(lock_elapsed(st))) {
        return true;
    }
    ::unlink(lock.c_str());
    return false;
}

std::string last_lines(std::string const& text, std::size_t count) {
    std::vector<std::string_view> lines;
    std::string_view rest{text};
    while (!rest.empty()) {
        auto const nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(nl + 1);
    }
    std::string out;
    std::size_t const from = lines.size() > count ? lines.size() - count : 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) {
            out += " | ";
        }
        out += lines[i];
    }
    return out;
}

} // namespace

std::filesystem::path preview_folder() {
    return folders::temp_root() / "velomarin_preview_cache";
}

void ensure_preview_folder() {
    std::error_code ec;
    std::filesystem::create_directories(preview_folder(), ec);
}

std::string hex_key(std::uint64_t key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[key & 0xF]);
        key >>= 4;
    } while (key != 0);
    return out;
}

std::filesystem::path yt_preview_path(std::string_view page, std::string_view label) {
    return preview_folder() / ("yt_preview_" + preview_cache::key_hex(page) + "_" + std::string{label} + ".mp4");
}

std::uint64_t file_cache_key(std::filesystem::path const& file) {
    std::string bytes = text::lossy_utf8(file.native());
    bytes.push_back('\xFF');
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        append_le(bytes, static_cast<std::uint64_t>(st.st_size), 8);
        if (st.st_mtim.tv_sec >= 0) {
            append_le(bytes, static_cast<std::uint64_t>(st.st_mtim.tv_sec), 8);
            append_le(bytes, static_cast<std::uint64_t>(st.st_mtim.tv_nsec), 4);
        }
    }
    return preview_cache::siphash13(bytes);
}

std::filesystem::path hq_proxy_path(std::filesystem::path const& file) {
    return preview_folder() / ("local_preview_hq_" + hex_key(file_cache_key(file)) + ".mp4");
}

std::filesystem::path head_proxy_path(std::filesystem::path const& file) {
    return preview_folder() / ("local_preview_head_" + hex_key(file_cache_key(file)) + ".mp4");
}

std::filesystem::path lock_path_of(std::filesystem::path const& preview) {
    auto lock = preview;
    return lock.replace_extension("lock");
}

std::filesystem::path partial_path_of(std::filesystem::path const& preview) {
    auto partial = preview;
    return partial.replace_extension("partial.mp4");
}

bool lock_age_is_active(std::optional<std::chrono::nanoseconds> elapsed) {
    return !elapsed || std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count() <= 3600;
}

bool lock_is_live(std::filesystem::path const& lock) {
    std::lock_guard guard{live_mutex};
    return live_locks.contains(lock.native());
}

bool lock_is_active(std::filesystem::path const& lock) {
    std::lock_guard guard{live_mutex};
    return live_locks.contains(lock.native()) || file_lock_active(lock);
}

std::uint64_t regular_file_size(std::filesystem::path const& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool regular_file_exists(std::filesystem::path const& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<JobLock> JobLock::claim(std::filesystem::path const& lock) {
    std::lock_guard guard{live_mutex};
    if (live_locks.contains(lock.native()) || file_lock_active(lock) || !create_exclusive(lock)) {
        return std::nullopt;
    }
    live_locks.insert(lock.native());
    return JobLock{lock};
}

std::optional<JobLock> JobLock::take_over(std::filesystem::path const& lock) {
    std::lock_guard guard{live_mutex};
    if (live_locks.contains(lock.native())) {
        return std::nullopt;
    }
    ::unlink(lock.c_str());
    if (!create_exclusive(lock)) {
        return std::nullopt;
    }
    live_locks.insert(lock.native());
    return JobLock{lock};
}

JobLock::JobLock(JobLock&& other) noexcept : path_{std::move(other.path_)} {
    other.path_.clear();
}

JobLock& JobLock::operator=(JobLock&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

JobLock::~JobLock() {
    release();
}

void JobLock::release() noexcept {
    if (path_.empty()) {
        return;
    }
    std::lock_guard guard{live_mutex};
    ::unlink(path_.c_str());
    live_locks.erase(path_.native());
    path_.clear();
}

std::string height_format_selector(std::uint32_t height) {
    auto const h = std::to_string(height);
    return "bestvideo[height<=" + h + "][vcodec^=avc1]+bestaudio[ext=m4a]/bestvideo[height<=" + h +
           "][vcodec^=avc1]+bestaudio/best[height<=" + h + "][vcodec^=avc1]/best[height<=" + h + "]/best";
}

std::vector<std::string> preview_download_args(std::string_view page, std::filesystem::path const& out,
                                               std::string_view selector, std::optional<std::uint32_t> section_seconds,
                                               std::filesystem::path const& ffmpeg) {
    auto stem = out;
    stem.replace_extension();
    std::vector<std::string> args{"-f",
                                  std::string{selector},
                                  "--merge-output-format",
                                  "mp4",
                                  "--no-playlist",
                                  "--ffmpeg-location",
                                  text::lossy_utf8(ffmpeg.native())};
    if (section_seconds) {
        args.insert(args.end(), {"--download-sections", "*0-" + std::to_string(*section_seconds)});
    }
    args.insert(args.end(), {"-o", text::lossy_utf8(stem.native()) + ".%(ext)s", "--", std::string{page}});
    return args;
}

bool run_yt_preview_download(std::string_view page, std::filesystem::path const& out, std::string_view selector,
                             std::optional<std::uint32_t> section_seconds, paths::ToolResolver const& tools) {
    auto const args = preview_download_args(page, out, selector, section_seconds, tools("ffmpeg"));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto const yt_dlp = tools("yt-dlp");
        proc::Output result;
        try {
            // The sections are cut by the ffmpeg that yt-dlp starts: its inputs keep to what the proxy carries.
            auto cmd =
                proc::command(yt_dlp).add_args(commands::download::ytdlp_ffmpeg_input_args(20'000)).add_args(args);
            through_tool_proxy(cmd);
            result = proc::run(std::move(cmd));
        } catch (std::system_error const& e) {
            commands::download::log_to_file("[YT-PREVIEW] attempt " + std::to_string(attempt) +
                                            " could not start yt-dlp: " + e.what());
            continue;
        }
        if (result.status.success()) {
            return true;
        }
        commands::download::log_to_file("[YT-PREVIEW] attempt " + std::to_string(attempt) + " failed (" +
                                        result.status.describe() + ") for " + text::lossy_utf8(out.native()) + ": " +
                                        last_lines(text::lossy_utf8(result.err), 6));
    }
    return false;
}

void start_yt_hq_bg(std::string_view page, std::uint32_t height, paths::ToolResolver const& tools) {
    auto const out = yt_preview_path(page, "hq");
    if (std::filesystem::exists(out)) {
        return;
    }
    ensure_preview_folder();
    auto lock = JobLock::claim(lock_path_of(out));
    if (!lock) {
        return;
    }
    try {
        std::thread{[page = std::string{page}, height, tools, out, lock = std::move(*lock)]() mutable {
            try {
                if (!run_yt_preview_download(page, out, height_format_selector(height), std::nullopt, tools)) {
                    std::error_code ec;
                    std::filesystem::remove(out, ec);
                }
            } catch (...) {
                // A missing tool ends the job; the lock goes with it.
            }
            lock.release();
        }}.detach();
    } catch (std::system_error const&) {
        // No thread: the lock was moved into the failed thread's state and went with it; nothing runs.
    }
}

} // namespace morvane::http
