// The lines ffmpeg, ffprobe and yt-dlp print while they work (a page's title can reach them): statistics time,
// progress microseconds, download percentages, frame rates and codec lists. A progress share is always a finite
// number within its bounds, since it becomes an integer percentage.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "export/encode_progress.h"
#include "toolchain/media_parse.h"
#include "toolchain/ytdlp.h"

#include "fuzz/fuzz_check.h"

using namespace morvane::commands;
using morvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in{data, size};
    // Durations come from our own probes and clip marks: positive and finite.
    double const duration = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(1e-6, 1e12) : 12.5;
    auto const line = in.ConsumeRemainingBytesAsString();

    if (auto const t = media::parse_ffmpeg_stats_time(line)) {
        require(std::isfinite(*t));
    }
    (void)media::parse_ffmpeg_out_time_ms(line);
    if (auto const f = download::encoded_fraction(line, duration)) {
        require(*f >= 0.0 && *f <= 1.0);
    }
    if (auto const pct = ytdlp::parse_ytdlp_progress_pct(line)) {
        require(*pct >= 0.0F && *pct <= 100.0F);
    }
    for (bool const ffmpeg_time : {false, true}) {
        if (auto const pct = ytdlp::line_progress(line, ffmpeg_time, duration)) {
            require(*pct >= 0.0F && *pct <= 100.0F);
        }
    }
    if (auto const fps = download::parse_frame_rate(line)) {
        require(*fps > 1.0 && std::isfinite(*fps));
    }
    (void)media::split_codec_lines(line);
    return 0;
}
