/*
 * Runs a download-all job: reads the request, logs the environment, picks the export folder, then
 * sends the job to a local-file export, the speed path or the quality export. The speed path runs
 * each clip through export_clip on its own thread, with at most four clips working at once through
 * a counting permit, collects the results in clip order, optionally saves the full video, and
 * emits the all-done event. A clip thread that throws makes the whole run throw FatalError after
 * all threads have joined.
 */
#include "export/export_job.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "export/clip_files.h"
#include "export/export_clip.h"
#include "export/export_events.h"
#include "export/export_request.h"
#include "export/job_results.h"
#include "export/other_roads.h"
#include "toolchain/export_control.h"
#include "toolchain/fatal_error.h"
#include "toolchain/log.h"
#include "toolchain/text.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Quoting as a JSON string escapes control characters and replaces invalid UTF-8, so each logged
// value stays on one line.
std::string debug_quoted(std::string_view text) {
    return json(std::string{text}).dump(-1, ' ', false, json::error_handler_t::replace);
}

// An unset variable logs as Err(NotPresent), which keeps it apart from a variable that is set but
// empty.
std::string debug_env(char const* name) {
    char const* value = std::getenv(name);
    return value ? "Ok(" + debug_quoted(value) + ")" : std::string{"Err(NotPresent)"};
}

std::string debug_cwd() {
    std::error_code ec;
    auto const cwd = fs::current_path(ec);
    return ec ? "Err(" + debug_quoted(ec.message()) + ")" : "Ok(" + debug_quoted(path_text(cwd)) + ")";
}

std::string debug_optional(std::optional<std::string> const& v) {
    return v ? "Some(" + debug_quoted(*v) + ")" : std::string{"None"};
}

// The default folder, replaced by export_path when it names an existing folder; created with its parents.
fs::path choose_export_folder(std::optional<std::string> const& export_path, ExportSetup const& setup) {
    // A path that is missing or is not a folder is ignored rather than created; when making it
    // absolute fails, the path is kept as given.
    fs::path folder = setup.downloads_folder();
    if (export_path) {
        std::error_code ec;
        if (fs::is_directory(fs::path{*export_path}, ec)) {
            // Absolute: the tools run in a folder of their own, where a relative name would lead elsewhere.
            auto absolute = fs::absolute(fs::path{*export_path}, ec);
            folder = ec ? fs::path{*export_path} : std::move(absolute);
        }
    }
    std::error_code ec;
    // Creation errors are swallowed, so the folder returned may not exist.
    fs::create_directories(folder, ec);
    return folder;
}

JobAnswer speed_road(AppHandlePtr const& app, ExportRequest const& request, JobPlace const& place,
                     std::optional<AudioChoice> const& audio, ExportSetup const& setup) {
    auto const selectors = speed_selectors(request.url, request.codec, request.fast_max_height);
    auto const n = request.clips.size();
    // Every clip gets its own ClipInputs; reencode holds for any codec but "original", while a
    // present audio choice sends export_clip down its audio path first.
    auto const slots = run_clips_limited(n, clip_permits(n), [&](std::size_t i) {
        ClipInputs const in{.app = app,
                            .index = i,
                            .clip = request.clips[i],
                            .count = n,
                            .export_id = request.client_export_id,
                            .url = request.url,
                            .export_dir = place.export_dir,
                            .export_dir_text = place.export_dir_text,
                            .main_selector = selectors.main,
                            .tiktok_selector = selectors.tiktok,
                            .reencode = request.codec != "original",
                            .codec = media::ExportVideoCodec::from_request(request.codec),
                            .stamp = place.stamp,
                            .audio = audio};
        return export_clip(in, setup);
    });
    std::vector<ClipResult> results;
    // An empty slot becomes a failed result with reason missing_result, so results keeps one entry
    // per clip in index order.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        results.push_back(slots[i] ? *slots[i] : ClipResult{.index = i, .reason = "missing_result"});
    }
    FullVideoResult full;
    // The full video is saved only for non-audio jobs that ask for it; a cancelled export records
    // "cancelled" without starting the save.
    if (request.keep_full && !audio) {
        full = export_control::is_cancelled(ClipRef{request.client_export_id, ClipRef::WHOLE_EXPORT})
                   ? FullVideoResult{.saved = false, .reason = "cancelled", .details = std::nullopt}
                   : save_full_video(app, request.url, place, request.client_export_id, setup);
    }
    log_to_file("[EXPORT] fast export-all-done emit");
    emit_all_done(*app, request.client_export_id, n, place.export_dir_text, full.saved, full.reason, full.details);
    return JobAnswer{.results = std::move(results), .export_dir = place.export_dir_text};
}

} // namespace

// Clamps to 1..4: zero clips still give one permit, 3 clips give 3, 10 clips give 4.
std::size_t clip_permits(std::size_t clip_count) noexcept {
    return std::min<std::size_t>(std::max<std::size_t>(clip_count, 1), 4);
}

