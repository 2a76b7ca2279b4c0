/*
 * Builds the JSON payloads of the export events and hands them to the application handle as text.
 * Each emitter is noexcept and wraps both payload building and the broadcast in a catch-all, so a
 * failure on either side is dropped and the export carries on. The two progress factories turn the
 * downloader's raw percent into clip or global progress events, filtered through a caller-owned
 * RisingPercent so a phase's percent only goes up.
 */
#include "export/export_events.h"

#include <cmath>

namespace morvane::commands::download {

using nlohmann::json;

// A missing identifier becomes JSON null rather than an absent key, so every payload built here
// carries client_export_id.
json export_id_json(std::optional<std::string> const& export_id) {
    return export_id ? json(*export_id) : json(nullptr);
}

void emit_event(AppHandle& app, std::string_view event, json const& payload) noexcept {
    try {
        // Indent -1 gives compact one-line text; the replace handler swaps invalid UTF-8 in any
        // string for replacement characters instead of throwing.
        app.emit(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (...) {
        // The interface may be gone; the export goes on.
    }
}

void emit_clip_progress(AppHandle& app, ClipRef const& clip, std::uint64_t total_clips, std::string_view phase,
                        std::int64_t percent) noexcept {
    // This outer try also covers building the json object itself, which emit_event's own catch
    // does not reach.
    try {
        emit_event(app, "export-progress",
                   json{{"clipIndex", clip.clip_index},
                        {"totalClips", total_clips},
                        {"phase", phase},
                        {"clipPercent", percent},
                        {"client_export_id", export_id_json(clip.export_id)}});
    } catch (...) {
    }
}

void emit_clip_done(AppHandle& app, ClipRef const& clip, std::string const& clip_name,
                    std::string const& export_dir) noexcept {
    try {
        emit_event(app, "export-clip-done",
                   json{{"clipIndex", clip.clip_index},
                        {"clip_name", clip_name},
                        {"export_dir", export_dir},
                        {"client_export_id", export_id_json(clip.export_id)}});
    } catch (...) {
    }
}

void emit_clip_failed(AppHandle& app, ClipRef const& clip, std::string_view reason, std::string const& export_dir,
                      std::optional<std::string> const& details) noexcept {
    try {
        json payload{{"clipIndex", clip.clip_index},
                     {"reason", reason},
                     {"export_dir", export_dir},
                     {"client_export_id", export_id_json(clip.export_id)}};
        // The details key is added only when given, so a payload without details has no such key
        // at all, not a null.
        if (details) {
            payload["details"] = *details;
        }
        emit_event(app, "export-clip-failed", payload);
    } catch (...) {
    }
}

void emit_clip_cancelled(AppHandle& app, ClipRef const& clip) noexcept {
    try {
        emit_event(app, "export-clip-cancelled",
                   json{{"clipIndex", clip.clip_index}, {"client_export_id", export_id_json(clip.export_id)}});
    } catch (...) {
    }
}

void emit_global_progress(AppHandle& app, std::optional<std::string> const& export_id, std::uint64_t total_clips,
                          std::string_view phase, std::int64_t percent) noexcept {
    try {
        emit_event(app, "export-progress",
                   json{{"totalClips", total_clips},
                        {"phase", phase},
                        {"globalPercent", percent},
                        {"client_export_id", export_id_json(export_id)}});
    } catch (...) {
    }
}

// The callback captures sent by reference, so that RisingPercent must outlive every call. Example:
// with scale 0.5, a raw 73 becomes round(36.5) = 37 and goes out only when 37 is above sent's last
// value.
ytdlp::ProgressFn clip_download_progress(AppHandlePtr app, ClipRef clip, std::uint64_t total_clips, float scale,
                                         RisingPercent& sent) {
    return [app = std::move(app), clip = std::move(clip), total_clips, scale, &sent](float p) {
        if (auto const value = static_cast<std::int64_t>(std::round(p * scale)); sent.rise(value)) {
            emit_clip_progress(*app, clip, total_clips, "clip", value);
        }
    };
}

// Example: with scale 0.8 and offset 10, a raw 50 maps to 50 and a raw 100 to 90, keeping this
// phase inside its share of the global bar.
ytdlp::ProgressFn global_download_progress(AppHandlePtr app, std::optional<std::string> export_id,
                                           std::uint64_t total_clips, std::string phase, float scale, float offset,
                                           RisingPercent& sent) {
    return [app = std::move(app), export_id = std::move(export_id), total_clips, phase = std::move(phase), scale,
            offset, &sent](float p) {
        if (auto const value = static_cast<std::int64_t>(std::round(p * scale + offset)); sent.rise(value)) {
            emit_global_progress(*app, export_id, total_clips, phase, value);
        }
    };
}

void emit_all_done(AppHandle& app, std::optional<std::string> const& export_id, std::uint64_t total_clips,
                   std::string const& export_dir, std::optional<bool> full_video_saved,
                   std::optional<std::string> const& full_video_reason,
                   std::optional<std::string> const& full_video_details) noexcept {
    try {
        json payload{
            {"export_dir", export_dir}, {"totalClips", total_clips}, {"client_export_id", export_id_json(export_id)}};
        // Each of the three full-video fields is written only when present, so the client can tell
        // a missing result from a false one.
        if (full_video_saved) {
            payload["full_video_saved"] = *full_video_saved;
        }
        if (full_video_reason) {
            payload["full_video_reason"] = *full_video_reason;
        }
        if (full_video_details) {
            payload["full_video_details"] = *full_video_details;
        }
        emit_event(app, "export-all-done", payload);
    } catch (...) {
    }
}

} // namespace morvane::commands::download
