#include "export/quality_export.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <variant>

#include "export/clip_files.h"
#include "export/download_command.h"
#include "export/edit_lists.h"
#include "export/encode_progress.h"
#include "export/exact_cut.h"
#include "export/clip_inputs.h"
#include "export/cut_plan.h"
#include "export/export_events.h"
#include "export/source_clock.h"
#include "export/job_results.h"
#include "export/output_check.h"
#include "export/output_template.h"
#include "toolchain/encoders.h"
#include "toolchain/export_control.h"
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/media_input.h"
#include "toolchain/media_parse.h"
#include "toolchain/output.h"
#include "toolchain/probes.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void remove_tree_quietly(fs::path const& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

struct Quality {
    AppHandlePtr const& app;
    ExportRequest const& request;
    JobPlace const& place;
    ExportSetup const& setup;
    ClipRef whole;
    std::string ffmpeg_text;
};

void emit_global(Quality const& q, std::string_view phase, std::int64_t percent) {
    emit_global_progress(*q.app, q.request.client_export_id, q.place.clip_count, phase, percent);
}

// One download of the best stream of a kind into base.<ext>; its outcome shows later as a file or none. Returns the
// failure's details (none after a success).
std::optional<std::string> download(Quality const& q, std::string const& selector, fs::path const& base,
                                    std::string phase, float scale, float offset) {
    auto cmd =
        download_command(q.setup, {"--concurrent-fragments", "4", "-f", selector, "--ffmpeg-location", q.ffmpeg_text},
                         template_with_ext(base), q.request.url);
    RisingPercent sent{static_cast<std::int64_t>(offset)};
    auto const run =
        ytdlp::run_ytdlp_with_progress(std::move(cmd), q.whole, false, 0.0,
                                       global_download_progress(q.app, q.request.client_export_id, q.place.clip_count,
                                                                std::move(phase), scale, offset, sent),
                                       q.setup.timing);
    log_to_file(std::string{"[QUALITY] download "} + selector + " success=" + (run.success ? "true" : "false"));
    return run.details;
}

JobAnswer finish_cancelled(Quality const& q) {
    for (std::uint64_t i = 0; i < q.place.clip_count; ++i) {
        emit_clip_cancelled(*q.app, ClipRef{q.request.client_export_id, i});
    }
    emit_all_done(*q.app, q.request.client_export_id, q.place.clip_count, q.place.export_dir_text);
    return JobAnswer{.cancelled = true};
}

enum class MergeRun { Done, Failed, SpawnFailed };

MergeRun first_merge(Quality const& q, fs::path const& video, fs::path const& audio, fs::path const& merged,
                     std::optional<std::string>& not_started) {
    auto const video_codec = media::probe_codec_name(video, "v:0", q.setup.tools).value_or("unknown");
    auto const audio_codec = media::probe_codec_name(audio, "a:0", q.setup.tools).value_or("unknown");
    bool const reencode = quality_merge_reencodes(q.request.quality_reencode_h264, video_codec, audio_codec);
    double const duration = std::max(media::probe_duration_secs(video, q.setup.tools).value_or(0.001), 0.001);
    log_to_file("[QUALITY] merge video=" + video_codec + " audio=" + audio_codec +
                (reencode ? " -> re-encode" : " -> copy"));

    auto cmd = proc::command(q.setup.tools("ffmpeg"));
    cmd.add_args(media::media_input(video));
    cmd.add_args(media::media_input(audio));
    if (reencode) {
        cmd.add_args(media::h264_encoder_args(q.setup.tools));
        cmd.add_args({"-c:a", "aac"});
    } else {
        cmd.add_args({"-c:v", "copy", "-c:a", "copy"});
    }
    cmd.add_args({"-progress", "pipe:2", "-nostats", "-movflags", "+faststart", "-y", path_text(merged)});

    RisingPercent sent{55};
    auto const progress = global_download_progress(q.app, q.request.client_export_id, q.place.clip_count,
                                                   "quality_merge", 0.4F, 55.0F, sent);
    try {
        auto const status = run_tracked_lines(std::move(cmd), q.whole, [&](std::string_view line) {
            if (auto const f = encoded_fraction(line, duration)) {
                progress(static_cast<float>(*f * 100.0));
            }
        });
        return status.success() ? MergeRun::Done : MergeRun::Failed;
    } catch (std::system_error const& e) {
        log_to_file("[QUALITY] merge spawn failed: " + std::string{e.what()});
        not_started = start_failure_details("ffmpeg", e);
        return MergeRun::SpawnFailed;
    }
}

