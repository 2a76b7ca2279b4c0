// Helpers of the export tests: sources whose frames each carry their own brightness, an export setup over a test
// bundle with a private temporary folder and short waits, the log of a private home, and ffprobe questions.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/export_setup.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"
#include "toolchain/process.h"
#include "toolchain/strings_util.h"

namespace morvane::test::exports {

namespace fs = std::filesystem;

// Frame n has luma 16 + 2n (n below 100), a key frame every 25 frames, so a cut must decode forward to its frame.
inline std::vector<std::string> brightness_video_args(double seconds, int fps, std::string_view size = "160x90") {
    return {"-f",
            "lavfi",
            "-i",
            "color=c=black:s=" + std::string{size} + ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds),
            "-vf",
            "geq=lum='16+2*N':cb=128:cr=128",
            "-c:v",
            "libx264",
            "-pix_fmt",
            "yuv420p",
            "-g",
            "25",
            "-preset",
            "ultrafast",
            "-qp",
            "0"};
}

// One file with video and a tone.
inline void make_brightness_mp4(fs::path const& out, double seconds = 4.0, int fps = 25) {
    auto args = brightness_video_args(seconds, fps);
    args.insert(args.begin() + 4, {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)});
    args.insert(args.end(), {"-c:a", "aac", "-shortest", "-movflags", "+faststart", out.string()});
    media::run_ffmpeg(args);
}

// An on-demand DASH manifest with separate video (brightness frames) and audio renditions, beside its files.
inline void make_brightness_dash(fs::path const& folder, double seconds = 4.0, int fps = 25) {
    auto args = brightness_video_args(seconds, fps);
    args.insert(args.end(),
                {"-movflags", "+dash+global_sidx", "-frag_duration", "2000000", (folder / "v.mp4").string()});
    media::run_ffmpeg(args);
    media::make_dash_audio_m4a(folder / "a.m4a", seconds);
    std::ofstream{folder / "m.mpd"}
        << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "mediaPresentationDuration=\"PT"
        << seconds
        << "S\" minBufferTime=\"PT2S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period>"
           "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\"><Representation id=\"v1\" "
           "codecs=\"avc1.64000c\" bandwidth=\"200000\" width=\"160\" height=\"90\" frameRate=\""
        << fps
        << "\"><BaseURL>v.mp4</BaseURL></Representation></AdaptationSet><AdaptationSet contentType=\"audio\" "
           "mimeType=\"audio/mp4\"><Representation id=\"a1\" codecs=\"mp4a.40.2\" bandwidth=\"128000\" "
           "audioSamplingRate=\"44100\"><BaseURL>a.m4a</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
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

inline std::string ffprobe(std::vector<std::string> args) {
    auto cmd = proc::command("/usr/bin/ffprobe");
    cmd.add_args({"-v", "error"});
    cmd.add_args(args);
    return proc::run(std::move(cmd)).out;
}

inline std::string stream_field(fs::path const& file, std::string_view selector, std::string_view field) {
    return std::string{strings::trim(ffprobe({"-select_streams", std::string{selector}, "-show_entries",
                                              "stream=" + std::string{field}, "-of", "csv=p=0", file.string()}))};
}

inline long counted_frames(fs::path const& file) {
    auto const text = ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                               "-of", "csv=p=0", file.string()});
    return static_cast<long>(strings::parse_i64(strings::trim(text)).value_or(-1));
}

inline double duration_of(fs::path const& file) {
    auto const text = ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return strings::parse_f64(strings::trim(text)).value_or(-1.0);
}

// Average luma of every video frame, in order.
inline std::vector<double> frame_lumas(fs::path const& file) {
    auto const text = ffprobe({"-f", "lavfi", "movie=" + file.string() + ",signalstats", "-show_entries",
                               "frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    std::vector<double> out;
    for (auto line : strings::split_lines(text)) {
        if (auto v = strings::parse_f64(strings::trim(line))) {
            out.push_back(*v);
        }
    }
    return out;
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

} // namespace morvane::test::exports
