// ffprobe questions of the export tests: a stream's field, the counted frames and the brightness of every frame of a
// file (the duration is support/media_probe.h's).
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/media_probe.h"
#include "toolchain/strings_util.h"

namespace morvane::test::exports {

namespace fs = std::filesystem;

using media::ffprobe;

// The field of the streams the selector picks, "" when there are none.
inline std::string stream_field(fs::path const& file, std::string_view selector, std::string_view field) {
    return std::string{strings::trim(ffprobe({"-select_streams", std::string{selector}, "-show_entries",
                                              "stream=" + std::string{field}, "-of", "csv=p=0", file.string()}))};
}

inline std::string codec_of(fs::path const& file, std::string_view selector) {
    return stream_field(file, selector, "codec_name");
}

inline long counted_frames(fs::path const& file) {
    auto const text = ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                               "-of", "csv=p=0", file.string()});
    return static_cast<long>(strings::parse_i64(strings::trim(text)).value_or(-1));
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

} // namespace morvane::test::exports
