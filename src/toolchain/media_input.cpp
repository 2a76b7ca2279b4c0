#include "toolchain/media_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <system_error>

namespace morvane::commands::media {

namespace {

// Demuxers that read the one file they are given. Playlists and lists (hls, dash, concat), image sequences,
// session descriptions and the like are left out: they open further files or addresses.
constexpr char const* kMediaDemuxers = "mov,mp4,matroska,webm,avi,mpegts,mpeg,mp3,aac,flac,wav,w64,aiff,caf,ogg,flv,"
                                       "asf,mxf,dv,ivf,nut,h264,hevc,m4v,mpegvideo,obu,ac3,eac3,dts,truehd,amr";

// yt-dlp's postprocessors that run ffmpeg over downloaded media (the others take subtitles, thumbnails or metadata
// files, and only when asked to).
constexpr char const* kYtdlpMediaPostprocessors[] = {
    "Merger",         "FixupStretched", "FixupM4a",           "FixupM3u8",
    "FixupTimestamp", "FixupDuration",  "FixupDuplicateMoov", "CopyStream",
    "VideoRemuxer",   "VideoConvertor", "ExtractAudio"};

} // namespace

std::vector<std::string> media_input_args() {
    return {"-protocol_whitelist", "file", "-format_whitelist", kMediaDemuxers};
}

std::vector<std::string> media_input(std::filesystem::path const& file) {
    auto args = media_input_args();
    args.insert(args.end(), {"-i", file.native()});
    return args;
}

namespace {

// A word for /bin/sh: in single quotes, each quote closed, escaped and reopened.
std::string shell_word(std::string_view text) {
    std::string out = "'";
    for (char const c : text) {
        out += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
    }
    return out + "'";
}

std::string probe_script(std::filesystem::path const& ffprobe) {
    std::string script = "#!/bin/sh\nexec " + shell_word(ffprobe.native());
    for (auto const& arg : media_input_args()) {
        script += " " + shell_word(arg);
    }
    return script + " \"$@\"\n";
}

[[noreturn]] void fail(std::string const& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string read_all(std::filesystem::path const& file) {
    std::ifstream in{file, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// Writes `name` in folder through a fresh name and a rename, so a run that reads it meanwhile finds it whole.
void place(std::filesystem::path const& folder, std::string const& name, std::string const& script,
           std::filesystem::path const& link) {
    // A name of this write alone: jobs of this process place the same tools at once.
    static std::atomic<unsigned> writes{0};
    auto const fresh = folder / (name + ".new." + std::to_string(::getpid()) + "." + std::to_string(writes++));
    std::error_code ec;
    std::filesystem::remove(fresh, ec);
    if (link.empty()) {
        {
            std::ofstream out{fresh, std::ios::binary | std::ios::trunc};
            out << script;
            if (!out.flush()) {
                fail("cannot write " + fresh.native());
            }
        }
        if (::chmod(fresh.c_str(), 0700) != 0) {
            fail("cannot make " + fresh.native() + " executable");
        }
    } else if (::symlink(link.c_str(), fresh.c_str()) != 0) {
        fail("cannot link " + fresh.native());
    }
    if (::rename(fresh.c_str(), (folder / name).c_str()) != 0) {
        fail("cannot place " + (folder / name).native());
    }
}

} // namespace

std::filesystem::path media_only_tool_folder(std::filesystem::path const& under, std::filesystem::path const& ffmpeg,
                                             std::filesystem::path const& ffprobe) {
    auto const key = std::hash<std::string>{}(ffmpeg.native() + '\n' + ffprobe.native());
    auto const folder = under / ("media-tools-" + std::to_string(key));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail("cannot make " + folder.native());
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        errno = EPERM;
        fail(folder.native() + " is not a folder of ours");
    }
    auto const script = probe_script(ffprobe);
    if (read_all(folder / "ffprobe") != script) {
        place(folder, "ffprobe", script, {});
    }
    std::error_code ec;
    if (std::filesystem::read_symlink(folder / "ffmpeg", ec) != ffmpeg) {
        place(folder, "ffmpeg", {}, ffmpeg);
    }
    return folder;
}

std::vector<std::string> ytdlp_media_only_args() {
    std::string joined;
    for (auto const& arg : media_input_args()) {
        joined += (joined.empty() ? "" : " ") + arg;
    }
    std::vector<std::string> args;
    for (char const* pp : kYtdlpMediaPostprocessors) {
        args.insert(args.end(), {"--postprocessor-args", std::string{pp} + "+ffmpeg_i:" + joined});
    }
    return args;
}

} // namespace morvane::commands::media