// The forced re-encode after a failed first merge: waited for in place, not cancellable.
void second_merge(Quality const& q, fs::path const& video, fs::path const& audio, fs::path const& merged) {
    auto cmd = proc::command(q.setup.tools("ffmpeg"));
    cmd.add_args(media::media_input(video));
    cmd.add_args(media::media_input(audio));
    cmd.add_args(media::h264_encoder_args(q.setup.tools));
    cmd.add_args({"-c:a", "aac", "-movflags", "+faststart", "-y", path_text(merged)});
    try {
        log_to_file("[QUALITY] second merge " + run_untracked(std::move(cmd)).describe());
    } catch (std::system_error const& e) {
        log_to_file("[QUALITY] second merge spawn failed: " + std::string{e.what()});
    }
}

// Frames a stream copy reads past the last frame shown: with B-frames, the pictures shown last are decoded from a
// later one, which a copy that ends at Out would leave out (and end in decode order, with a later frame shown).
constexpr double kCopyTail = 1.0;

// The input range of a cut: from just before the frame shown at In (a stream copy keeps the frames that start
// within the range, so a range from In itself would lose that frame), a little past the plan's frames, whose length
// the clip's edit lists then state. A range that is no range goes to ffmpeg as it was asked.
struct CutRange {
    std::vector<std::string> args;
    std::optional<CutPlan> plan;
    double fps = 0;
};

CutRange cut_range(Quality const& q, ClipRef const& ref, ClipValues const& v, fs::path const& merged) {
    auto const fps = media::probe_video_shape(merged, q.setup.tools).fps;
    if (v.end <= v.start || !fps || *fps <= 0.0) {
        return {{"-ss", text::fixed(v.start, 3), "-to", text::fixed(v.end, 3)}};
    }
    auto const measured = frame_start_at({path_text(merged)}, v.start, ref, q.setup);
    auto const plan = plan_cut(v.start, v.end, *fps, measured.first, measured.source_length);
    double const from = std::max(plan.first - 0.001, 0.0);
    log_to_file("[QUALITY] cut i=" + std::to_string(ref.clip_index) + " mark=" + text::fixed(v.start, 3) +
                " first_frame=" + text::fixed(plan.first, 6) + " frames=" + std::to_string(plan.frames));
    return {{"-ss", text::fixed(from, 3), "-to", text::fixed(from + plan.length + kCopyTail, 3)}, plan, *fps};
}

// Why the copy is not the planned clip once its edit lists state the plan's length; nothing when it is.
std::optional<std::string> off_plan_copy(fs::path const& working, CutRange const& range, ExportSetup const& setup) {
    if (!range.plan) {
        return std::nullopt;
    }
    if (!shorten_presentation(working, range.plan->length)) {
        return "the clip's length cannot be set in its edit lists";
    }
    return frames_off_plan(working, range.plan->frames, range.fps, setup.tools);
}

