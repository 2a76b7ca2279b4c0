// Helpers of the export tests: sources whose frames each carry their own brightness, an export setup over a test
// bundle with a private temporary folder and short waits, and the log of a private home (ffprobe questions come
// with probe_fixtures.h).
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/export_setup.h"
#include "probe_fixtures.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "support/web_sources.h"
#include "toolchain/process.h"

namespace morvane::test::exports {

namespace fs = std::filesystem;

// Frame n has luma 16 + 2 * (n mod 100), a key frame every gop frames, so a cut must decode forward to its frame.
inline std::vector<std::string> brightness_video_args(double seconds, int fps, std::string_view size, int gop) {
    return {"-f",
            "lavfi",
            "-i",
            "color=c=black:s=" + std::string{size} + ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds),
            "-vf",
            "geq=lum='16+2*mod(N,100)':cb=128:cr=128",
            "-c:v",
            "libx264",
            "-pix_fmt",
            "yuv420p",
            "-g",
            std::to_string(gop),
            "-preset",
            "ultrafast",
            "-qp",
            "0"};
}

// One file of brightness frames, with a tone when with_audio.
inline void make_brightness_source(fs::path const& out, double seconds, bool with_audio, int fps = 25,
                                   std::string_view size = "64x36", int gop = 50) {
    auto args = brightness_video_args(seconds, fps, size, gop);
    if (with_audio) {
        args.insert(args.begin() + 4, {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)});
        args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    }
    args.insert(args.end(), {"-movflags", "+faststart", out.string()});
    media::run_ffmpeg(args);
}

// 160x90 with a tone and a key frame every 25 frames.
inline void make_brightness_mp4(fs::path const& out, double seconds = 4.0, int fps = 25) {
    make_brightness_source(out, seconds, true, fps, "160x90", 25);
}

using web::MpdRendition;

// An on-demand DASH manifest with one 160x90 video and one audio rendition.
inline void write_on_demand_mpd(fs::path const& file, double seconds, int fps, MpdRendition const& video,
                                MpdRendition const& audio) {
    web::write_on_demand_mpd(file, seconds, std::to_string(fps), video, audio);
}

// An on-demand DASH manifest with separate video (brightness frames) and audio renditions, beside its files.
// reordered: x264's own preset, with B-frames (a stream copy of it keeps hidden frames before its first).
inline void make_brightness_dash(fs::path const& folder, double seconds = 4.0, int fps = 25, bool reordered = false) {
    auto args = brightness_video_args(seconds, fps, "160x90", 25);
    for (auto const* option : {"-preset", "-qp"}) {
        if (auto const at = std::find(args.begin(), args.end(), option); reordered && at != args.end()) {
            args.erase(at, at + 2);
        }
    }
    args.insert(args.end(),
                {"-movflags", "+dash+global_sidx", "-frag_duration", "2000000", (folder / "v.mp4").string()});
    media::run_ffmpeg(args);
    media::make_dash_audio_m4a(folder / "a.m4a", seconds);
    write_on_demand_mpd(
        folder / "m.mpd", seconds, fps,
        {.mime = "video/mp4", .codecs = "avc1.64000c", .url = "v.mp4", .bandwidth = 200000},
        {.mime = "audio/mp4", .codecs = "mp4a.40.2", .url = "a.m4a", .bandwidth = 128000, .sampling_rate = 44100});
}

// A segmented DASH source (SegmentTemplate, one-second segments) as "<folder>/seg/s.mpd": its formats give the
// frame-exact cut no stream, so clips of it take the download road.
inline std::string make_segmented_dash(fs::path const& folder, double seconds = 4.0) {
    fs::create_directories(folder / "seg");
    media::run_ffmpeg({"-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=160x90:rate=25",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=frequency=300",
                       "-t",
                       std::to_string(seconds),
                       "-c:v",
                       "libx264",
                       "-pix_fmt",
                       "yuv420p",
                       "-g",
                       "25",
                       "-c:a",
                       "aac",
                       "-f",
                       "dash",
                       "-seg_duration",
                       "1",
                       "-use_template",
                       "1",
                       "-use_timeline",
                       "0",
                       (folder / "seg" / "s.mpd").string()});
    return "seg/s.mpd";
}

// A setup over the bundle whose waits are short: a "second" of the retry waits lasts 20 ms.
inline commands::download::ExportSetup test_setup(TestBundle const& bundle, fs::path temp, fs::path downloads,
                                                  std::chrono::milliseconds network_timeout = std::chrono::seconds{3}) {
    commands::download::ExportSetup setup;
    setup.tools = bundle.resolver();
    setup.temp_folder = [temp] { return temp; };
    setup.downloads_folder = [downloads] { return downloads; };
    setup.timing.second = std::chrono::milliseconds{20};
    setup.timing.cancel_poll = std::chrono::milliseconds{10};
    setup.network_timeout = network_timeout;
    return setup;
}

// The log file below a home folder made for the test (the writer creates no folders).
inline fs::path prepare_log(fs::path const& home) {
    fs::create_directories(home / "Library/Logs/Velomarin");
    return home / "Library/Logs/Velomarin/velomarin.log";
}

inline std::string read_text(fs::path const& file) {
    std::ifstream in{file};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tmpfs with `room` bytes free (rounded up to whole pages) after one filled page, mounted over the folder for its
// scope (inside a private mount namespace).
class FullFolder {
  public:
    explicit FullFolder(fs::path folder, std::uint64_t room = 0) : folder_{std::move(folder)} {
        auto mount = proc::command("/usr/bin/mount");
        auto const pages = 1 + (room + 4095) / 4096;
        mount.add_args({"-t", "tmpfs", "-o", "size=" + std::to_string(pages * 4) + "k", "tmpfs", folder_.string()});
        auto const mounted = proc::run(std::move(mount));
        EXPECT_TRUE(mounted.status.success()) << mounted.err;
        write_file(folder_ / "filler", std::string(4096, 'x'));
    }
    FullFolder(FullFolder const&) = delete;
    FullFolder& operator=(FullFolder const&) = delete;
    ~FullFolder() { (void)proc::run(proc::command("/usr/bin/umount").arg(folder_.string())); }

  private:
    fs::path folder_;
};

} // namespace morvane::test::exports
