#include "export/local_export.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>
#include <variant>

#include "export/clip_files.h"
#include "export/cut_plan.h"
#include "export/source_clock.h"
#include "export/export_events.h"
#include "export/job_results.h"
#include "export/output_check.h"
#include "preview/local_access.h"
#include "toolchain/encoders.h"
#include "toolchain/media_input.h"
#include "toolchain/export_control.h"
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/opened_file.h"
#include "toolchain/probes.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Seconds an indexless source is read before the frame at In.
constexpr double kIndexlessLead = 10.0;

// What the clips of one job share about the source, probed once when the first clip needs it.
class SourceFacts {
  public:
    SourceFacts(fs::path source, ExportSetup const& setup) : source_{std::move(source)}, setup_{setup} {}

    std::string const& audio_map() {
        if (!audio_map_) {
            audio_map_ = media::preferred_audio_map(source_, setup_.tools);
        }
        return *audio_map_;
    }
    std::optional<std::size_t> audio_index() {
        if (!audio_index_probed_) {
            audio_index_ = media::preferred_audio_index(source_, setup_.tools);
            audio_index_probed_ = true;
        }
        return audio_index_;
    }
    double rate() {
        if (!rate_) {
            auto const fps = media::probe_fps(source_, setup_.tools);
            rate_ = (fps && *fps > 0 && std::isfinite(*fps)) ? *fps : 30.0;
        }
        return *rate_;
    }
    std::optional<double> length() {
        if (!length_probed_) {
            length_ = media::probe_duration_secs(source_, setup_.tools);
            length_probed_ = true;
        }
        return length_;
    }
    // MPEG-TS has no index: ffmpeg's seek in it lands on a packet near the target and decodes from the next key
    // frame, which may lie after the frame at In.
    bool indexless() {
        if (!indexless_) {
            indexless_ = media::probe_format_name(source_, setup_.tools).value_or("") == "mpegts";
        }
        return *indexless_;
    }
    std::int64_t height() {
        if (!height_) {
            auto const dims = media::probe_video_dims(source_, setup_.tools);
            height_ = dims ? dims->second : 1080;
        }
        return *height_;
    }

  private:
    fs::path source_;
    ExportSetup const& setup_;
    std::optional<std::string> audio_map_;
    bool audio_index_probed_ = false;
    std::optional<std::size_t> audio_index_;
    std::optional<double> rate_;
    std::optional<bool> indexless_;
    bool length_probed_ = false;
    std::optional<double> length_;
    std::optional<std::int64_t> height_;
};

std::vector<std::string> audio_clip_args(ClipValues const& v, std::string const& source, SourceFacts& facts,
                                         AudioChoice const& audio, fs::path const& working) {
    double const end = std::min(v.end, facts.length().value_or(kLongestSource));
    std::vector<std::string> args{"-ss", text::fixed(v.start, 3), "-to", text::fixed(end, 3)};
    auto const input = commands::media::media_input_args();
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-i", source, "-map", facts.audio_map(), "-vn"});
    args.insert(args.end(), audio.args.begin(), audio.args.end());
    args.insert(args.end(), {"-y", path_text(working)});
    return args;
}

