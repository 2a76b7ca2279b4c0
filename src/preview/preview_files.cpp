/*
 * Names and keys the preview folder's files, and coordinates the jobs that make them through lock
 * files. A lock counts as held while this process's live table (a mutex-guarded set of lock paths)
 * lists it, or while its file on disk passes the owner and age tests; a stale file is deleted by
 * that test. JobLock::claim and take_over test and create under the same mutex, and
 * JobLock::release undoes both the file and the table entry. Local files are keyed by a hash of
 * their path, size and modification time, and page previews by a digest of the page address.
 * start_yt_hq_bg claims a lock and moves it into a detached thread that runs yt-dlp and holds the
 * lock until the download ends.
 */
#include "preview/preview_files.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/process_start.h"
#include "preview/address_digest.h"
#include "preview/tool_proxy.h"
#include "toolchain/log.h"
#include "toolchain/process.h"
#include "toolchain/text.h"
#include "toolchain/media_input.h"
#include "toolchain/tool_network.h"
#include "toolchain/ytdlp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace morvane::http {

namespace {

// Appends the low `count` bytes of value, least significant first: value 0x0102 with count 2 gives
// the bytes 0x02, 0x01. Bytes above `count` are dropped, which is harmless for nanoseconds in 4
// bytes because they stay below 10^9.
void append_le(std::string& bytes, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The file names' parts (preview_files.h), shared by the name builders and the test of finished names.
constexpr std::string_view kYtPreviewPrefix = "yt_preview_";
constexpr std::string_view kLocalHqPrefix = "local_preview_hq_";
constexpr std::string_view kLocalHeadPrefix = "local_preview_head_";
constexpr std::string_view kPreviewExtension = ".mp4";

// The table of live jobs. Claims test and create the lock file under this mutex so that the test and the
// creation are one step for every job of the process.
std::mutex live_mutex;
// Holds the path text of every lock held by a JobLock of this process; hold() adds an entry and
// release() removes it.
std::set<std::string> live_locks;

// What a lock records of its maker: "<pid> <start ticks>" (platform/process_start.h).
std::string own_record() {
    // A start time that cannot be read is written as 0.
    return std::to_string(::getpid()) + " " + std::to_string(process_start::own_ticks().value_or(0)) + "\n";
}

enum class Owner { Unknown, Runs, Gone };

// Whose lock it is: Gone when the recorded maker no longer runs (or is this process, whose live table has no
// such job), Unknown for a lock without a record (another program's, or an older one).
Owner lock_owner(std::filesystem::path const& lock) {
    std::ifstream in{lock};
    long long pid = 0;
    unsigned long long ticks = 0;
    // A missing or unparsable record, a pid of 0 or less, or one beyond pid_t's range gives
    // Unknown, so such a lock goes by the age rule alone. A record "123 456" reads as pid 123 with
    // start ticks 456.
    if (!(in >> pid >> ticks) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return Owner::Unknown;
    }
    auto const owner = static_cast<pid_t>(pid);
    // Callers have already looked in the live table under live_mutex, so a record naming this
    // process that the table does not list belongs to no running job.
    if (owner == ::getpid()) {
        return Owner::Gone;
    }
    auto const now = process_start::ticks_of(owner);
    // Comparing start ticks, and not just the pid, makes a pid reused by a later process count as
    // Gone. A process whose ticks cannot be read counts as Gone too.
    return now && *now == ticks ? Owner::Runs : Owner::Gone;
}

// Wall-clock time since the file's last modification: an mtime of 1000.5 s and a current time of
// 1002.0 s give 1.5 s. A future mtime gives nullopt, which the age rule treats as active.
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

// The file's test: a lock whose maker is gone is stale at once, any other goes by the age rule; a stale lock is
// deleted. Called with live_mutex held, so this process's jobs are in the live table.
bool file_lock_active(std::filesystem::path const& lock) {
    // A lock file that cannot be stat'ed (for example, a missing one) is not active, and nothing
    // is deleted.
    struct stat st {};
    if (::stat(lock.c_str(), &st) != 0) {
        return false;
    }
    // Both Runs and Unknown still face the age rule, so even a running maker's lock that is 3,601
    // s old is stale and is unlinked.
    if (lock_owner(lock) != Owner::Gone && lock_age_is_active(lock_elapsed(st))) {
        return true;
    }
    ::unlink(lock.c_str());
    return false;
}

// Splits on LF, drops one trailing CR from each line, and joins the last `count` lines with " | ".
// For "a\r\nb\nc\n" with count 2, the lines are a, b and c (a final newline adds no empty line),
// and the result is "b | c".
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
    return folders::temp_root() / kPreviewFolderName;
}

// For "yt_preview_1a2b_hq.mp4", the code strips ".mp4" and then the prefix, cuts at the first '_',
// and needs hex "1a2b" and a label of lower-case letters and digits ("hq"). Partial copies such as
// "x.partial.mp4" and lock files fail, since '.' is in neither allowed set.
bool is_finished_preview_name(std::string_view name) {
    auto const word = [](std::string_view text) {
        return !text.empty() &&
               text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
    };
    auto const hex = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    if (!name.ends_with(kPreviewExtension)) {
        return false;
    }
    name.remove_suffix(kPreviewExtension.size());
    for (std::string_view const prefix : {kLocalHqPrefix, kLocalHeadPrefix}) {
        if (name.starts_with(prefix)) {
            return hex(name.substr(prefix.size()));
        }
    }
    if (!name.starts_with(kYtPreviewPrefix)) {
        return false;
    }
    name.remove_prefix(kYtPreviewPrefix.size());
    auto const cut = name.find('_');
    return cut != std::string_view::npos && hex(name.substr(0, cut)) && word(name.substr(cut + 1));
}

bool is_local_copy_name(std::string_view name) {
    return name.starts_with(kLocalHqPrefix) || name.starts_with(kLocalHeadPrefix);
}

// Removes anything whose name fails the finished test, or that is not a regular file; the type is
// read without following links, so a link is removed itself. Iteration stops at the first iterator
// error.
void clear_unfinished_previews(std::filesystem::path const& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it{folder, ec}; !ec && it != std::filesystem::directory_iterator{};
         it.increment(ec)) {
        std::error_code ignored;
        if (!is_finished_preview_name(text::lossy_utf8(it->path().filename().native())) ||
            it->symlink_status(ignored).type() != std::filesystem::file_type::regular) {
            std::filesystem::remove_all(it->path(), ignored);
        }
    }
}