std::vector<std::optional<ClipResult>> run_clips_limited(std::size_t n, std::size_t permits,
                                                         std::function<ClipResult(std::size_t)> const& work) {
    std::mutex permit_lock;
    std::condition_variable permit_freed;
    std::size_t available = std::max<std::size_t>(permits, 1);
    std::mutex slots_lock;
    std::vector<std::optional<ClipResult>> slots(n);
    std::atomic<bool> abnormal{false};

    // Gives the permit back however the clip's work ends.
    struct PermitReturn {
        std::mutex& lock;
        std::condition_variable& freed;
        std::size_t& count;
        PermitReturn(std::mutex& l, std::condition_variable& f, std::size_t& c) : lock{l}, freed{f}, count{c} {}
        PermitReturn(PermitReturn const&) = delete;
        PermitReturn& operator=(PermitReturn const&) = delete;
        // Adds the permit back under the lock, then notifies after releasing it; it runs on a
        // normal return and when work throws, so no permit is lost.
        ~PermitReturn() {
            {
                std::lock_guard const guard{lock};
                ++count;
            }
            freed.notify_one();
        }
    };

    {
        // One thread per clip starts up front, and all but `permits` of them wait. The jthreads
        // join in their destructors at the closing brace, so slots and the locks outlive every
        // thread.
        std::vector<std::jthread> threads;
        threads.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            threads.emplace_back([&, i] {
                try {
                    {
                        std::unique_lock guard{permit_lock};
                        // The predicate guards against spurious wakeups; each returned permit
                        // wakes one waiter.
                        permit_freed.wait(guard, [&] { return available > 0; });
                        --available;
                    }
                    // Built only after the permit is taken, so its destructor returns exactly the
                    // permit this thread holds.
                    PermitReturn const give_back{permit_lock, permit_freed, available};
                    auto result = work(i);
                    std::lock_guard const guard{slots_lock};
                    slots[i] = std::move(result);
                } catch (std::exception const& e) {
                    // Caught and flagged here because an exception leaving a thread function would
                    // call std::terminate.
                    abnormal = true;
                    log_to_file("[EXPORT] clip thread i=" + std::to_string(i) + " ended abnormally: " + e.what());
                } catch (...) {
                    abnormal = true;
                    log_to_file("[EXPORT] clip thread i=" + std::to_string(i) + " ended abnormally");
                }
            });
        }
    } // every thread joined here, also when starting one of them failed
    // Checked only after every thread has joined, so the other clips finish before the throw
    // discards all results.
    if (abnormal) {
        throw FatalError("a clip thread ended abnormally");
    }
    return slots;
}

JobAnswer handle_download_all(AppHandlePtr app, std::string_view body) {
    return handle_download_all(std::move(app), body, production_setup());
}

JobAnswer handle_download_all(AppHandlePtr app, std::string_view body, ExportSetup const& setup) {
    log_to_file("About to spawn ffmpeg");
    log_to_file("Working dir: " + debug_cwd());
    log_to_file("PATH: " + debug_env("PATH"));
    auto const yt_dlp = setup.tools("yt-dlp");
    auto const ffmpeg = setup.tools("ffmpeg");
    log_to_file("yt_dlp_path(): " + debug_quoted(path_text(yt_dlp)));
    log_to_file("ffmpeg_path(): " + debug_quoted(path_text(ffmpeg)));
    std::cout << "WORKING DIR: " << debug_cwd() << "\nHOME: " << debug_env("HOME") << "\nPATH: " << debug_env("PATH")
              << "\nTMPDIR: " << debug_env("TMPDIR") << std::endl;

    auto read = read_export_request(body);
    if (auto* refusal = std::get_if<JobAnswer>(&read)) {
        return std::move(*refusal);
    }
    auto const& request = std::get<ExportRequest>(read);
    auto const n = request.clips.size();
    log_to_file("[EXPORT] start total_clips=" + std::to_string(n) +
                " client_export_id=" + debug_optional(request.client_export_id));
    // The starting event goes out before the local-path and url checks, so a client sees it even
    // for jobs that then return an error.
    emit_event(
        *app, "export-progress",
        json{{"totalClips", n}, {"phase", "starting"}, {"client_export_id", export_id_json(request.client_export_id)}});

    auto const stamp = next_job_stamp();
    auto const audio = audio_choice(request.codec);
    // An audio codec forces the speed path whatever mode was requested.
    bool const speed = audio || request.mode == "speed";
    auto const folder = choose_export_folder(request.export_path, setup);
    JobPlace const place{.export_dir = folder, .export_dir_text = path_text(folder), .clip_count = n, .stamp = stamp};

    // A local path takes priority over the url; the error_code check turns an unreadable path into
    // local_file_not_found instead of an exception.
    if (request.local_path) {
        std::error_code ec;
        fs::path const local{*request.local_path};
        if (!fs::is_regular_file(local, ec)) {
            return JobAnswer{.error = "local_file_not_found"};
        }
        return run_local_export(app, local, request.clips, request.codec, audio, request.client_export_id, place,
                                setup);
    }
    if (request.url.empty()) {
        return JobAnswer{.error = "missing_url"};
    }
    if (speed) {
        return speed_road(app, request, place, audio, setup);
    }
    return run_quality_export(app, request, place, setup);
}

} // namespace morvane::commands::download
