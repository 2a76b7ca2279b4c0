/*
 * Reads the first 64 KiB of one stream with a single range request, seeds the byte-range cache
 * with those bytes at offset 0, and derives the DASH layout from them.
 */
#include "preview/dash_probe.h"

#include "preview/byte_ranges.h"
#include "preview/preview_cache.h"
#include "preview/preview_client.h"
#include "preview/stream_credentials.h"

namespace morvane::http {

std::optional<dash::Layout> probe_dash_layout(std::string const& stream_url) {
    auto const* client = PREVIEW_CLIENT();
    if (client == nullptr) {
        return std::nullopt;
    }
    UpstreamRequest request{"GET", stream_url, {}};
    with_preview_referer(request, stream_url);
    request.headers.emplace_back("Range", "bytes=0-" + std::to_string(kDashProbeBytes - 1));
    std::string body;
    std::string content_type = "video/mp4";
    std::optional<ContentRange> range;
    StreamVersion version;
    try {
        auto upstream = client->send(std::move(request));
        // Only a partial answer is accepted; a 200 would be the whole file, not a checked range.
        if (upstream->status() != 206) {
            return std::nullopt;
        }
        auto const content_range = upstream->header("Content-Range");
        if (content_range && visible_ascii(*content_range)) {
            range = parse_content_range(*content_range);
        }
        // The bytes are seeded at offset 0, so they must be the file's first bytes.
        if (!range || range->start != 0) {
            return std::nullopt;
        }
        // The stream's version, its total from Content-Range and its type go to admit, which
        // decides whether a cache entry exists for these bytes.
        version = StreamVersion::of(upstream->headers());
        if (auto const type = upstream->header("Content-Type"); type && visible_ascii(*type)) {
            content_type = std::string{*type};
        }
        // Reads until 64 KiB are held or the body ends; a chunk can overshoot, so the cut that
        // follows is needed.
        while (body.size() < kDashProbeBytes) {
            auto chunk = upstream->read_chunk();
            if (!chunk) {
                break;
            }
            body += *chunk;
        }
        if (body.size() > kDashProbeBytes) {
            body.resize(kDashProbeBytes); // an upstream that ignores the range is cut off here
        }
    } catch (...) {
        return std::nullopt;
    }

    // admit may return no generation, open_writer may return nothing, and store's result is
    // ignored: seeding failures never affect the answer.
    try {
        auto& cache = preview_cache::CACHE();
        if (auto const generation = cache.admit(stream_url, range->total, content_type, version)) {
            if (auto writer = cache.open_writer(stream_url, generation)) {
                (void)writer->store(0, body);
            }
        }
    } catch (...) {
        // Seeding is a convenience; the layout stands without it.
    }
    return dash::layout(body);
}

} // namespace morvane::http
