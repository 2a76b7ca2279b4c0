/*
 * Decides whether the web view can play a local file as it is and, when not, makes the preview
 * copies. Every probe reads the caller's opened source through its tool path. The audio, container
 * and video tests run in turn, and the first one that calls for a copy stops the tests. Only the
 * head copy is made while the request waits, under its job lock. The high-quality copy then runs
 * in a detached thread that owns its lock and keeps the source open. Both copies share one lazily
 * built CopyPlan, and a finished copy is found again through its lock file and size.
 */
#include "preview/local_preview.h"

#include "preview/preview_files.h"
#include "toolchain/encoders.h"
#include "toolchain/media_input.h"
#include "toolchain/opened_file.h"
#include "toolchain/probes.h"
#include "toolchain/process.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace morvane::http {

namespace {

// ffprobe's answer for one stream selector, trimmed and lower-cased; nullopt when it cannot start.
std::optional<std::string> probe_stream(std::filesystem::path const& file, std::string_view selector,
                                        std::string_view entries, std::string_view format,
                                        paths::ToolResolver const& tools) {
    // The media input arguments go before the file, so ffprobe reads the source only in the ways
    // they allow.
    auto cmd = proc::command(tools("ffprobe"));
    cmd.add_args({"-v", "error", "-select_streams", std::string{selector}, "-show_entries", std::string{entries}, "-of",
                  std::string{format}});
    cmd.add_args(commands::media::media_input_args());
    cmd.arg(text::lossy_utf8(file.native()));
    try {
        // Only a std::system_error from the run becomes nullopt; otherwise the printed text is
        // returned, which may be empty when the selector matches no stream.
        return strings::ascii_lower(strings::trim(text::lossy_utf8(proc::run(std::move(cmd)).out)));
    } catch (std::system_error const&) {
        return std::nullopt;
    }
}

std::optional<std::string> probe_codec(std::filesystem::path const& file, std::string_view selector,
                                       paths::ToolResolver const& tools) {
    // Without wrappers or keys, ffprobe prints the bare codec name, for example "h264".
    return probe_stream(file, selector, "stream=codec_name", "default=noprint_wrappers=1:nokey=1", tools);
}

bool is_apac_name(std::string_view codec) {
    return codec == "apac" || codec == "apple_apac";
}

bool is_known_audio(std::string_view stream) {
    // The codec part before the tag: "aac/mp4a" gives "aac", and a string with no '/' is kept
    // whole.
    auto const name = stream.substr(0, stream.find('/'));
    // An empty, APAC or "unknown" codec counts as no stream that could be mapped instead.
    return !name.empty() && !is_apac_name(name) && name != "unknown";
}

// Every audio stream as "<codec>" or "<codec>/<tag>", to see whether APAC audio has a stream to map instead.
std::vector<std::string> probe_audio_streams(std::filesystem::path const& file, paths::ToolResolver const& tools) {
    std::vector<std::string> streams;
    // csv=p=0 prints one "codec,tag" line per audio stream. The comma becomes '/' below, so
    // "aac,mp4a" turns into "aac/mp4a".
    auto const out = probe_stream(file, "a", "stream=codec_name,codec_tag_string", "csv=p=0", tools);
    if (!out) {
        return streams;
    }
    for (auto const raw : strings::split_lines(*out)) {
        std::string line{strings::trim(raw)};
        if (!line.empty()) {
            std::replace(line.begin(), line.end(), ',', '/');
            streams.push_back(line);
        }
    }
    return streams;
}

// Runs ffmpeg (output to the agent's own streams) and moves a clean partial file to its final name.
void run_copy(std::filesystem::path const& ffmpeg, std::vector<std::string> const& args,
              std::filesystem::path const& partial, std::filesystem::path const& final_path) {
    // The copy counts as clean only when ffmpeg could be spawned and its wait reports success; a
    // std::system_error anywhere leaves it false.
    bool clean = false;
    try {
        auto cmd = proc::command(ffmpeg);
        cmd.add_args(args);
        cmd.stdout_mode = proc::Stdio::Inherit;
        cmd.stderr_mode = proc::Stdio::Inherit;
        clean = proc::spawn(cmd).wait().success();
    } catch (std::system_error const&) {
        clean = false;
    }
    std::error_code ec;
    // The partial file must also exist before the rename. Otherwise whatever partial is left is
    // removed, so no half copy is renamed and no stale partial stays. Rename and remove errors are
    // ignored through `ec`.
    if (clean && std::filesystem::exists(partial, ec)) {
        std::filesystem::rename(partial, final_path, ec);
    } else {
        std::filesystem::remove(partial, ec);
    }
}

std::vector<std::string> video_args(CopyPlan const& plan, char const* rate) {
    // The copy form returns the codec copy arguments alone, with no speed options and no bitrate.
    if (!plan.copy_video.empty()) {
        return plan.copy_video;
    }
    // A height of 720 with -2 for the width keeps the aspect ratio and rounds the width to an even
    // number, which libx264 with yuv420p needs.
    std::vector<std::string> args{"-vf", "scale=-2:720", "-c:v", "libx264"};
    args.insert(args.end(), plan.speed_args.begin(), plan.speed_args.end());
    args.insert(args.end(), {"-b:v", rate, "-pix_fmt", "yuv420p", "-threads",
                             std::to_string(commands::media::encode_thread_budget())});
    return args;
}

std::vector<std::string> copy_args(CopyPlan const& plan, std::optional<int> seconds, char const* rate) {
    // -y lets ffmpeg overwrite a partial left by an earlier run.
    std::vector<std::string> args{"-y"};
    args.insert(args.end(), plan.input_options.begin(), plan.input_options.end());
    args.insert(args.end(), {"-i", plan.source});
    // Only the head passes a duration. The full copy reads the whole source.
    if (seconds) {
        args.insert(args.end(), {"-t", std::to_string(*seconds)});
    }
    // Only the first video stream and the chosen audio are mapped; every other stream is left out
    // of the copy.
    args.insert(args.end(), {"-map", "0:v:0", "-map", plan.audio_map});
    auto const video = video_args(plan, rate);
    args.insert(args.end(), video.begin(), video.end());
    // Audio is always encoded to AAC. +faststart places the index at the front so playback can
    // start early. The partial path must be the last argument, since it is the output.
    args.insert(args.end(), {"-c:a", "aac", "-movflags", "+faststart", plan.partial});
    return args;
}

// The plan of a copy of the file, its partial name left to the copy.
CopyPlan make_plan(std::filesystem::path const& file, paths::ToolResolver const& tools) {
    CopyPlan plan;
    plan.source = text::lossy_utf8(file.native());
    plan.input_options = commands::media::media_input_args();
    plan.audio_map = commands::media::preferred_audio_map(file, tools);
    auto const codec = source_video_codec(file, tools);
    // Only H.264 and HEVC are copied as they are. Any other codec, for example "vp9" or an empty
    // answer, is encoded with the speed options.
    if (codec == "h264" || codec == "hevc") {
        plan.copy_video = copy_video_args_for(codec);
    } else {
        plan.speed_args = commands::media::videotoolbox_speed_args(tools);
    }
    return plan;
}

// `source` keeps the file that ffmpeg reads through its descriptor open until the copy ends.
void start_hq_proxy_bg(std::filesystem::path ffmpeg, std::vector<std::string> args, std::filesystem::path partial,
                       std::filesystem::path final_path, JobLock lock,
                       std::shared_ptr<local_files::OpenedFile const> source) {
    try {
        std::thread{[ffmpeg = std::move(ffmpeg), args = std::move(args), partial = std::move(partial),
                     final_path = std::move(final_path), lock = std::move(lock), source = std::move(source)]() mutable {
            try {
                run_copy(ffmpeg, args, partial, final_path);
            } catch (...) {
                // Nothing to report to; the missing copy says it.
            }
            lock.release();
        }}.detach();
    } catch (std::system_error const&) {
        // The lock went with the thread that never started; the next request tries again.
    }
}

// Waits while another job makes the head: up to 60 s for a lock that no job of this process owns (its maker
// may have died), up to 10 minutes for a live one.
void wait_for_head(std::filesystem::path const& lock) {
    // 6000 sleeps of 100 ms make the 10-minute limit, and 600 sleeps make the 60 s limit for a
    // lock with no live owner.
    for (int sleeps = 0; sleeps < 6000; ++sleeps) {
        bool const live = lock_is_live(lock);
        std::error_code ec;
        // A lock that is not live ends the wait once its file is gone or 60 s have passed.
        if (!live && (!std::filesystem::exists(lock, ec) || sleeps >= 600)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
}

} // namespace

bool container_needs_copy(std::filesystem::path const& file) {
    // The extension keeps its dot, so a size under 2 means no extension or a bare ".".
    auto const ext = file.extension().native();
    if (ext.size() < 2) {
        return true;
    }
    auto const name = ext.substr(1);
    // A name that does not survive the UTF-8 conversion unchanged cannot match mp4, m4v or mov, so
    // it gets a copy.
    if (text::lossy_utf8(name) != name) {
        return true;
    }
    auto const lower = strings::ascii_lower(name);
    return lower != "mp4" && lower != "m4v" && lower != "mov";
}

bool audio_needs_copy(std::string_view first_audio_codec, std::vector<std::string> const& audio_streams) {
    if (first_audio_codec.starts_with("pcm") || first_audio_codec == "lpcm" || first_audio_codec == "alac" ||
        first_audio_codec == "flac") {
        return true;
    }
    if (audio_streams.empty()) {
        return false;
    }
    auto const& first = audio_streams.front();
    // The first stream counts as APAC by its codec name or by the "unknown/apac" form.
    bool const first_is_apac = is_apac_name(first.substr(0, first.find('/'))) || first == "unknown/apac";
    // A copy is needed only when a later stream is known. {"apac", "aac/mp4a"} gives true, while
    // {"apac"} alone gives false.
    return first_is_apac && std::any_of(audio_streams.begin() + 1, audio_streams.end(), is_known_audio);
}

std::vector<std::string> copy_video_args_for(std::string_view video_codec) {
    std::vector<std::string> args{"-c:v", "copy"};
    if (video_codec == "hevc") {
        args.insert(args.end(), {"-tag:v", "hvc1"});
    }
    return args;
}

std::vector<std::string> head_copy_args(CopyPlan const& plan, int seconds) {
    return copy_args(plan, seconds, "6M");
}

std::vector<std::string> hq_copy_args(CopyPlan const& plan) {
    return copy_args(plan, std::nullopt, "4M");
}

std::string source_video_codec(std::filesystem::path const& file, paths::ToolResolver const& tools) {
    // An empty result stands for both "ffprobe could not start" and "no video stream".
    return probe_codec(file, "v:0", tools).value_or("");
}

std::variant<std::filesystem::path, PreviewError>
resolve_local_preview_path(std::filesystem::path const& file, std::shared_ptr<local_files::OpenedFile const> source,
                           bool pcm_fix, paths::ToolResolver const& tools) {
    // With no fix asked for, or no opened source, the named file is served as it is.
    if (!pcm_fix || !source) {
        return file;
    }
    // No copy is made of what is not media: a playlist would pull other files into it.
    if (!local_files::holds_media(*source, tools)) {
        return PreviewError{std::string{kPcmFixFailed}};
    }
    std::filesystem::path const input{source->tool_path()};
    auto const audio = probe_codec(input, "a:0", tools);
    // When ffprobe cannot start, the file is served as it is and no copy is tried.
    if (!audio) {
        return file;
    }
    bool needs_copy = false;
    // With an empty stream list, only the pcm, lpcm, alac and flac test can ask for a copy.
    if (audio_needs_copy(*audio, {})) {
        needs_copy = true;
    } else if ((*audio == "unknown" || is_apac_name(*audio)) &&
               audio_needs_copy(*audio, probe_audio_streams(input, tools))) {
        needs_copy = true;
    } else if (container_needs_copy(file)) {
        needs_copy = true;
    } else {
        auto const video = probe_codec(input, "v:0", tools);
        if (!video) {
            return file;
        }
        // A file with no video stream keeps its container. Any video other than H.264, HEVC
        // included, gets a copy.
        needs_copy = !video->empty() && *video != "h264";
    }
    if (!needs_copy) {
        return file;
    }

    auto const hq = hq_proxy_path(file);
    auto const hq_lock = lock_path_of(hq);
    // A high-quality copy is served only when no job holds its lock and it is larger than 1024
    // bytes.
    if (!lock_is_active(hq_lock) && regular_file_size(hq) > 1024) {
        return hq;
    }

    // Both copies read the same opened file: its probes run once, for whichever copy is made first.
    std::optional<CopyPlan> plan;
    // Each call returns its own copy of the shared plan, with its own partial name set.
    auto const plan_for = [&](std::filesystem::path const& partial) {
        if (!plan) {
            plan = make_plan(input, tools);
        }
        CopyPlan copy = *plan;
        copy.partial = text::lossy_utf8(partial.native());
        return copy;
    };

    auto const head = head_proxy_path(file);
    auto const head_lock = lock_path_of(head);
    ensure_preview_folder();
    // Each round waits for the job in the way; a job of this process that keeps starting anew ends the tries.
    for (int round = 0;; ++round) {
        // After three rounds that did not end in a usable head, the head is given up with the
        // error text.
        if (round == 3) {
            return PreviewError{std::string{kPcmFixFailed}};
        }
        if (lock_is_active(head_lock)) {
            wait_for_head(head_lock);
        }
        std::error_code ec;
        // A head counts as finished only when its file exists and no lock file is left beside it.
        if (regular_file_exists(head) && !std::filesystem::exists(head_lock, ec) && !lock_is_live(head_lock)) {
            break;
        }
        // A fresh claim comes first. take_over handles a lock whose owner is gone, and when both
        // fail the loop waits again.
        auto job = JobLock::claim(head_lock);
        if (!job) {
            job = JobLock::take_over(head_lock);
        }
        if (!job) {
            continue; // a live job started meanwhile: wait for it
        }
        auto const partial = partial_path_of(head);
        auto const head_plan = plan_for(partial);
        // The head is 120 s long when it is encoded and 30 s long when the streams are copied.
        run_copy(tools("ffmpeg"), head_copy_args(head_plan, head_plan.copy_video.empty() ? 120 : 30), partial, head);
        // The lock is released before the check, so a failed head leaves no lock behind to make
        // the next request wait.
        job->release();
        if (!regular_file_exists(head)) {
            return PreviewError{std::string{kPcmFixFailed}};
        }
        break;
    }

    if (!regular_file_exists(hq)) {
        // The full copy starts only when its lock can be claimed; otherwise the job already
        // running is left to finish it. The head is answered in both cases.
        if (auto job = JobLock::claim(hq_lock)) {
            auto const partial = partial_path_of(hq);
            start_hq_proxy_bg(tools("ffmpeg"), hq_copy_args(plan_for(partial)), partial, hq, std::move(*job), source);
        }
    }
    return head;
}

} // namespace morvane::http
