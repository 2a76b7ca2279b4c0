/*
 * source() encodes one clip per rate and encoding with ffmpeg, in which each frame's luma carries
 * its index modulo 100. It then packages that clip as MP4, HLS (TS or fMP4) or DASH and memoizes
 * each Source in a process-wide map behind a mutex. frame_at and frame_number let tests check
 * which frame a time should show and which frame a decoded pixel shows.
 */
#include "support/web_sources.h"

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "support/media_fixtures.h"
#include "support/media_probe.h"
#include "support/temp_dir.h"
#include "toolchain/strings_util.h"

namespace morvane::test::web {

namespace fs = std::filesystem;

namespace {

// A mark this close to a frame's start shows that frame (ffprobe prints times to the microsecond).
constexpr double kBoundary = 0.00001;

std::string seconds_text() {
    return std::to_string(static_cast<int>(kSeconds));
}

void encode(fs::path const& out, Rate rate, Encoding encoding) {
    fs::create_directories(out.parent_path());
    // geq sets luma to 16+2*(frame index mod 100), so frame 7 reads back as 30, a value
    // frame_number inverts.
    std::vector<std::string> args{"-f",       "lavfi",
                                  "-i",       "color=c=black:s=160x90:r=" + rate.text() + ":d=" + seconds_text(),
                                  "-f",       "lavfi",
                                  "-i",       "sine=frequency=440:sample_rate=44100:duration=" + seconds_text(),
                                  "-vf",      "geq=lum='16+2*mod(N,100)':cb=128:cr=128",
                                  "-c:v",     "libx264",
                                  "-pix_fmt", "yuv420p"};
    // Web puts a keyframe every two seconds' worth of frames (60 at 30 fps); plain puts one every
    // second and encodes losslessly with -qp 0.
    if (encoding == Encoding::Web) {
        args.insert(args.end(), {"-g", std::to_string(static_cast<int>(std::lround(2 * rate.fps())))});
    } else {
        args.insert(args.end(), {"-g", std::to_string(static_cast<int>(std::lround(rate.fps()))), "-preset",
                                 "ultrafast", "-qp", "0"});
    }
    // -shortest stops at the shorter input, and +faststart puts the index at the file's front.
    args.insert(args.end(), {"-c:a", "aac", "-ac", "2", "-shortest", "-movflags", "+faststart", out.string()});
    media::run_ffmpeg(args);
}

void make_hls(fs::path const& file, fs::path const& folder, bool fmp4) {
    fs::create_directories(folder);
    // Copies streams into two-second VOD segments without re-encoding, named s%d.ts or f%d.m4s
    // beside p.m3u8.
    std::vector<std::string> args{"-i", file.string(),        "-c", "copy", "-f", "hls", "-hls_time",
                                  "2",  "-hls_playlist_type", "vod"};
    if (fmp4) {
        args.insert(args.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                                 "-hls_segment_filename", (folder / "f%d.m4s").string()});
    } else {
        args.insert(args.end(), {"-hls_segment_filename", (folder / "s%d.ts").string()});
    }
    args.push_back((folder / "p.m3u8").string());
    media::run_ffmpeg(args);
}

void make_dash(fs::path const& file, fs::path const& folder, Rate rate) {
    fs::create_directories(folder);
    // Splits the file into a video-only v.mp4 and an audio-only a.m4a, each with a global sidx as
    // the on-demand DASH profile reads it.
    for (auto const& [drop, name] : {std::pair{"-an", "v.mp4"}, std::pair{"-vn", "a.m4a"}}) {
        media::run_ffmpeg({"-i", file.string(), drop, "-c", "copy", "-movflags", "+dash+global_sidx", "-frag_duration",
                           "2000000", (folder / name).string()});
    }
    write_on_demand_mpd(
        folder / "m.mpd", kSeconds, rate.text(),
        {.mime = "video/mp4", .codecs = "avc1.64000c", .url = "v.mp4", .bandwidth = 200000},
        {.mime = "audio/mp4", .codecs = "mp4a.40.2", .url = "a.m4a", .bandwidth = 128000, .sampling_rate = 44100});
}

double start_of(fs::path const& file, std::string const& entry) {
    auto const text = media::ffprobe({"-show_entries", entry, "-of", "csv=p=0", file.string()});
    auto const lines = strings::split_lines(text);
    // Missing or unparsable output counts as 0.0.
    return lines.empty() ? 0.0 : strings::parse_f64(strings::trim(lines.front())).value_or(0.0);
}

// The video stream's start time minus the container's; MP4 and DASH count as starting together.
double lead_of(Form form, fs::path const& page) {
    if (form == Form::Mp4 || form == Form::Dash) {
        return 0.0;
    }
    auto const video = media::ffprobe(
        {"-select_streams", "v:0", "-show_entries", "stream=start_time", "-of", "csv=p=0", page.string()});
    double const v = strings::parse_f64(strings::trim(strings::split_lines(video).front())).value_or(0.0);
    return v - start_of(page, "format=start_time");
}

char const* form_name(Form form) {
    switch (form) {
    case Form::Mp4:
        return "MP4";
    case Form::HlsTs:
        return "HLS-TS";
    case Form::HlsFmp4:
        return "HLS-fMP4";
    case Form::Dash:
        return "DASH";
    }
    return "?";
}

char const* page_of(Form form) {
    switch (form) {
    case Form::Mp4:
        return "v.mp4";
    case Form::HlsTs:
        return "ts/p.m3u8";
    case Form::HlsFmp4:
        return "fm/p.m3u8";
    case Form::Dash:
        return "dash/m.mpd";
    }
    return "";
}

} // namespace

