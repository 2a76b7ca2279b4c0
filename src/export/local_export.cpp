#include "export/local_export.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "export/clip_files.h"
#include "export/exact_cut.h"
#include "export/export_events.h"
#include "export/job_results.h"
#include "export/tool_runs.h"
#include "toolchain/encoders.h"
#include "toolchain/export_control.h"
#include "toolchain/log.h"
#include "toolchain/media_files.h"
#include "toolchain/probes.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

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
    std::optional<std::int64_t> height_;
};

std::vector<std::string> audio_clip_args(ClipValues const& v, std::string const& source, SourceFacts& facts,
                                         AudioChoice const& audio, fs::path const& working) {
    std::vector<std::string> args{"-ss",  fixed(v.start, 3), "-to", fixed(v.end, 3), "-i", source,
                                  "-map", facts.audio_map(), "-vn"};
    args.insert(args.end(), audio.args.begin(), audio.args.end());
    args.insert(args.end(), {"-y", path_text(working)});
    return args;
}

std::vector<std::string> video_clip_args(ClipRef const& ref, ClipValues const& v, std::string const& source,
                                         SourceFacts& facts, media::ExportVideoCodec codec, fs::path const& working,
                                         ExportSetup const& setup) {
    double const rate = facts.rate();
    auto const measured = frame_start_at({source}, v.start, ref, setup);
    double const first = local_first_frame(v.start, rate, measured);
    auto const frames = local_frame_count(first, v.end, rate);
    auto const audio = facts.audio_index();
    std::string graph = "[0:v:0]setpts=PTS-STARTPTS[v]";
    if (audio) {
        graph += ";[0:a:" + std::to_string(*audio) + "]asetpts=PTS-STARTPTS[a]";
    }
    std::vector<std::string> args{
        "-ss", fixed(std::max(first - 0.001, 0.0), 6), "-i", source, "-filter_complex", graph, "-map", "[v]"};
    if (audio) {
        args.insert(args.end(), {"-map", "[a]"});
    }
    args.insert(args.end(), {"-frames:v", std::to_string(frames), "-t", fixed(static_cast<double>(frames) / rate, 6)});
    auto const encoder = codec.encoder_args(facts.height(), setup.tools);
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.insert(args.end(), {"-y", path_text(working)});
    log_to_file("[EXACT] local i=" + std::to_string(ref.clip_index) + " mark=" + fixed(v.start, 3) +
                " first_frame=" + fixed(first, 6) + " frames=" + std::to_string(frames) + " fps=" + fixed(rate, 3) +
                " codec=" + std::string{codec.display()});
    return args;
}

} // namespace

double local_first_frame(double in, double rate, std::optional<double> measured) {
    double const grid = std::floor(in * rate + 0.000001) / rate;
    return (measured && std::abs(*measured - grid) < 1.0) ? *measured : grid;
}

std::int64_t local_frame_count(double first, double out, double rate) {
    double const frames = std::floor((out - first) * rate + 0.001);
    if (!(frames >= 1.0)) { // NaN too
        return 1;
    }
    // 2^63 is the first double past the 64-bit range.
    return frames < 9223372036854775808.0 ? static_cast<std::int64_t>(frames)
                                          : std::numeric_limits<std::int64_t>::max();
}

std::string export_local_file(AppHandlePtr app, fs::path const& local_path, json const& clips,
                              std::string const& codec_text, std::optional<AudioChoice> const& audio,
                              std::optional<std::string> const& export_id, JobPlace const& place,
                              ExportSetup const& setup) {
    auto const source = path_text(local_path);
    auto const temp = setup.temp_folder();
    auto const codec = media::ExportVideoCodec::from_request(codec_text);
    std::string const video_ext = codec == media::ExportVideoCodec::ProRes ? "mov" : "mp4";
    std::string const ext = audio ? audio->ext : video_ext;
    SourceFacts facts{local_path, setup};
    auto const n = place.clip_count;
    json results = json::array();

    for (std::uint64_t i = 0; i < clips.size(); ++i) {
        ClipRef const ref{export_id, i};
        if (export_control::is_cancelled(ref)) {
            results.push_back(cancelled_clip_result(*app, ref));
            continue;
        }
        emit_clip_progress(*app, ref, n, "clip", 0);
        auto const v = read_clip(clips[i]);
        if (!(v.end > v.start)) {
            results.push_back(json{{"index", i}, {"name", v.name}, {"ok", false}, {"reason", "invalid_range"}});
            continue;
        }
        auto const working = export_temp(temp, place.stamp, i, ext);
        auto cmd = proc::command(setup.tools("ffmpeg"));
        cmd.add_args(audio ? audio_clip_args(v, source, facts, *audio, working)
                           : video_clip_args(ref, v, source, facts, codec, working, setup));
        cmd.cwd = place.export_dir;

        bool ran = false;
        try {
            ran = run_tracked_lines(std::move(cmd), ref, [](std::string_view) {}).success();
        } catch (std::system_error const& e) {
            log_to_file("[EXACT] local i=" + std::to_string(i) + " ffmpeg spawn failed: " + e.what());
        }
        if (!ran && export_control::is_cancelled(ref)) {
            // The cancel ended this clip's ffmpeg: what it wrote is not a clip.
            std::error_code ec;
            fs::remove(working, ec);
            results.push_back(cancelled_clip_result(*app, ref));
            continue;
        }
        std::optional<fs::path> final_path;
        if (ran) {
            auto const moved = media::move_to_unique_output(working, place.export_dir, sanitize_clip_name(v.name), ext);
            if (!moved.error) {
                final_path = moved.path;
            }
        }
        if (final_path) {
            results.push_back(json{{"index", i}, {"name", v.name}, {"ok", true}, {"path", path_text(*final_path)}});
            emit_clip_done(*app, ref, v.name, place.export_dir_text);
        } else {
            results.push_back(json{{"index", i}, {"name", v.name}, {"ok", false}});
            emit_clip_failed(*app, ref, "cut_failed", place.export_dir_text);
        }
    }

    emit_all_done(*app, export_id, n, place.export_dir_text);
    return job_answer(std::move(results), place.export_dir_text);
}

} // namespace morvane::commands::download