void ensure_preview_folder() {
    std::error_code ec;
    std::filesystem::create_directories(preview_folder(), ec);
}

// The do-while gives key 0 the single digit "0". For example, 0x1f gives "1f".
std::string hex_key(std::uint64_t key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[key & 0xF]);
        key >>= 4;
    } while (key != 0);
    return out;
}

// The label goes in as given: only labels of lower-case letters and digits pass
// is_finished_preview_name, so any other label is cleared at the next start.
std::filesystem::path yt_preview_path(std::string_view page, std::string_view label) {
    return preview_folder() / (std::string{kYtPreviewPrefix} + preview_cache::key_hex(page) + "_" + std::string{label} +
                               std::string{kPreviewExtension});
}

// 0xFF ends the path text ahead of the fixed-width numbers: the size in 8 bytes, the seconds in 8
// and the nanoseconds in 4. Rewriting the file changes its size or time, and with it the key and
// the copy's name. When stat fails, only the path is hashed. A time before the epoch leaves the
// time out.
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

namespace {

// A key of 0x2a with the hq prefix gives "local_preview_hq_2a.mp4".
std::filesystem::path local_copy_path(std::string_view prefix, std::filesystem::path const& file) {
    return preview_folder() / (std::string{prefix} + hex_key(file_cache_key(file)) + std::string{kPreviewExtension});
}

} // namespace

std::filesystem::path hq_proxy_path(std::filesystem::path const& file) {
    return local_copy_path(kLocalHqPrefix, file);
}

std::filesystem::path head_proxy_path(std::filesystem::path const& file) {
    return local_copy_path(kLocalHeadPrefix, file);
}

std::filesystem::path lock_path_of(std::filesystem::path const& preview) {
    auto lock = preview;
    return lock.replace_extension("lock");
}

std::filesystem::path partial_path_of(std::filesystem::path const& preview) {
    auto partial = preview;
    return partial.replace_extension("partial.mp4");
}

// Truncates to whole seconds, so a lock 3,600.9 s old counts as 3,600 and is still active, while
// one 3,601 s old is stale.
bool lock_age_is_active(std::optional<std::chrono::nanoseconds> elapsed) {
    return !elapsed || std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count() <= 3600;
}

// Reads the table alone: it never looks at the file and never deletes anything.
bool lock_is_live(std::filesystem::path const& lock) {
    std::lock_guard guard{live_mutex};
    return live_locks.contains(lock.native());
}

bool lock_is_active(std::filesystem::path const& lock) {
    std::lock_guard guard{live_mutex};
    // Checking the table first means a live job's lock never meets the file tests, so it is never
    // aged out or deleted, however long the job runs.
    return live_locks.contains(lock.native()) || file_lock_active(lock);
}

std::uint64_t regular_file_size(std::filesystem::path const& file) {
    struct stat st {};
    // A directory or a missing file gives 0, and so does an empty regular file, so 0 alone does
    // not tell these cases apart.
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
    // file_lock_active unlinks a stale file before hold() creates a new one. If another process
    // makes the file in between, create_new reports Exists and the claim yields nullopt.
    if (live_locks.contains(lock.native()) || file_lock_active(lock)) {
        return std::nullopt;
    }
    return hold(lock);
}

