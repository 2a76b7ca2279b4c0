#include "toolchain/media_input.h"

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