std::vector<std::string> video_clip_args(ClipRef const& ref, ClipValues const& v, std::string const& source,
                                         SourceFacts& facts, media::ExportVideoCodec codec, fs::path const& working,
                                         ExportSetup const& setup, CutPlan& plan) {
    double const rate = facts.rate();
    // A local source is read as media only there too.
    auto const measured = frame_start_at({source}, v.start, ref, setup);
    plan = plan_cut(v.start, v.end, rate, measured.first, facts.length());
    // Decoding starts a little before the frame at In (in an indexless source, longer before it than any key-frame
    // interval sites use, so that the key frame it starts on comes before In), and the frames before In are trimmed
    // off by their time: from the seek's target, where the input's clock starts.
    double const back = facts.indexless() ? kIndexlessLead : 0.001;
    auto args = plan.first - back > 0.0 ? input_seek(plan.first, back) : std::vector<std::string>{};
    double const from = args.empty() ? 0.0 : std::max(plan.first - back, 0.0);
    auto const trim = text::fixed(std::max(plan.first - from - 0.0005, 0.0), 6);
    auto const audio = facts.audio_index();
    std::string graph = "[0:v:0]trim=start=" + trim + ",setpts=PTS-STARTPTS[v]";
    if (audio) {
        graph += ";[0:a:" + std::to_string(*audio) + "]atrim=start=" + trim + ",asetpts=PTS-STARTPTS[a]";
    }
    auto const input = commands::media::media_input_args();
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-i", source});
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]"});
    if (audio) {
        args.insert(args.end(), {"-map", "[a]"});
    }
    auto const limits = frame_limits(plan);
    args.insert(args.end(), limits.begin(), limits.end());
    auto const encoder = codec.encoder_args(facts.height(), setup.tools);
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.insert(args.end(), {"-y", path_text(working)});
    log_to_file("[EXACT] local i=" + std::to_string(ref.clip_index) + " mark=" + text::fixed(v.start, 3) +
                " first_frame=" + text::fixed(plan.first, 6) + " frames=" + std::to_string(plan.frames) +
                " fps=" + text::fixed(rate, 3) + " codec=" + std::string{codec.display()});
    return args;
}

// Seconds the source holds from `at` on.
SourceLeft source_from(double at, SourceFacts& facts) {
    return [&facts, at]() -> std::optional<double> {
        auto const length = facts.length();
        return length ? std::optional<double>{*length - at} : std::nullopt;
    };
}

// The clip's length as asked, and what the source holds from In on.
std::pair<double, SourceLeft> wanted_length(ClipValues const& v, SourceFacts& facts) {
    return {v.end - v.start, source_from(v.start, facts)};
}

// What every clip of one local job shares.
struct LocalJob {
    AppHandlePtr const& app;
    std::string source;     // the opened file as the tools read it; empty when it is no readable media file
    std::string unreadable; // why the source is empty, for the user
    std::optional<AudioChoice> const& audio;
    media::ExportVideoCodec codec;
    std::string ext;
    JobPlace const& place;
    ExportSetup const& setup;
    SourceFacts& facts;
};

// Runs the clip's ffmpeg: true when it exited with status 0. plan: the frames a video clip was cut to; failure:
// why it did not, for the user.
bool run_cut(LocalJob const& job, ClipRef const& ref, ClipValues const& v, fs::path const& working, CutPlan& plan,
             std::optional<std::string>& failure) {
    if (job.source.empty()) {
        log_to_file("[EXACT] local i=" + std::to_string(ref.clip_index) + " source is no readable media file");
        failure = job.unreadable;
        return false;
    }
    auto cmd = proc::command(job.setup.tools("ffmpeg"));
    cmd.add_args(job.audio ? audio_clip_args(v, job.source, job.facts, *job.audio, working)
                           : video_clip_args(ref, v, job.source, job.facts, job.codec, working, job.setup, plan));
    try {
        ToolErrorLine errors;
        auto const status = run_tracked_lines(std::move(cmd), ref, [&](std::string_view line) { errors.add(line); });
        if (!status.success()) {
            failure = run_failure_details("ffmpeg", status, errors);
        }
        return status.success();
    } catch (std::system_error const& e) {
        log_to_file("[EXACT] local i=" + std::to_string(ref.clip_index) + " ffmpeg spawn failed: " + e.what());
        failure = start_failure_details("ffmpeg", e);
        return false;
    }
}

