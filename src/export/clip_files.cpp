/*
 * Builds the names of one export job's temporary files from a fixed prefix, the job stamp and the
 * clip index, and removes a clip's temporaries by those prefixes. The stamp from next_job_stamp
 * rises strictly within the process, so two jobs never share names. Clip names are reduced to
 * ASCII letters and digits before use.
 */
#include "export/clip_files.h"

#include <array>
#include <chrono>
#include <mutex>

#include "toolchain/fatal_error.h"
#include "toolchain/text.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;

namespace {

std::string stamped(std::string_view prefix, std::uint64_t ms, std::uint64_t i) {
    // ms 1000 and i 3 with prefix "morvane_export_" give "morvane_export_1000_3".
    return std::string{prefix} + std::to_string(ms) + "_" + std::to_string(i);
}

} // namespace

std::string sanitize_clip_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // "café" gives "caf_": the byte 0xC3 that starts é adds one "_", and its continuation byte
    // 0xA9 adds nothing; a space or "-" also becomes "_".
    for (char const ch : name) {
        auto const c = static_cast<unsigned char>(ch);
        bool const ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ascii_alnum) {
            out.push_back(ch);
        } else if ((c & 0xC0) != 0x80) {
            // One "_" per scalar value: continuation bytes belong to the character already replaced.
            out.push_back('_');
        }
    }
    return out;
}

std::uint64_t next_job_stamp() {
    auto const since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The check comes before the lock, so a clock before the epoch throws without touching the
    // shared last value.
    if (since_epoch.count() < 0) {
        throw FatalError("system clock before the Unix epoch");
    }
    auto const now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    static std::mutex lock;
    static std::uint64_t last = 0;
    std::lock_guard const guard{lock};
    // Two calls in millisecond 5000 give 5000 and 5001; a clock that steps back also gets last +
    // 1, so values only rise.
    last = now > last ? now : last + 1;
    return last;
}

fs::path section_base(fs::path const& temp, std::uint64_t ms, std::uint64_t i) {
    return temp / stamped("morvane_wm_tmp_", ms, i);
}

fs::path audio_base(fs::path const& temp, std::uint64_t ms, std::uint64_t i) {
    return temp / stamped("morvane_audio_tmp_", ms, i);
}

fs::path export_temp(fs::path const& temp, std::uint64_t ms, std::uint64_t i, std::string_view ext) {
    return temp / (stamped("morvane_export_", ms, i) + "." + std::string{ext});
}

fs::path exact_temp(fs::path const& temp, std::uint64_t ms, std::uint64_t i, std::string_view ext) {
    return temp / (stamped("morvane_exact_", ms, i) + "." + std::string{ext});
}

fs::path trim_temp(fs::path const& temp, std::uint64_t ms, std::uint64_t i) {
    return temp / (stamped("morvane_export_trim_", ms, i) + ".mp4");
}

void remove_clip_temps(fs::path const& temp, std::uint64_t ms, std::uint64_t i) {
    // The exact_temp prefix is not among these, so the frame-exact file survives the sweep.
    std::array const prefixes{stamped("morvane_wm_tmp_", ms, i) + ".", stamped("morvane_audio_tmp_", ms, i) + ".",
                              stamped("morvane_export_", ms, i) + ".", stamped("morvane_export_trim_", ms, i) + "."};
    std::error_code ec;
    fs::directory_iterator it{temp, ec};
    // A temporary folder that cannot be opened, one already gone for example, leaves nothing to
    // remove.
    if (ec) {
        return;
    }
    for (; it != fs::directory_iterator{}; it.increment(ec)) {
        // An error while stepping ends the sweep; entries not yet reached stay in the folder.
        if (ec) {
            return;
        }
        // Names are compared as text with invalid UTF-8 replaced, so an odd byte after the prefix
        // does not stop a match.
        auto const name = text::lossy_utf8(it->path().filename().native());
        for (auto const& prefix : prefixes) {
            if (name.starts_with(prefix)) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
                break;
            }
        }
    }
}

void remove_quietly(fs::path const& file) noexcept {
    std::error_code ec;
    fs::remove(file, ec);
}

std::optional<std::size_t> find_audio_codec_arg(std::vector<std::string> const& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-c:a") {
            return i;
        }
    }
    return std::nullopt;
}

std::string save_failure_details(std::string const& export_dir_text, std::error_code const& error) {
    return "cannot write to " + export_dir_text + ": " + error.message();
}

std::string path_text(fs::path const& path) {
    return text::lossy_utf8(path.native());
}

} // namespace morvane::commands::download
