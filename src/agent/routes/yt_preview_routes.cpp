/*
 * Serves the two page preview routes: one downloads a page's preview file with yt-dlp, the other
 * reports how far the high-quality file has come. Both decode the page address with required_param
 * and answer its refusal unchanged, then do all file and process work in a job on the blocking
 * pool. Files are named by yt_preview_path from the page and a label. A lock beside each file
 * marks a download in progress: the cache route claims it, and the status route only reads it.
 */
#include "agent/routes/yt_preview_routes.h"

#include "agent/blocking_pool.h"
#include "agent/query.h"
#include "agent/resolve/json_text.h"
#include "agent/responses.h"
#include "agent/routes/route_param.h"
#include "preview/preview_files.h"
#include "toolchain/strings_util.h"

#include <system_error>

namespace morvane::http::routes {

namespace {

std::string path_text(std::filesystem::path const& path) {
    return json_text::quote(path.native());
}

// A value that is absent and one that does not parse, such as q=abc, both come back as no value.
std::optional<std::uint32_t> last_u32(std::string_view query, std::string_view key) {
    auto const value = query_last(query, key);
    return value ? strings::parse_u32(*value) : std::nullopt;
}

// Only the exact text "1" turns a flag on; bg=true or bg=yes leaves it off.
bool last_is_one(std::string_view query, std::string_view key) {
    return query_last(query, key) == "1";
}

// The background download must never turn the request's own result into a failure.
void start_hq_quietly(std::string const& page, std::optional<std::uint32_t> hq, paths::ToolResolver const& tools) {
    // Without an hq height there is nothing to start.
    if (!hq) {
        return;
    }
    try {
        start_yt_hq_bg(page, *hq, tools);
    } catch (...) {
        // No background download this time; the next request may start it.
    }
}

} // namespace

boost::asio::awaitable<std::optional<Response>> yt_proxy_status(Request const& request, AppHandlePtr /*app*/) {
    auto decoded = required_param(request.query(), "url", Occurrence::Last);
    if (auto* refusal = std::get_if<Response>(&decoded)) {
        co_return std::move(*refusal);
    }
    auto const q = last_u32(request.query(), "q");
    auto job = [page = std::get<std::string>(std::move(decoded)), q]() noexcept -> std::string {
        try {
            std::optional<std::filesystem::path> low;
            bool low_busy = false;
            bool low_ready = false;
            // Without q no low-resolution file is looked at, so lq_path never appears and
            // waiting_for_low_res is never reported.
            if (q) {
                low = yt_preview_path(page, std::to_string(*q));
                low_busy = lock_is_active(lock_path_of(*low));
                // A file still being written under its lock is not reported, and only one over
                // 65536 bytes counts as ready.
                low_ready = !low_busy && regular_file_size(*low) > 65536;
            }
            auto const hq = yt_preview_path(page, "hq");
            std::string status;
            // The lock is checked before the size, so a half-written hq file is reported as
            // downloading rather than ready.
            if (lock_is_active(lock_path_of(hq))) {
                status = R"({"status":"downloading"})";
            } else if (regular_file_size(hq) > 65536) {
                status = R"({"status":"ready","path":)" + path_text(hq) + "}";
            } else if (low_busy) {
                status = R"({"status":"waiting_for_low_res"})";
            } else {
                status = R"({"status":"not_started"})";
            }
            // pop_back drops the closing brace so the field joins the same object:
            // {"status":"not_started"} becomes {"status":"not_started","lq_path":"..."}.
            if (low_ready) {
                status.pop_back();
                status += R"(,"lq_path":)" + path_text(*low) + "}";
            }
            return status;
        } catch (...) {
            return R"({"status":"not_started"})"; // no usable preview folder: nothing was made
        }
    };
    auto text = co_await blocking::run_blocking(std::move(job));
    co_return json_response(200, std::move(text));
}

boost::asio::awaitable<std::optional<Response>> yt_preview_cache(Request const& request, AppHandlePtr /*app*/) {
    return yt_preview_cache_with(request, paths::bundled_tools());
}

boost::asio::awaitable<std::optional<Response>> yt_preview_cache_with(Request const& request,
                                                                      paths::ToolResolver tools) {
    auto const query = request.query();
    auto decoded = required_param(query, "url", Occurrence::Last);
    if (auto* refusal = std::get_if<Response>(&decoded)) {
        co_return std::move(*refusal);
    }
    std::string const page = std::get<std::string>(std::move(decoded));
    auto const q = last_u32(query, "q");
    auto const hq = last_u32(query, "hq");
    bool const bg = last_is_one(query, "bg");
    bool const full = last_is_one(query, "full");
    // The label names the file: q=360 gives "360", no q with full=1 gives "lqfull", otherwise
    // "lq", so a clipped and a full low-quality file never share a path.
    std::string const label = q ? std::to_string(*q) : (full ? "lqfull" : "lq");

    struct Outcome {
        unsigned status = 500;
        std::string text;
    };
    auto job = [&]() noexcept -> Outcome {
        try {
            // With bg=1 no low-quality file is looked at or made, and when hq is absent nothing
            // starts at all.
            if (bg) {
                start_hq_quietly(page, hq, tools);
                return {200, R"({"ok":true,"background":true})"};
            }
            auto const path = yt_preview_path(page, label);
            ensure_preview_folder();
            // A file of 1024 bytes or less is removed so it is fetched again; a larger one is
            // answered as is.
            if (regular_file_exists(path)) {
                if (regular_file_size(path) > 1024) {
                    start_hq_quietly(page, hq, tools);
                    return {200, R"({"ok":true,"path":)" + path_text(path) + "}"};
                }
                std::error_code ec;
                std::filesystem::remove(path, ec);
            }
            std::string const selector = q ? height_format_selector(*q) : std::string{kLowQualitySelector};
            // The claim keeps two requests from writing the same file and lets yt_proxy_status see
            // it as busy; a second request gets 202 instead of waiting.
            auto lock = JobLock::claim(lock_path_of(path));
            if (!lock) {
                return {202, R"({"ok":false,"reason":"in_progress"})"};
            }
            // Without full=1 the download is cut to its first 60 seconds.
            bool const ok = run_yt_preview_download(page, path, selector,
                                                    full ? std::nullopt : std::optional<std::uint32_t>{60}, tools);
            lock->release();
            // The background start is tried whether or not this download succeeded.
            start_hq_quietly(page, hq, tools);
            if (!ok) {
                return {500, R"({"ok":false,"reason":"yt_dlp_failed"})"};
            }
            if (regular_file_size(path) >= 1024) {
                return {200, R"({"ok":true,"path":)" + path_text(path) + "}"};
            }
            return {500, R"({"ok":false,"reason":"output_missing_or_empty"})"};
        } catch (...) {
            // The job's lock went with it (JobLock), so the next request can try again at once.
            return {500, R"({"ok":false,"reason":"yt_dlp_failed"})"};
        }
    };
    auto outcome = co_await blocking::run_blocking(std::move(job), blocking::Lane::Guarded);
    co_return json_response(outcome.status, std::move(outcome.text));
}

} // namespace morvane::http::routes