ClipResult cut_clip(Quality const& q, std::uint64_t i, fs::path const& merged, fs::path const& temp) {
    ClipRef const ref{q.request.client_export_id, i};
    log_to_file("[EXPORT] quality clip_start i=" + std::to_string(i));
    emit_clip_progress(*q.app, ref, q.place.clip_count, "clip", 0);
    auto const v = read_clip(q.request.clips[i]);
    auto const stem = sanitize_clip_name(v.name);
    auto const working = export_temp(temp, q.place.stamp, i, "mp4");

    auto cmd = proc::command(q.setup.tools("ffmpeg"));
    auto const range = cut_range(q, ref, v, merged);
    cmd.add_args(range.args);
    cmd.add_args(media::media_input(merged));
    cmd.add_args({"-c", "copy", "-y", path_text(working)});
    bool cut = false;
    std::optional<std::string> details;
    try {
        auto const ran = proc::run(std::move(cmd));
        cut = ran.status.success();
        if (!cut) {
            details = run_failure_details("ffmpeg", ran.status, ran.err);
        }
    } catch (std::system_error const& e) {
        log_to_file("[QUALITY] cut spawn failed i=" + std::to_string(i) + ": " + e.what());
        details = start_failure_details("ffmpeg", e);
    }
    if (cut) {
        // Against the page's length, not the merged download's: a download short of its source must not excuse
        // a short clip.
        auto const source_left = [&]() -> std::optional<double> {
            auto const length = page_source_length(q.request.url, "bestvideo/bv*", ref, q.setup);
            return length ? std::optional<double>{*length - v.start} : std::nullopt;
        };
        // A cut without a picture the merged file's video decodes to holds only sound where the source lost its
        // pictures.
        auto refused = media::probe_codec_name(merged, "v:0", q.setup.tools) &&
                               media::probe_shown_frame_count(working, q.setup.tools).value_or(0) <= 0
                           ? std::optional<std::string>{"output without a measurable stream"}
                           : short_output(working, v.end - v.start, source_left, q.setup.tools);
        if (!refused) {
            refused = off_plan_copy(working, range, q.setup);
        }
        if (refused) {
            log_to_file("[QUALITY] cut short i=" + std::to_string(i) + ": " + *refused);
            cut = false;
            details = refused;
        }
    }
    bool save_failed = false;
    if (cut) {
        auto const moved = media::move_to_unique_output(working, q.place.export_dir, stem, "mp4");
        if (!moved.error) {
            log_to_file("[EXPORT] quality clip_done i=" + std::to_string(i));
            emit_clip_done(*q.app, ref, v.name, q.place.export_dir_text);
            return clip_done(i, v.name, path_text(moved.path));
        }
        details = save_failure_details(q.place.export_dir_text, moved.error);
        save_failed = true;
    }
    remove_quietly(working);
    emit_clip_failed(*q.app, ref, save_failed ? kSaveFailed : "cut_failed", q.place.export_dir_text, details);
    // The name the clip would have had, had its file arrived now.
    auto const would_be = output::unique_output_path_with_ext(q.place.export_dir, stem, "mp4");
    auto result = clip_failed(i, v.name, std::nullopt, details);
    result.path = path_text(would_be);
    return result;
}

// The job's temporary downloads and merge, removed however the job ends: two full copies of the source must not
// outlive it in a folder the user never sees.
class QualityTemps {
  public:
    QualityTemps(fs::path work, fs::path merged) : work_{std::move(work)}, merged_{std::move(merged)} {}
    QualityTemps(QualityTemps const&) = delete;
    QualityTemps& operator=(QualityTemps const&) = delete;
    ~QualityTemps() {
        remove_tree_quietly(work_);
        remove_quietly(merged_);
    }

  private:
    fs::path work_;
    fs::path merged_;
};

} // namespace

bool quality_merge_reencodes(bool force_h264, std::string_view video_codec, std::string_view audio_codec) noexcept {
    bool const video_ok = video_codec == "h264" || video_codec == "hevc" || video_codec == "av1";
    return force_h264 || !video_ok || audio_codec != "aac";
}

