// The facts the interface needs about a local video file before it opens it: duration, the codec of the first
// video stream, the audio codec and the height of the first video stream. Backs the shell command
// "get_local_video_info". The file is opened once and every ffprobe run reads that open file, limited to media
// formats (toolchain/opened_file.h): a playlist or list in a video's name answers "could not parse duration".
//
// Tool seam: takes a paths::ToolResolver, paths::bundled_tools() by default.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toolchain/opened_file.h"
#include "toolchain/paths.h"

namespace morvane::commands::download {

// Either the answer [duration, video codec or null, audio codec or null, height or null], or the command's error
// text. With an answer, `file` is the file that was examined, still open, for the caller to remember.
struct LocalVideoInfo {
    std::optional<nlohmann::json> value;
    std::string error;
    std::shared_ptr<local_files::OpenedFile const> file;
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
// The height from the video run's "name,tag,height" line; nothing when absent or not a positive number.
[[nodiscard]] std::optional<std::int64_t> video_height_from_probe(std::string_view csv_output);

} // namespace morvane::commands::download
