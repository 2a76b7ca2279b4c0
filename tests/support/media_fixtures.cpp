/*
 * Generates synthetic media files by running ffmpeg on lavfi test sources: a testsrc2 pattern for
 * video and a 440 Hz sine for audio. Each make_ function creates the parent folders, then encodes
 * one container and codec mix to the given path. cached() builds each named fixture once per
 * process into one shared temporary folder and hands back the same path on later calls.
 */
#include "support/media_fixtures.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/temp_dir.h"
#include "toolchain/process.h"

namespace morvane::test::media {

namespace fs = std::filesystem;

namespace {

// Three decimals, e.g. 2.5 gives "2.500" for the duration option.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// E.g. 2 seconds, "320x240", 25 fps gives "testsrc2=size=320x240:rate=25:duration=2.000".
std::string video_source(double seconds, std::string_view size, int fps) {
    return "testsrc2=size=" + std::string{size} + ":rate=" + std::to_string(fps) + ":duration=" + num(seconds);
}

std::string audio_source(double seconds) {
    return "sine=frequency=440:sample_rate=44100:duration=" + num(seconds);
}

void prepare(fs::path const& out) {
    if (out.has_parent_path()) {
        fs::create_directories(out.parent_path());
    }
}

} // namespace

void run_ffmpeg(std::vector<std::string> const& args) {
    auto cmd = proc::command("/usr/bin/ffmpeg");
    // -nostdin keeps ffmpeg from reading the terminal, -y overwrites an existing output, and an
    // error-only log level leaves just failures in the error text that is thrown.
    cmd.add_args({"-hide_banner", "-nostdin", "-loglevel", "error", "-y"}).add_args(args);
    auto const result = proc::run(std::move(cmd));
    if (!result.status.success()) {
        throw std::runtime_error{"ffmpeg failed (" + result.status.describe() + "): " + result.err};
    }
}

void make_h264_aac_mp4(fs::path const& out, double seconds, std::string_view size, int fps) {
    prepare(out);
    // Setting -g to the frame rate puts a keyframe every second; -shortest ends at the shorter
    // input, and +faststart moves the index to the front of the file.
    run_ffmpeg({"-f",         "lavfi",
                "-i",         video_source(seconds, size, fps),
                "-f",         "lavfi",
                "-i",         audio_source(seconds),
                "-ac",        "2",
                "-c:v",       "libx264",
                "-preset",    "veryfast",
                "-pix_fmt",   "yuv420p",
                "-g",         std::to_string(fps),
                "-c:a",       "aac",
                "-b:a",       "64k",
                "-shortest",  "-movflags",
                "+faststart", out.string()});
}

void make_video_only_mp4(fs::path const& out, double seconds, std::string_view size, int fps) {
    prepare(out);
    run_ffmpeg({"-f", "lavfi", "-i", video_source(seconds, size, fps), "-c:v", "libx264", "-preset", "veryfast",
                "-pix_fmt", "yuv420p", "-g", std::to_string(fps), "-movflags", "+faststart", out.string()});
}

void make_audio_only_m4a(fs::path const& out, double seconds) {
    prepare(out);
    run_ffmpeg({"-f", "lavfi", "-i", audio_source(seconds), "-ac", "2", "-c:a", "aac", "-b:a", "64k", "-movflags",
                "+faststart", out.string()});
}

void make_mp3(fs::path const& out, double seconds) {
    prepare(out);
    run_ffmpeg(
        {"-f", "lavfi", "-i", audio_source(seconds), "-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k", out.string()});
}

// The hvc1 tag sets the HEVC sample entry type written to the MP4.
void make_hevc_mp4(fs::path const& out, double seconds, std::string_view size, int fps) {
    prepare(out);
    run_ffmpeg({"-f",        "lavfi",     "-i",           video_source(seconds, size, fps),
                "-f",        "lavfi",     "-i",           audio_source(seconds),
                "-ac",       "2",         "-c:v",         "libx265",
                "-preset",   "ultrafast", "-x265-params", "log-level=error",
                "-pix_fmt",  "yuv420p",   "-tag:v",       "hvc1",
                "-c:a",      "aac",       "-b:a",         "64k",
                "-shortest", "-movflags", "+faststart",   out.string()});
}

void make_vp9_opus_webm(fs::path const& out, double seconds, std::string_view size) {
    prepare(out);
    // The video rate is fixed at 25 fps; the 44.1 kHz sine is resampled to 48 kHz, a rate libopus
    // accepts.
    run_ffmpeg({"-f",        "lavfi",      "-i",        video_source(seconds, size, 25),
                "-f",        "lavfi",      "-i",        audio_source(seconds),
                "-ac",       "2",          "-ar",       "48000",
                "-c:v",      "libvpx-vp9", "-deadline", "realtime",
                "-cpu-used", "8",          "-b:v",      "200k",
                "-c:a",      "libopus",    "-shortest", out.string()});
}

void make_dash_video_mp4(fs::path const& out, double seconds, std::string_view size, int fps) {
    prepare(out);
    // Writes a fragmented MP4 with a global segment index and fragments of 2,000,000 microseconds,
    // i.e. 2 seconds.
    run_ffmpeg({"-f", "lavfi", "-i", video_source(seconds, size, fps), "-c:v", "libx264", "-preset", "veryfast",
                "-pix_fmt", "yuv420p", "-g", std::to_string(fps), "-movflags", "+dash+global_sidx", "-frag_duration",
                "2000000", "-f", "mp4", out.string()});
}

void make_dash_audio_m4a(fs::path const& out, double seconds) {
    prepare(out);
    run_ffmpeg({"-f", "lavfi", "-i", audio_source(seconds), "-ac", "2", "-c:a", "aac", "-b:a", "64k", "-movflags",
                "+dash+global_sidx", "-frag_duration", "2000000", "-f", "mp4", out.string()});
}

fs::path cached(std::string const& name, std::function<void(fs::path const&)> const& make) {
    static std::mutex mutex;
    static std::unique_ptr<TempDir> folder;
    static std::map<std::string, fs::path> made;
    // The lock is held across make(), so concurrent callers asking for the same name wait for one
    // build instead of writing the file twice.
    std::lock_guard lock{mutex};
    if (auto it = made.find(name); it != made.end()) {
        return it->second;
    }
    // The folder is created on first use and, being static, lasts until the process exits.
    if (!folder) {
        folder = std::make_unique<TempDir>("morvane-media");
    }
    fs::path const file = folder->path() / name;
    // If make throws, the name is not recorded, so a later call tries again.
    make(file);
    made.emplace(name, file);
    return file;
}

fs::path h264_aac_mp4() {
    return cached("h264_aac.mp4", [](fs::path const& p) { make_h264_aac_mp4(p); });
}
fs::path video_only_mp4() {
    return cached("video_only.mp4", [](fs::path const& p) { make_video_only_mp4(p); });
}
fs::path audio_only_m4a() {
    return cached("audio_only.m4a", [](fs::path const& p) { make_audio_only_m4a(p); });
}
fs::path hevc_mp4() {
    return cached("hevc.mp4", [](fs::path const& p) { make_hevc_mp4(p); });
}

} // namespace morvane::test::media
