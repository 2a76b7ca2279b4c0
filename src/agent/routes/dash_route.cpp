/*
 * Serves the DASH manifest for a page whose renditions were recorded earlier. yt_dash_mpd reads
 * the page from the query, looks up its DashSource and hands build_manifest to the blocking pool.
 * build_manifest starts one detached probe per rendition, then waits on them and keeps the videos
 * whose index could be read. A Built carries either manifest XML or a JSON error, and the route
 * turns it into the matching response.
 */
#include "agent/routes/dash_route.h"

#include "agent/blocking_pool.h"
#include "agent/query.h"
#include "agent/responses.h"
#include "preview/dash.h"
#include "preview/dash_probe.h"
#include "toolchain/log.h"
#include "toolchain/text.h"

#include <future>
#include <memory>

namespace morvane::http::routes {

namespace {

using LayoutFuture = std::shared_future<std::optional<dash::Layout>>;

// Starts one probe as a job of its own; the future holds nullopt when the probe throws.
LayoutFuture start_probe(std::string url) {
    // The promise is shared so the detached job keeps it alive after this call returns.
    auto promise = std::make_shared<std::promise<std::optional<dash::Layout>>>();
    LayoutFuture future = promise->get_future().share();
    try {
        blocking::spawn_detached([promise, url = std::move(url)] {
            std::optional<dash::Layout> layout;
            try {
                layout = probe_dash_layout(url);
            } catch (...) {
                layout.reset();
            }
            promise->set_value(layout);
        });
    } catch (...) {
        // If the job cannot be started, the future is still fulfilled, so get() yields nullopt
        // rather than waiting on a job that never ran.
        promise->set_value(std::nullopt);
    }
    return future;
}

struct Built {
    unsigned status = 200;
    std::string body;
    bool json = false;
};

Built build_manifest(dash::DashSource const& source) {
    auto const audio_probe = start_probe(source.audio.url);
    std::vector<LayoutFuture> video_probes;
    for (auto const& video : source.videos) {
        video_probes.push_back(start_probe(video.url));
    }
    // Audio is awaited first and is required: without its index no manifest is written, even when
    // every video probe succeeded.
    auto const audio_layout = audio_probe.get();
    if (!audio_layout) {
        commands::download::log_to_file("[DASH] audio index unreadable; falling back to a downloaded preview");
        return {502, R"({"error":"audio_unindexed"})", true};
    }
    std::vector<std::pair<dash::Rendition, dash::Layout>> kept;
    for (std::size_t i = 0; i < source.videos.size(); ++i) {
        // Kept renditions follow the order of source.videos, and an unreadable one is simply
        // dropped.
        if (auto const layout = video_probes[i].get()) {
            kept.emplace_back(source.videos[i], *layout);
        }
    }
    if (kept.empty()) {
        commands::download::log_to_file("[DASH] no video index readable; falling back to a downloaded preview");
        return {502, R"({"error":"video_unindexed"})", true};
    }
    std::optional<double> greatest;
    for (auto const& [rendition, layout] : kept) {
        // x == x is false only for NaN, so a probe without a known duration never sets the
        // maximum. Example: 12.5, NaN and 12.4 give 12.5. If none is a number, or the largest is
        // 0, the source's own duration is used.
        if (layout.duration == layout.duration && (!greatest || layout.duration > *greatest)) {
            greatest = layout.duration;
        }
    }
    double const duration = greatest && *greatest > 0 ? *greatest : source.duration;
    auto text = dash::manifest(kept, {source.audio, *audio_layout}, duration, dash::preview_base_address);

    std::string heights;
    for (auto const& [rendition, layout] : kept) {
        heights += (heights.empty() ? "" : ", ") + std::to_string(rendition.height) + "p";
    }
    commands::download::log_to_file("[DASH] manifest: " + std::to_string(kept.size()) + " video renditions (" +
                                    heights + "), " + text::fixed(duration, 1) + "s");
    return {200, std::move(text), false};
}

} // namespace

// Takes the first pair that starts with "url=" and percent-decodes its value. "a=1&url=x%2Fy"
// returns the decoded x%2Fy. "url=" with nothing after it, or no such pair, gives nullopt.
std::optional<std::string> dash_page_parameter(std::string_view query) {
    while (true) {
        auto const amp = query.find('&');
        auto const pair = query.substr(0, amp);
        if (pair.starts_with("url=")) {
            auto const value = pair.substr(4);
            if (value.empty()) {
                return std::nullopt;
            }
            return percent_decode(value);
        }
        if (amp == std::string_view::npos) {
            return std::nullopt;
        }
        query.remove_prefix(amp + 1);
    }
}

boost::asio::awaitable<std::optional<Response>> yt_dash_mpd(Request const& request, AppHandlePtr /*app*/) {
    auto const page = dash_page_parameter(request.query());
    if (!page || page->empty()) {
        co_return json_response(400, R"({"error":"missing_url"})");
    }
    auto const source = dash::source(*page);
    if (!source) {
        co_return json_response(404, R"({"error":"not_resolved"})");
    }
    // Any exception escaping build_manifest becomes a 502 JSON answer, which keeps the job
    // noexcept.
    auto job = [source = *source]() noexcept -> Built {
        try {
            return build_manifest(source);
        } catch (...) {
            return {502, R"({"error":"audio_unindexed"})", true};
        }
    };
    auto built = co_await blocking::run_blocking(std::move(job));
    if (built.json) {
        co_return json_response(built.status, std::move(built.body));
    }
    Response response;
    response.status = 200;
    response.headers = {{"Content-Type", "application/dash+xml"}, {"Access-Control-Allow-Origin", "*"}};
    response.body = std::move(built.body);
    co_return response;
}

} // namespace morvane::http::routes
