// The local-file preview: whether the web view can play a local file as it is, and when not, a short "head"
// copy that plays at once plus a full high-quality copy made in the background, both in the preview folder
// (names and locks in preview/preview_files.h). ffmpeg writes "<name>.partial.mp4" and only a clean run is
// renamed to the final name, so a final name never holds half a copy.
//
// Copies are needed for PCM/ALAC/FLAC audio, for a first audio stream in APAC when another audio stream can be
// mapped instead, for a container other than mp4/m4v/mov, and for video that is not H.264. H.264 and HEVC video
// is copied (HEVC tagged hvc1) into a 30 s head; anything else is encoded to 720 lines with libx264 (6M head of
// 120 s, 4M full copy).
#pragma once

#include "toolchain/opened_file.h"
#include "toolchain/paths.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvane::http {

inline constexpr std::string_view kPcmFixFailed =
    "pcm_fix_failed: ffmpeg could not build a preview-safe copy of this file. This usually means the "
    "container/streams are unusual or the file is partially corrupted.";

// The probe facts the decision reads.
struct LocalFileFacts {
    std::string first_audio_codec;          // "a:0" codec name, trimmed and ASCII lower-cased
    std::vector<std::string> audio_streams; // every audio stream as "<codec>" or "<codec>/<tag>"
    std::string video_codec;                // "v:0" codec name, trimmed and ASCII lower-cased
};

// The container test: no extension, or one other than mp4/m4v/mov in any ASCII case.
[[nodiscard]] bool container_needs_copy(std::filesystem::path const& file);
// The audio test: pcm*, lpcm, alac, flac; or APAC first when another stream can be mapped.
[[nodiscard]] bool audio_needs_copy(std::string_view first_audio_codec, std::vector<std::string> const& audio_streams);

// "-c:v copy" plus "-tag:v hvc1" for HEVC.
[[nodiscard]] std::vector<std::string> copy_video_args_for(std::string_view video_codec);

// The ffmpeg arguments of a copy: head (with a duration) or full. copy_video is empty for the encode form.
struct CopyPlan {
    std::string source;
    std::string audio_map;
    std::vector<std::string> copy_video; // empty: encode
    std::vector<std::string> speed_args; // encoder speed options (encode form only)
    std::string partial;
    std::vector<std::string> input_options; // before "-i": what the source may be read as
};
[[nodiscard]] std::vector<std::string> head_copy_args(CopyPlan const& plan, int seconds);
[[nodiscard]] std::vector<std::string> hq_copy_args(CopyPlan const& plan);

// "v:0" codec of the file, trimmed and lower-cased; empty when ffprobe cannot start or prints nothing.
[[nodiscard]] std::string source_video_codec(std::filesystem::path const& file,
                                             paths::ToolResolver const& tools = paths::bundled_tools());

// The path to serve for a local file: the file itself, its ready high-quality copy, or its head copy (made
// here, blocking, starting the high-quality copy in the background). An error text when the head fails.
struct PreviewError {
    std::string text;
};
// `file` is the path the request named (it names the copies and decides the container test); `source` is that
// file, opened and checked by the caller: every probe and copy reads it through its descriptor, as media only, and
// a source that is not media answers the error text. The answer `file` means the source itself.
[[nodiscard]] std::variant<std::filesystem::path, PreviewError>
resolve_local_preview_path(std::filesystem::path const& file, std::shared_ptr<local_files::OpenedFile const> source,
                           bool pcm_fix, paths::ToolResolver const& tools = paths::bundled_tools());

} // namespace morvane::http
