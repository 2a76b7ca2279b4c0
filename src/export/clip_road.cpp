#include "export/clip_road.h"

#include <memory>

#include "export/clip_files.h"
#include "export/download_command.h"
#include "export/exact_cut.h"
#include "export/export_events.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/text.h"

namespace morvane::commands::download::road {

namespace fs = std::filesystem;

SourceLeft page_source_left(Clip const& c, std::string selector) {
    auto known = std::make_shared<std::optional<std::optional<double>>>();
    return [&c, selector = std::move(selector), known]() -> std::optional<double> {
        if (!*known) {
            auto const length = page_source_length(c.in.url, selector, c.ref, c.setup);
            *known = length ? std::optional<double>{*length - c.values.start} : std::nullopt;
        }
        return **known;
    };
}

namespace {

// A refused file: logged as "[FAST] <what> i={} ({}): {}" and removed.
std::optional<std::string> refused(Clip const& c, fs::path const& file, std::optional<std::string> reason,
                                   std::string_view what, std::string_view road) {
    if (reason) {
        log_to_file("[FAST] " + std::string{what} + " i=" + std::to_string(c.in.index) + " (" + std::string{road} +
                    "): " + *reason);
        remove_quietly(file);
    }
    return reason;
}

} // namespace

std::optional<std::string> refuse_short(Clip const& c, fs::path const& file, SourceLeft const& source_left,
                                        std::string_view road) {
    return refused(c, file, short_output(file, c.length, source_left, c.setup.tools), "short output", road);
}

std::optional<std::string> refuse_off_plan(Clip const& c, fs::path const& file, std::int64_t frames, double fps,
                                           SourceLeft const& source_left, std::string_view road) {
    return refused(c, file, off_plan_output(file, frames, fps, source_left, c.setup.tools), "off-plan output", road);
}

ClipResult deliver(Clip const& c, fs::path const& file, std::string_view ext,
                   std::function<void(fs::path const&)> const& on_placed) {
    auto const moved = media::move_to_unique_output(file, c.in.export_dir, c.stem, ext);
    if (moved.error) {
        log_to_file("[FAST] move to final failed i=" + std::to_string(c.in.index) + ": " + moved.error.message());
        remove_quietly(file);
        return failure_exit(c, kSaveFailed, save_failure_details(c.in.export_dir_text, moved.error));
    }
    if (on_placed) {
        on_placed(moved.path);
    }
    return success_exit(c, moved.path);
}

ClipResult success_exit(Clip const& c, fs::path const& path) {
    log_to_file("[EXPORT] fast clip_done i=" + std::to_string(c.in.index));
    emit_clip_done(*c.in.app, c.ref, c.values.name, c.in.export_dir_text);
    return clip_done(c.in.index, c.values.name, path_text(path));
}

ClipResult failure_exit(Clip const& c, std::string_view reason, std::optional<std::string> details) {
    if (export_control::is_cancelled(c.ref)) {
        remove_clip_temps(c.temp, c.in.stamp, c.in.index);
        emit_clip_cancelled(*c.in.app, c.ref);
    } else {
        emit_clip_failed(*c.in.app, c.ref, reason, c.in.export_dir_text, details);
    }
    return clip_failed(c.in.index, c.values.name, std::string{reason}, details);
}

proc::Command page_download(Clip const& c, std::vector<std::string> const& middle, std::string const& output) {
    return download_command(c.setup, middle, output, c.in.url);
}

std::string video_ext(Clip const& c) {
    return c.in.codec == media::ExportVideoCodec::ProRes ? "mov" : "mp4";
}

proc::Command section_download(Clip const& c, std::string const& selector, std::string const& output,
                               std::optional<std::string> const& section) {
    std::vector<std::string> args{"--concurrent-fragments",   "4", "-f", selector, "--download-sections",
                                  section.value_or(c.section)};
    args.insert(args.end(), {"--ffmpeg-location", c.ffmpeg_text});
    return page_download(c, args, output);
}

} // namespace morvane::commands::download::road
