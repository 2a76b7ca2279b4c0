/*
 * Builds ffmpeg's output arguments for an export from its codec choice. The codec value picks the
 * encoder, pixel format and a video rate read off the source height (the H.264 ladder, HEVC at
 * half of it), then every codec gets the per-encode thread options and its audio and container
 * options. H.264's speed options come from a probe of libx264's help text that runs once per
 * process and is cached in function-local statics; encoder_args_with takes them ready-made, so
 * callers and tests can skip the probe.
 */
#include "toolchain/encoders.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "toolchain/log.h"
#include "toolchain/process.h"
#include "toolchain/text.h"

namespace morvane::commands::media {

namespace {

constexpr std::string_view h264_encoder = "libx264";

// Whole megabits in ffmpeg's suffix form: 12 gives "12M".
std::string rate_text(std::int64_t mbit) {
    return std::to_string(mbit) + "M";
}

// Every codec gets "-threads N"; HEVC also gets N as x265's pool size, e.g. 16 processors give a
// budget of 4 and "-threads 4 -x265-params pools=4".
std::vector<std::string> thread_args(ExportVideoCodec codec) {
    auto const budget = std::to_string(encode_thread_budget());
    std::vector<std::string> args{"-threads", budget};
    if (codec == ExportVideoCodec::Hevc) {
        // x265 keeps its own worker pool and ignores -threads.
        args.insert(args.end(), {"-x265-params", "pools=" + budget});
    }
    return args;
}

} // namespace

// The match is exact and case-sensitive: "HEVC", "h265" or an empty request all fall back to H264.
ExportVideoCodec ExportVideoCodec::from_request(std::string_view requested) noexcept {
    if (requested == "hevc") {
        return Hevc;
    }
    if (requested == "prores") {
        return ProRes;
    }
    return H264;
}

std::string_view ExportVideoCodec::display() const noexcept {
    switch (value_) {
    case Hevc:
        return "Hevc";
    case ProRes:
        return "ProRes";
    case H264:
        break;
    }
    return "H264";
}

// The thresholds are strict: 1080 lines give 12, 1081 give 24, 2160 give 40; zero or negative
// heights give 6.
std::int64_t h264_rate_mbit(std::int64_t h) noexcept {
    if (h > 1440) {
        return 40;
    }
    if (h > 1080) {
        return 24;
    }
    if (h > 720) {
        return 12;
    }
    return 6;
}

std::int64_t hevc_rate_mbit(std::int64_t h) noexcept {
    // Integer halving: 2160 gives 40 / 2 = 20, 1440 gives 12, 720 gives 6 / 2 = 3.
    return std::max<std::int64_t>(h264_rate_mbit(h) / 2, 3);
}

unsigned encode_thread_budget() noexcept {
    // hardware_concurrency may answer 0 when unknown, and integer division truncates, so 3
    // processors give 0; the max lifts both cases to 1, while 8 processors give 2.
    return std::max(1U, std::thread::hardware_concurrency() / 4);
}

std::vector<std::string> ExportVideoCodec::encoder_args_with(std::int64_t source_height,
                                                             std::vector<std::string> const& speed_args) const {
    std::vector<std::string> args;
    // Only the H264 branch uses speed_args; HEVC and ProRes drop them. ProRes gets no -b:v, its
    // profile sets the quality.
    switch (value_) {
    case H264:
        args = {"-c:v", std::string{h264_encoder}};
        args.insert(args.end(), speed_args.begin(), speed_args.end());
        args.insert(args.end(), {"-pix_fmt", "yuv420p", "-b:v", rate_text(h264_rate_mbit(source_height))});
        break;
    case Hevc:
        args = {"-c:v",     "libx265", "-tag:v", "hvc1",
                "-pix_fmt", "yuv420p", "-b:v",   rate_text(hevc_rate_mbit(source_height))};
        break;
    case ProRes:
        args = {"-c:v", "prores_ks", "-profile:v", "2"};
        break;
    }
    // Thread options follow the video options for every codec, and audio and container options
    // come last.
    auto const threads = thread_args(*this);
    args.insert(args.end(), threads.begin(), threads.end());
    // ProRes takes uncompressed 16-bit PCM audio; the others take 192k AAC, and +faststart moves
    // the MP4 index to the front of the file.
    if (value_ == ProRes) {
        args.insert(args.end(), {"-c:a", "pcm_s16le"});
    } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
    }
    return args;
}

std::vector<std::string> ExportVideoCodec::encoder_args(std::int64_t source_height,
                                                        paths::ToolResolver const& tools) const {
    return encoder_args_with(source_height, videotoolbox_speed_args(tools));
}

// The rate stays at 6M whatever the source height, and no audio or container options are added,
// unlike encoder_args.
std::vector<std::string> h264_encoder_args(paths::ToolResolver const& tools) {
    std::vector<std::string> args{"-c:v", std::string{h264_encoder}};
    auto const speed = videotoolbox_speed_args(tools);
    args.insert(args.end(), speed.begin(), speed.end());
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-b:v", "6M"});
    auto const threads = thread_args(ExportVideoCodec::H264);
    args.insert(args.end(), threads.begin(), threads.end());
    return args;
}

EncoderOptions parse_encoder_options(std::string_view help_text) noexcept {
    // A plain substring search: any mention of "-preset" in the text counts, and an empty text
    // gives preset=false.
    return EncoderOptions{.preset = help_text.find("-preset") != std::string_view::npos};
}

EncoderOptions videotoolbox_supported_options(paths::ToolResolver const& tools) {
    static std::once_flag once;
    static EncoderOptions options;
    // Only the first caller's resolver is used; later calls, even with another resolver, get the
    // cached result.
    std::call_once(once, [&] {
        auto cmd = proc::command(tools("ffmpeg"));
        cmd.add_args({"-hide_banner", "-h", "encoder=" + std::string{h264_encoder}});
        std::string help;
        try {
            help = text::lossy_utf8(proc::run(std::move(cmd)).out);
        } catch (std::system_error const&) {
            help.clear();
        }
        options = parse_encoder_options(help);
        download::log_to_file(std::string{"[FFMPEG] "} + std::string{h264_encoder} +
                              " options: preset=" + (options.preset ? "true" : "false"));
    });
    return options;
}

std::vector<std::string> speed_args_for(EncoderOptions options) {
    if (options.preset) {
        return {"-preset", "veryfast"};
    }
    return {};
}

std::vector<std::string> videotoolbox_speed_args(paths::ToolResolver const& tools) {
    return speed_args_for(videotoolbox_supported_options(tools));
}

} // namespace morvane::commands::media
