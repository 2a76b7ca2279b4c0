// Sources made as sites encode them, whose every frame carries its own number, for proofs of a clip's frames.
//
// Frame n is flat with luma 16 + 2 * (n mod 100) (frame_number reads it back from a decoded luma). The web
// encoding is x264's default preset (high profile, B-frames, CRF; a flat frame keeps its luma within 1) with a key
// frame every 2 s, and AAC from ffmpeg's encoder, whose priming puts the sound about 21 ms ahead of the first
// picture wherever the container shows it. The plain encoding is the one the older fixtures use (lossless x264
// ultrafast, no B-frames, a key frame every second); it is one row of the same table.
//
// Every rate and encoding gives one site folder (made once per test process, under a shared temporary folder;
// read-only) that holds the same media in each form, at the address `page` names below the folder:
//   Mp4      "v.mp4"        progressive MP4 with its index first (+faststart)
//   HlsTs    "ts/p.m3u8"    a VOD media playlist of 2 s MPEG-TS segments (ffmpeg's hls muxer: its clock starts
//                           at about 1.4 s)
//   HlsFmp4  "fm/p.m3u8"    a VOD media playlist of 2 s fMP4 segments with an initialization section "init.mp4"
//   Dash     "dash/m.mpd"   an on-demand manifest of a video-only and an audio-only file (ftyp, moov, one global
//                           sidx, moofs of about 2 s), each on its own clock
// `file` is the progressive file of the same media (for local-file roads).
//
//   auto const& s = morvane::test::web::source(web::Form::HlsTs, web::k30);
//   FixtureServer server{s.folder};  auto const url = server.url(s.page);
//   long const first = web::frame_at(s, 4.5); // the frame the page shows at 4.5 s
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::test::web {

enum class Form { Mp4, HlsTs, HlsFmp4, Dash };
enum class Encoding { Web, Plain };

struct Rate {
    int num = 25;
    int den = 1;
    [[nodiscard]] double fps() const noexcept { return static_cast<double>(num) / den; }
    [[nodiscard]] std::string text() const; // "25", "30000/1001"
};
inline constexpr Rate k25{25, 1};
inline constexpr Rate k30{30, 1};
inline constexpr Rate kNtsc{30000, 1001};

// Length of every source, in seconds.
inline constexpr double kSeconds = 6.0;

struct Source {
    Form form = Form::Mp4;
    Rate rate;
    Encoding encoding = Encoding::Web;
    std::filesystem::path folder; // serve this folder
    std::string page;             // the page's address below the folder
    std::filesystem::path file;   // the same media as one progressive MP4
    std::string name;             // for traces: "HLS-TS 30000/1001 web"
    // Seconds from the page's time 0 to the start of frame 0, on the source's clock as ffprobe reports it: the
    // video's start less the earliest stream's start (the audio's lead in a muxed form); 0 in the progressive file
    // (its edit lists) and in DASH (the video file is read on its own clock).
    double video_lead = 0;
};

// The source of this form, rate and encoding; made on first request (thread-safe), throws when ffmpeg fails.
[[nodiscard]] Source const& source(Form form, Rate rate, Encoding encoding = Encoding::Web);

// The number of the frame the page shows at t seconds (the last frame that starts at or before t), and the number
// of frames of a clip from In to Out (those that start before Out, from the one shown at In).
[[nodiscard]] long frame_at(Source const& s, double t);
[[nodiscard]] long frames_between(Source const& s, double in, double out);

// The frame number a decoded frame's average luma shows (n mod 100); -1 when it is no frame of these sources.
[[nodiscard]] long frame_number(double luma);

// An on-demand DASH manifest of one 160x90 video and one audio rendition (frame_rate as "25" or "30000/1001").
struct MpdRendition {
    std::string mime;
    std::string codecs;
    std::string url;
    int bandwidth = 0;
    int sampling_rate = 0; // audio only
};
void write_on_demand_mpd(std::filesystem::path const& file, double seconds, std::string_view frame_rate,
                         MpdRendition const& video, MpdRendition const& audio);

} // namespace morvane::test::web
