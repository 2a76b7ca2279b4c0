/*
 * Finds out what a local video file holds by running ffprobe three times on one opened file. The
 * first run reads the container's duration, which must start and parse. The next two read the
 * first video stream and all audio streams, and a failure there only leaves their fields null. The
 * *_from_probe functions parse each run's comma-separated "name,tag[,height]" lines. The answer is
 * a JSON array, returned together with the opened file, which a shared pointer keeps alive for the
 * caller.
 */
#include "toolchain/local_info.h"
#include "toolchain/media_input.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>
#include <system_error>
#include <vector>

#include "toolchain/opened_file.h"
#include "toolchain/process.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;

namespace {

struct NameAndTag {
    std::string_view name;
    std::string tag;
};

// Splits "h264,avc1" into name "h264" and tag "avc1". A third field is ignored, and a line without
// a comma gets an empty tag. The tag is lowered; the name stays as ffprobe wrote it and still
// points into line.
NameAndTag split_name_and_tag(std::string_view line) {
    line = strings::trim(line);
    auto const comma = line.find(',');
    if (comma == std::string_view::npos) {
        return {line, {}};
    }
    std::string_view tag = line.substr(comma + 1);
    tag = tag.substr(0, tag.find(','));
    return {strings::trim(line.substr(0, comma)), strings::ascii_lower(strings::trim(tag))};
}

proc::Command ffprobe(paths::ToolResolver const& tools, std::vector<std::string> const& args, std::string const& path) {
    auto cmd = proc::command(tools("ffprobe"));
    cmd.add_args(args);
    // The caller's options come first, then the media-input options, then the path. Every run
    // therefore reads the file with the same input options.
    cmd.add_args(commands::media::media_input_args());
    cmd.arg(path);
    return cmd;
}

std::optional<std::string> run_text(proc::Command cmd) {
    try {
        return text::lossy_utf8(proc::run(std::move(cmd)).out);
    } catch (std::system_error const&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> video_codec_from_probe(std::string_view output) {
    auto const lines = strings::split_lines(output);
    auto const [name, tag] = split_name_and_tag(lines.empty() ? std::string_view{} : lines.front());
    if (name.empty()) {
        return std::nullopt;
    }
    // Any HEVC stream whose tag is not "hvc1", including one with no tag, is reported as
    // "hevc_hev1".
    if (name == "hevc" && tag != "hvc1") {
        return "hevc_hev1";
    }
    return std::string{name};
}

std::optional<std::string> audio_codec_from_probe(std::string_view output) {
    std::optional<std::string> first;
    for (auto const line : strings::split_lines(output)) {
        auto const [raw_name, tag] = split_name_and_tag(line);
        auto const name = strings::ascii_lower(raw_name);
        if (name.empty()) {
            continue;
        }
        // ffprobe names APAC "unknown" and shows only its tag.
        if (name == "apac" || name == "apple_apac" || tag == "apac") {
            return "apac";
        }
        if (!first) {
            first = name;
        }
    }
    return first;
}

std::optional<std::int64_t> video_height_from_probe(std::string_view output) {
    auto const lines = strings::split_lines(output);
    auto line = lines.empty() ? std::string_view{} : strings::trim(lines.front());
    // codec name, tag, height: the third field.
    for (int field = 0; field < 2; ++field) {
        auto const comma = line.find(',');
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        line.remove_prefix(comma + 1);
    }
    auto const height = strings::parse_u64(strings::trim(line.substr(0, line.find(','))));
    // Zero, text that is not a number, and values above a million are refused.
    if (!height || *height == 0 || *height > 1'000'000) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*height);
}

LocalVideoInfo get_local_video_info(std::string_view raw_path, paths::ToolResolver const& tools) {
    std::string const path{strings::trim(raw_path)};
    if (path.empty()) {
        return {std::nullopt, "not a file"};
    }
    auto opened = local_files::OpenedFile::open(fs::path{path});
    auto* file = std::get_if<local_files::OpenedFile>(&opened);
    // An empty path and a failed open both answer "not a file".
    if (file == nullptr) {
        return {std::nullopt, "not a file"};
    }
    // Every run reads the file just opened, as media only, whatever the path names by now.
    auto const source = file->tool_path();

    std::string duration_text;
    try {
        duration_text = text::lossy_utf8(proc::run(ffprobe(tools,
                                                           {"-v", "error", "-show_entries", "format=duration", "-of",
                                                            "default=noprint_wrappers=1:nokey=1"},
                                                           source))
                                             .out);
    } catch (std::system_error const& e) {
        // If the duration run cannot start, the command ends with the system's text, unlike the
        // two runs after it.
        return {std::nullopt, e.code().message()};
    }
    auto const duration = strings::parse_f64(strings::trim(duration_text));
    // Output that does not parse as a number answers "could not parse duration".
    if (!duration) {
        return {std::nullopt, "could not parse duration"};
    }

    auto const video_out = run_text(ffprobe(tools,
                                            {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=codec_name,codec_tag_string,height", "-of", "csv=p=0"},
                                            source));
    auto const audio_out = run_text(ffprobe(tools,
                                            {"-v", "error", "-select_streams", "a", "-show_entries",
                                             "stream=codec_name,codec_tag_string", "-of", "csv=p=0"},
                                            source));

    // A run that could not start gives null for its fields. The video codec and the height both
    // come from the one video run.
    auto const video = video_out ? video_codec_from_probe(*video_out) : std::nullopt;
    auto const height = video_out ? video_height_from_probe(*video_out) : std::nullopt;
    auto const audio = audio_out ? audio_codec_from_probe(*audio_out) : std::nullopt;
    nlohmann::json answer = nlohmann::json::array();
    answer.push_back(*duration);
    answer.push_back(video ? nlohmann::json(*video) : nlohmann::json(nullptr));
    answer.push_back(audio ? nlohmann::json(*audio) : nlohmann::json(nullptr));
    answer.push_back(height ? nlohmann::json(*height) : nlohmann::json(nullptr));
    // The opened file moves into a shared pointer to const, so the caller keeps the same file that
    // was examined.
    return {std::move(answer), {}, std::make_shared<local_files::OpenedFile const>(std::move(*file))};
}

} // namespace morvane::commands::download