std::string Rate::text() const {
    return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

Source const& source(Form form, Rate rate, Encoding encoding) {
    static std::mutex mutex;
    static std::map<std::tuple<Form, int, int, Encoding>, std::unique_ptr<Source>> made;
    std::lock_guard lock{mutex};
    // operator[] inserts an empty slot on first use; if a step below throws, the slot stays empty
    // and the next call tries again.
    auto& slot = made[{form, rate.num, rate.den, encoding}];
    if (slot) {
        return *slot;
    }
    auto const name =
        std::to_string(rate.num) + "-" + std::to_string(rate.den) + (encoding == Encoding::Web ? "-web" : "-plain");
    // All forms share one cached encoding; HLS and DASH outputs are written beside it only when
    // their page is missing.
    auto const file = media::cached(name + "/v.mp4", [&](fs::path const& p) { encode(p, rate, encoding); });
    auto const folder = file.parent_path();
    auto const page = folder / page_of(form);
    if (!fs::exists(page)) {
        if (form == Form::HlsTs || form == Form::HlsFmp4) {
            make_hls(file, page.parent_path(), form == Form::HlsFmp4);
        } else if (form == Form::Dash) {
            make_dash(file, page.parent_path(), rate);
        }
    }
    slot = std::make_unique<Source>(Source{.form = form,
                                           .rate = rate,
                                           .encoding = encoding,
                                           .folder = folder,
                                           .page = page_of(form),
                                           .file = file,
                                           .name = std::string{form_name(form)} + " " + rate.text() +
                                                   (encoding == Encoding::Web ? " web" : " plain"),
                                           .video_lead = lead_of(form, page)});
    return *slot;
}

long frame_at(Source const& s, double t) {
    // Shifts t by the video lead and adds kBoundary so that a time at a frame's start lands in
    // that frame; at 30/1 with no lead, t=1.0 gives 30.0003, floor 30. Negative times clamp to 0.
    double const frames = (t - s.video_lead + kBoundary) * s.rate.num / s.rate.den;
    return std::max(0L, static_cast<long>(std::floor(frames)));
}

long frames_between(Source const& s, double in, double out) {
    // E.g. 0 to 1 s at 30 fps gives 30.
    return frame_at(s, out) - frame_at(s, in);
}

long frame_number(double luma) {
    // Rounds (luma-16)/2 and accepts it only in 0..99 and within 1 of 16+2n, else -1; luma 31
    // gives lround(7.5)=8 with |31-32|=1, so 8, while luma 250 gives 117, so -1.
    long const n = std::lround((luma - 16.0) / 2.0);
    return n >= 0 && n < 100 && std::abs(luma - (16.0 + 2.0 * static_cast<double>(n))) <= 1.0 ? n : -1;
}

void write_on_demand_mpd(fs::path const& file, double seconds, std::string_view frame_rate, MpdRendition const& video,
                         MpdRendition const& audio) {
    // A static on-demand manifest with one video and one audio representation, each a single file
    // named by BaseURL; 160x90 matches encode.
    std::ofstream{file} << "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                           "mediaPresentationDuration=\"PT"
                        << seconds
                        << "S\" minBufferTime=\"PT2S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period>"
                           "<AdaptationSet contentType=\"video\" mimeType=\""
                        << video.mime << "\"><Representation id=\"v1\" codecs=\"" << video.codecs << "\" bandwidth=\""
                        << video.bandwidth << "\" width=\"160\" height=\"90\" frameRate=\"" << frame_rate
                        << "\"><BaseURL>" << video.url
                        << "</BaseURL></Representation></AdaptationSet><AdaptationSet contentType=\"audio\" mimeType=\""
                        << audio.mime << "\"><Representation id=\"a1\" codecs=\"" << audio.codecs << "\" bandwidth=\""
                        << audio.bandwidth << "\" audioSamplingRate=\"" << audio.sampling_rate << "\"><BaseURL>"
                        << audio.url << "</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
}

} // namespace morvane::test::web
