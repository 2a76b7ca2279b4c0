/*
 * Generates the extra test media with run_ffmpeg, mostly from one shared one-second lavfi picture
 * and tone, and creates each output's parent folders first. make_apac_mov writes an ordinary .mov
 * and then edits its bytes with read_file and write_file. The edit renames chosen AAC sample
 * entries in the order the tracks were mapped. make_lists_naming makes one MPEG-TS file and three
 * text lists that point at it, each saved under a name ending in a video extension.
 */
#include "support/media_fixtures_more.h"

#include <stdexcept>
#include <string>

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace morvane::test::media {

namespace fs = std::filesystem;

namespace {

// A bare file name such as "x.mp4" has no parent path, so nothing is created and the file lands in
// the working directory.
void prepare(fs::path const& out) {
    if (out.has_parent_path()) {
        fs::create_directories(out.parent_path());
    }
}

// Both lavfi sources last one second, which makes the hev1, raw H.264, apac and list fixtures one
// second long.
constexpr char const* picture = "testsrc2=size=160x90:rate=25:duration=1";
constexpr char const* tone = "sine=frequency=440:sample_rate=44100:duration=1";

} // namespace

void make_hev1_mp4(fs::path const& out) {
    prepare(out);
    run_ffmpeg({"-f",   "lavfi",   "-i",           picture,           "-f",     "lavfi", "-i",       tone,
                "-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hev1",  "-pix_fmt", "yuv420p",
                "-c:a", "aac",     "-shortest",    out.string()});
}

void make_h264_pcm_mov(fs::path const& out, double seconds) {
    prepare(out);
    // std::to_string prints six decimals, so 2.0 becomes "2.000000" in both lavfi specs; -shortest
    // then ends the file with the shorter stream.
    auto const duration = std::to_string(seconds);
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=" + duration, "-f", "lavfi", "-i",
                "sine=frequency=440:duration=" + duration, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                "pcm_s16le", "-shortest", out.string()});
}

void make_raw_h264(fs::path const& out) {
    prepare(out);
    // "-f h264" picks the raw elementary-stream muxer whatever the extension, so the output has no
    // container.
    run_ffmpeg({"-f", "lavfi", "-i", picture, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264", out.string()});
}

void make_apac_mov(fs::path const& out, std::vector<std::string> const& tracks) {
    prepare(out);
    // Input 0 is the picture; inputs 1 to n are one tone each, so track i maps from input i + 1.
    std::vector<std::string> args{"-f", "lavfi", "-i", picture};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        args.insert(args.end(), {"-f", "lavfi", "-i", tone});
    }
    args.insert(args.end(), {"-map", "0:v"});
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Every entry other than "ac3" is encoded as AAC, "apac" included, because the rename
        // happens after encoding.
        auto const codec = tracks[i] == "ac3" ? "ac3" : "aac";
        args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a", "-c:a:" + std::to_string(i), codec});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mov", out.string()});
    run_ffmpeg(args);

    // Rename the sample entries of the "apac" tracks, in track order (sample entries appear in the moov in order).
    std::string data = read_file(out);
    // The search cursor only moves forward, so each track matches the next sample entry after the
    // previous one, following the mapped order.
    std::size_t at = 0;
    for (auto const& track : tracks) {
        if (track == "ac3") {
            at = data.find("ac-3", at);
            if (at == std::string::npos) {
                throw std::runtime_error{"no ac-3 sample entry in " + out.string()};
            }
            // Skipping past "ac-3" keeps the next track's search from starting inside this entry.
            at += 4;
            continue;
        }
        at = data.find("mp4a", at);
        // When mp4a is missing, esds stays npos and the single check below throws for both cases.
        auto const esds = at == std::string::npos ? at : data.find("esds", at);
        if (esds == std::string::npos) {
            throw std::runtime_error{"no mp4a sample entry in " + out.string()};
        }
        if (track == "apac") {
            // Both replacements are four bytes for four bytes, so no box size changes. The esds
            // box becomes a "free" box, which hides the decoder configuration.
            data.replace(at, 4, "apac");
            data.replace(esds, 4, "free");
        }
        // AAC tracks are left as they are; the cursor still moves past their esds so the next
        // track finds its own entry.
        at = esds + 4;
    }
    write_file(out, data);
}

std::vector<fs::path> make_lists_naming(fs::path const& folder) {
    // Every list below points at this one file, which is a second of H.264 and AAC in MPEG-TS.
    auto const secret = folder / "secret.ts";
    prepare(secret);
    run_ffmpeg({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-t", "1", "-c:v", "libx264", "-pix_fmt",
                "yuv420p", "-c:a", "aac", "-f", "mpegts", secret.string()});
    auto const hls = folder / "playlist.mp4";
    // The HLS playlist names the file by secret.string(), so the path is absolute only when folder
    // is absolute.
    write_file(hls, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" + secret.string() + "\n#EXT-X-ENDLIST\n");
    auto const concat = folder / "list.mov";
    // The concat list gives only the file name, which is resolved against the list's own folder.
    write_file(concat, "ffconcat version 1.0\nfile '" + secret.filename().string() + "'\n");
    auto const dash = folder / "manifest.mp4";
    write_file(dash, "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                     "mediaPresentationDuration=\"PT1S\" minBufferTime=\"PT1S\" "
                     "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet "
                     "mimeType=\"video/mp2t\"><Representation id=\"1\" bandwidth=\"1000\"><BaseURL>file://" +
                         secret.string() + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n");
    // The lists are returned in the order HLS playlist, concat list, DASH manifest.
    return {hls, concat, dash};
}

} // namespace morvane::test::media