namespace {

JobAnswer refusal(std::string word, std::optional<std::string> details) {
    return JobAnswer{.error = std::move(word), .details = std::move(details)};
}

struct Downloads {
    fs::path video;
    fs::path audio;
};

// The best video and the best audio in the work folder; or the refusal (with the download's failure, when it
// failed), or nothing once cancelled.
std::variant<Downloads, JobAnswer, std::monostate> download_streams(Quality const& q, fs::path const& work) {
    auto const stamp = std::to_string(q.place.stamp);
    auto const video_base = work / ("quality_video_" + stamp);
    auto const audio_base = work / ("quality_audio_" + stamp);
    emit_global(q, "quality_download_video", 10);
    {
        std::error_code ec;
        fs::create_directories(work, ec);
    }
    auto const video_failure = download(q, "bestvideo/bv*", video_base, "quality_download_video", 0.25F, 10.0F);
    emit_global(q, "quality_download_audio", 35);
    auto const audio_failure = download(q, "bestaudio/ba*", audio_base, "quality_download_audio", 0.2F, 35.0F);
    if (export_control::all_cancelled(q.request.client_export_id)) {
        return std::monostate{};
    }
    // A failed download leaves its partial file behind (yt-dlp stops at a fragment it cannot fetch, or at a full
    // disk): that file is not the source, whatever it holds.
    auto const video = video_failure ? std::nullopt : media::pick_existing_with_ext(video_base, {"mp4", "webm", "mkv"});
    if (!video) {
        return refusal("quality_video_missing", video_failure);
    }
    auto audio =
        audio_failure ? std::nullopt : media::pick_existing_with_ext(audio_base, {"m4a", "webm", "mp3", "opus"});
    if (!audio && media::probe_codec_name(*video, "a:0", q.setup.tools)) {
        // A page with one muxed format has no audio of its own: its one download holds both streams.
        log_to_file("[QUALITY] no separate audio; the video download's own audio is used");
        audio = video;
    }
    if (!audio) {
        return refusal("quality_audio_missing", audio_failure);
    }
    return Downloads{*video, *audio};
}

std::vector<ClipResult> cut_clips(Quality const& q, fs::path const& merged, fs::path const& temp) {
    std::vector<ClipResult> results;
    for (std::uint64_t i = 0; i < q.place.clip_count; ++i) {
        ClipRef const ref{q.request.client_export_id, i};
        results.push_back(export_control::is_cancelled(ref) ? cancelled_clip_result(*q.app, ref)
                                                            : cut_clip(q, i, merged, temp));
    }
    return results;
}

} // namespace

JobAnswer export_quality(AppHandlePtr app, ExportRequest const& request, JobPlace const& place,
                         ExportSetup const& setup) {
    Quality const q{.app = app,
                    .request = request,
                    .place = place,
                    .setup = setup,
                    .whole = ClipRef{request.client_export_id, ClipRef::WHOLE_EXPORT},
                    .ffmpeg_text = path_text(setup.tools("ffmpeg"))};
    auto const temp = setup.temp_folder();
    auto const stamp = std::to_string(place.stamp);
    auto const work = temp / ("morvane_quality_" + stamp);
    auto const merged = temp / ("morvane_quality_full_" + stamp + ".mp4");
    QualityTemps const temps{work, merged};

    auto const downloaded = download_streams(q, work);
    if (std::holds_alternative<std::monostate>(downloaded)) {
        return finish_cancelled(q);
    }
    if (auto const* refused = std::get_if<JobAnswer>(&downloaded)) {
        return *refused;
    }
    auto const& [video, audio] = std::get<Downloads>(downloaded);

    emit_global(q, "quality_merge", 55);
    std::optional<std::string> not_started;
    auto const merge = first_merge(q, video, audio, merged, not_started);
    if (merge == MergeRun::SpawnFailed) {
        return refusal("quality_merge_spawn_failed", not_started);
    }
    if (export_control::all_cancelled(request.client_export_id)) {
        return finish_cancelled(q);
    }
    if (merge == MergeRun::Failed) {
        second_merge(q, video, audio, merged);
    }

    remove_tree_quietly(work);
    auto results = cut_clips(q, merged, temp);
    if (request.keep_full) {
        // Named after the cuts, so the video never takes a clip's name.
        auto const kept = media::move_to_unique_output(
            merged, place.export_dir, sanitize_clip_name(request.source_title.value_or("Video")), "mp4");
        if (kept.error) {
            log_to_file("[QUALITY] keeping the full video failed: " + kept.error.message());
        }
    }
    log_to_file("[EXPORT] quality export-all-done emit");
    emit_all_done(*app, request.client_export_id, place.clip_count, place.export_dir_text);
    return JobAnswer{.results = std::move(results), .export_dir = place.export_dir_text};
}

} // namespace morvane::commands::download