ClipResult cut_clip(LocalJob const& job, ClipRef const& ref, json const& element) {
    auto const i = ref.clip_index;
    emit_clip_progress(*job.app, ref, job.place.clip_count, "clip", 0);
    auto const v = read_clip(element);
    if (!(v.end > v.start)) {
        emit_clip_failed(*job.app, ref, "invalid_range", job.place.export_dir_text);
        return clip_failed(i, v.name, "invalid_range");
    }
    auto const working = export_temp(job.setup.temp_folder(), job.place.stamp, i, job.ext);
    CutPlan plan;
    std::optional<std::string> failure;
    bool const ran = run_cut(job, ref, v, working, plan, failure);
    if (!ran && export_control::is_cancelled(ref)) {
        // The cancel ended this clip's ffmpeg: what it wrote is not a clip.
        remove_quietly(working);
        return cancelled_clip_result(*job.app, ref);
    }
    std::optional<std::string> refused;
    if (ran) {
        if (job.audio) {
            auto const [wanted, source_left] = wanted_length(v, job.facts);
            refused = short_output(working, wanted, source_left, job.setup.tools);
        } else {
            refused = off_plan_output(working, plan.asked, job.facts.rate(), source_from(plan.first, job.facts),
                                      job.setup.tools);
        }
        if (refused) {
            log_to_file("[EXACT] local i=" + std::to_string(i) + " short output: " + *refused);
        }
    }
    if (!ran || refused) {
        remove_quietly(working);
        auto const details = refused ? refused : failure;
        emit_clip_failed(*job.app, ref, "cut_failed", job.place.export_dir_text, details);
        return clip_failed(i, v.name, std::nullopt, details);
    }
    auto const moved = media::move_to_unique_output(working, job.place.export_dir, sanitize_clip_name(v.name), job.ext);
    if (moved.error) {
        remove_quietly(working);
        auto const details = save_failure_details(job.place.export_dir_text, moved.error);
        emit_clip_failed(*job.app, ref, kSaveFailed, job.place.export_dir_text, details);
        return clip_failed(i, v.name, std::nullopt, details);
    }
    emit_clip_done(*job.app, ref, v.name, job.place.export_dir_text);
    return clip_done(i, v.name, path_text(moved.path));
}

} // namespace

JobAnswer export_local_file(AppHandlePtr app, fs::path const& local_path, json const& clips,
                            std::string const& codec_text, std::optional<AudioChoice> const& audio,
                            std::optional<std::string> const& export_id, JobPlace const& place,
                            ExportSetup const& setup) {
    auto const codec = media::ExportVideoCodec::from_request(codec_text);
    std::string const video_ext = codec == media::ExportVideoCodec::ProRes ? "mov" : "mp4";
    // Opened once: every probe and cut reads this file through its descriptor, as media only, whatever the path
    // names meanwhile. A playlist or list in a video's name would pull other files into the clips.
    auto opened = local_files::OpenedFile::open(local_path);
    auto const* file = std::get_if<local_files::OpenedFile>(&opened);
    // The clips are cut from the file the user opened and saw: when the path names another file by now (a link to
    // another video, another file renamed over it), nothing is cut.
    auto const expected = http::opened_identity(local_path);
    bool const replaced = file != nullptr && expected && file->identity() != *expected;
    if (replaced) {
        file = nullptr;
    }
    auto const check = file != nullptr ? local_files::check_media(*file, setup.tools) : local_files::MediaCheck{};
    std::string const source = check.media ? file->tool_path() : "";
    std::string unreadable;
    if (check.not_started) {
        unreadable = *check.not_started; // nothing is known of the file: the system's reason, not the file's
    } else if (replaced) {
        unreadable = "the file was replaced after it was opened";
    } else if (file == nullptr) {
        auto const error = std::get<local_files::OpenError>(opened);
        unreadable = error == local_files::OpenError::NotFile ? "the file is missing or not a regular file"
                                                              : "the file cannot be opened for reading";
        if (error.error != 0) {
            unreadable += ": " + std::generic_category().message(error.error);
        }
    } else if (source.empty()) {
        unreadable = "the file holds no media that can be read";
    }
    SourceFacts facts{source, setup};
    LocalJob const job{.app = app,
                       .source = source,
                       .unreadable = unreadable,
                       .audio = audio,
                       .codec = codec,
                       .ext = audio ? audio->ext : video_ext,
                       .place = place,
                       .setup = setup,
                       .facts = facts};
    std::vector<ClipResult> results;
    for (std::uint64_t i = 0; i < clips.size(); ++i) {
        ClipRef const ref{export_id, i};
        results.push_back(export_control::is_cancelled(ref) ? cancelled_clip_result(*app, ref)
                                                            : cut_clip(job, ref, clips[i]));
    }
    emit_all_done(*app, export_id, place.clip_count, place.export_dir_text);
    return JobAnswer{.results = std::move(results), .export_dir = place.export_dir_text};
}

} // namespace morvane::commands::download