std::optional<JobLock> JobLock::take_over(std::filesystem::path const& lock) {
    std::lock_guard guard{live_mutex};
    if (live_locks.contains(lock.native())) {
        return std::nullopt;
    }
    ::unlink(lock.c_str());
    return hold(lock);
}

// With live_mutex held. A lock file that cannot be made (a read-only or missing folder) does not stop the job:
// it runs with its place in the live table alone, and its release deletes nothing.
std::optional<JobLock> JobLock::hold(std::filesystem::path const& lock) {
    // Exists means another process created the file after the test. Created gives owns_file true,
    // so that release deletes this file and no other.
    switch (atomic_file::create_new(lock, own_record(), 0666)) {
    case atomic_file::Created::Exists:
        return std::nullopt;
    case atomic_file::Created::Yes:
        live_locks.insert(lock.native());
        return JobLock{lock, true};
    case atomic_file::Created::Failed:
        break;
    }
    live_locks.insert(lock.native());
    return JobLock{lock, false};
}

JobLock::JobLock(JobLock&& other) noexcept
    : path_{std::move(other.path_)}, owns_file_{std::exchange(other.owns_file_, false)} {
    other.path_.clear();
}

JobLock& JobLock::operator=(JobLock&& other) noexcept {
    if (this != &other) {
        // Assigning over a held lock first gives that lock up.
        release();
        path_ = std::move(other.path_);
        owns_file_ = std::exchange(other.owns_file_, false);
        other.path_.clear();
    }
    return *this;
}

JobLock::~JobLock() {
    release();
}

void JobLock::release() noexcept {
    // An empty path marks a lock that is released or moved from, so a second release or the
    // destructor after an explicit release does nothing.
    if (path_.empty()) {
        return;
    }
    std::lock_guard guard{live_mutex};
    if (owns_file_) {
        ::unlink(path_.c_str());
    }
    live_locks.erase(path_.native());
    path_.clear();
    owns_file_ = false;
}

std::string height_format_selector(std::uint32_t height) {
    auto const h = std::to_string(height);
    // The alternatives are tried left to right. For height 720, the first choice is avc1 video of
    // at most 720 lines plus m4a audio; the last, "best", has no height limit.
    return "bestvideo[height<=" + h + "][vcodec^=avc1]+bestaudio[ext=m4a]/bestvideo[height<=" + h +
           "][vcodec^=avc1]+bestaudio/best[height<=" + h + "][vcodec^=avc1]/best[height<=" + h + "]/best";
}

std::vector<std::string> preview_download_args(std::string_view page, std::filesystem::path const& out,
                                               std::string_view selector, std::optional<std::uint32_t> section_seconds,
                                               std::filesystem::path const& ffmpeg) {
    auto stem = out;
    // yt-dlp fills "%(ext)s" itself, so the template is built from the stem:
    // "…/yt_preview_1a_hq.mp4" becomes "-o …/yt_preview_1a_hq.%(ext)s". With merge format mp4, the
    // file should land at out.
    stem.replace_extension();
    std::vector<std::string> args{"-f",
                                  std::string{selector},
                                  "--merge-output-format",
                                  "mp4",
                                  "--no-playlist",
                                  "--ffmpeg-location",
                                  text::lossy_utf8(ffmpeg.native())};
    if (section_seconds) {
        // 30 seconds give "*0-30", the first 30 seconds of the video.
        args.insert(args.end(), {"--download-sections", "*0-" + std::to_string(*section_seconds)});
    }
    args.insert(args.end(), {"-o", text::lossy_utf8(stem.native()) + ".%(ext)s", "--", std::string{page}});
    return args;
}

bool run_yt_preview_download(std::string_view page, std::filesystem::path const& out, std::string_view selector,
                             std::optional<std::uint32_t> section_seconds, paths::ToolResolver const& tools) {
    auto const args = preview_download_args(page, out, selector, section_seconds, tools("ffmpeg"));
    // The yt-dlp path is resolved again on each attempt. A start failure (system_error) is logged
    // and the next attempt follows. Other exceptions, and tools("ffmpeg") above, propagate to the
    // caller.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto const yt_dlp = tools("yt-dlp");
        proc::Output result;
        try {
            // The sections are cut by the ffmpeg that yt-dlp starts: its inputs keep to what the proxy carries.
            auto cmd = commands::ytdlp::ytdlp_command(yt_dlp)
                           .add_args(commands::download::ytdlp_ffmpeg_input_args(20'000))
                           .add_args(commands::media::ytdlp_media_only_args())
                           .add_args(args);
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
    // An existing file ends the call before any lock test.
    auto const out = yt_preview_path(page, "hq");
    if (std::filesystem::exists(out)) {
        return;
    }
    ensure_preview_folder();
    // The folder is made first, so that the lock file can usually be created.
    auto lock = JobLock::claim(lock_path_of(out));
    if (!lock) {
        return;
    }
    try {
        // The thread gets its own copies of page, tools and out, and the lock is moved in.
        // `mutable` lets the lambda call release on its copy.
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
