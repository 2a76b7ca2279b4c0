// The export events: those a clip emits ("export-progress" per clip, "export-clip-done", "export-clip-failed",
// "export-clip-cancelled") and those of the whole export ("export-progress" with a global percent,
// "export-all-done"). Payloads are JSON objects with ascending keys; client_export_id is the identifier or
// null. Emitting never throws.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "toolchain/export_control.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::download {

[[nodiscard]] nlohmann::json export_id_json(std::optional<std::string> const& export_id);

// Dumps with invalid UTF-8 replaced and broadcasts; a failing broadcast is dropped.
void emit_event(AppHandle& app, std::string_view event, nlohmann::json const& payload) noexcept;

void emit_clip_progress(AppHandle& app, ClipRef const& clip, std::uint64_t total_clips, std::string_view phase,
                        std::int64_t percent) noexcept;
void emit_clip_done(AppHandle& app, ClipRef const& clip, std::string const& clip_name,
                    std::string const& export_dir) noexcept;
// details (what the export folder refused, and the like) is part of the payload only when given.
void emit_clip_failed(AppHandle& app, ClipRef const& clip, std::string_view reason, std::string const& export_dir,
                      std::optional<std::string> const& details = std::nullopt) noexcept;
void emit_clip_cancelled(AppHandle& app, ClipRef const& clip) noexcept;

void emit_global_progress(AppHandle& app, std::optional<std::string> const& export_id, std::uint64_t total_clips,
                          std::string_view phase, std::int64_t percent) noexcept;
// The last percent a phase sent: a new one goes out only when it is higher, so no phase's percent goes down.
class RisingPercent {
  public:
    explicit RisingPercent(std::int64_t start) noexcept : last_{start} {}
    // True, and remembered, when value is above the last one.
    [[nodiscard]] bool rise(std::int64_t value) noexcept {
        if (value <= last_) {
            return false;
        }
        last_ = value;
        return true;
    }
    [[nodiscard]] std::int64_t last() const noexcept { return last_; }

  private:
    std::int64_t last_;
};

// The yt-dlp runner's progress as export events: the raw percent times scale (plus offset), rounded with halves
// away from zero, sent when it rises above `sent` (which must outlive the callback).
//   clip:   "export-progress" {clipIndex, clipPercent, client_export_id, phase "clip", totalClips}
//   global: "export-progress" {client_export_id, globalPercent, phase, totalClips}
[[nodiscard]] ytdlp::ProgressFn clip_download_progress(AppHandlePtr app, ClipRef clip, std::uint64_t total_clips,
                                                       float scale, RisingPercent& sent);
[[nodiscard]] ytdlp::ProgressFn global_download_progress(AppHandlePtr app, std::optional<std::string> export_id,
                                                         std::uint64_t total_clips, std::string phase, float scale,
                                                         float offset, RisingPercent& sent);

// full_video_saved is part of the payload only when given; so are full_video_reason, why no whole video was saved,
// and full_video_details, the system's reason in a line.
void emit_all_done(AppHandle& app, std::optional<std::string> const& export_id, std::uint64_t total_clips,
                   std::string const& export_dir, std::optional<bool> full_video_saved = std::nullopt,
                   std::optional<std::string> const& full_video_reason = std::nullopt,
                   std::optional<std::string> const& full_video_details = std::nullopt) noexcept;

} // namespace morvane::commands::download
