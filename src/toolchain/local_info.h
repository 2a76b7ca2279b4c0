// The three facts the interface needs about a local video file before it opens it: duration, the codec of the
// first video stream and the audio codec. Backs the shell command "get_local_video_info".
//
// Tool seam: takes a paths::ToolResolver, paths::bundled_tools() by default.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toolchain/paths.h"

namespace morvane::commands::download {

// Either the answer [duration, video codec or null, audio codec or null], or the command's error text.
struct LocalVideoInfo {
    std::optional<nlohmann::json> value;
    std::string error;
};

// Video codec: ffprobe's name, but "hevc_hev1" for HEVC not tagged "hvc1". Audio codec: the first audio stream's
// name in lower case, but "apac" when any stream is APAC (by name, or by the "apac" tag ffprobe shows for a codec
// it does not know). Errors: "not a file", the platform's text when ffprobe cannot start, "could not parse
// duration". A missing ffprobe raises the tool lookup's FatalError.
[[nodiscard]] LocalVideoInfo get_local_video_info(std::string_view path,
                                                  paths::ToolResolver const& tools = paths::bundled_tools());

// The codec answers from ffprobe's output ("name,tag" lines), for the two runs above.
[[nodiscard]] std::optional<std::string> video_codec_from_probe(std::string_view csv_output);
[[nodiscard]] std::optional<std::string> audio_codec_from_probe(std::string_view csv_output);

} // namespace morvane::commands::download
