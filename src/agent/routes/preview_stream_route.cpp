/*
 * Proxies remote media streams for the preview player, caps how many run at once, and feeds
 * cacheable answers into the byte-range cache. preview_stream checks the address, takes a place
 * from a global counter and screens the host. It then serves from preview_cache when an entry
 * exists, or runs fetch_upstream on the blocking pool. A detached job copies the upstream body
 * into a BodyChannel, through tee_into_cache when a cache entry was admitted and through relay
 * otherwise. The channel holds the place, so the place is returned only when the channel is
 * released.
 */
#include "agent/routes/preview_stream_route.h"

#include "agent/blocking_pool.h"
#include "agent/query.h"
#include "agent/resolve/json_text.h"
#include "agent/responses.h"
#include "agent/routes/route_param.h"
#include "platform/memory_release.h"
#include "preview/body_channel.h"
#include "preview/byte_ranges.h"
#include "preview/cached_preview.h"
#include "preview/media_type.h"
#include "preview/preview_cache.h"
#include "preview/preview_client.h"
#include "preview/stream_credentials.h"
#include "preview/stream_version.h"
#include "preview/target_protection.h"
#include "toolchain/strings_util.h"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <charconv>
#include <memory>

namespace morvane::http::routes {

namespace {

// Only a whole decimal string is accepted: "", "12a", "+1" and "-1" give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t value = 0;
    auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// An upstream header as text: absent when it holds bytes outside visible ASCII.
std::optional<std::string> upstream_header(UpstreamResponse const& upstream, std::string_view name) {
    // A value with control or non-ASCII bytes drops the header entirely, so nothing unprintable is
    // copied into the reply.
    auto const value = upstream.header(name);
    if (!value || !visible_ascii(*value)) {
        return std::nullopt;
    }
    return std::string{*value};
}

// Relays an upstream body that is not cached.
void relay(std::shared_ptr<UpstreamResponse> upstream, std::shared_ptr<BodyChannel> sender) {
    // read_chunk gets a predicate to notice a closed receiver; a false from send stops the copy
    // without finish, and any throw aborts the channel so the writer sees a failed body, not a
    // finished one.
    try {
        auto const gone = [&] { return sender->receiver_closed(); };
        while (auto chunk = upstream->read_chunk(gone)) {
            if (!sender->send(std::move(*chunk))) {
                return;
            }
        }
        sender->finish();
    } catch (...) {
        sender->abort();
    }
}

// g_streams counts the places taken now; g_ended_since_release counts streams ended since the last
// memory release.
std::atomic<std::size_t> g_streams{0};
std::atomic<std::size_t> g_ended_since_release{0};

// Streams that end free their buffers on many threads' arenas; the allocator keeps those pages unless told. They
// are handed back once the last stream ends, and after every few ended streams while others go on.
constexpr std::size_t kReleaseEvery = 16;

void stream_ended() {
    // fetch_sub returns the previous value, so 1 means this was the last stream.
    bool const last = g_streams.fetch_sub(1) == 1;
    // With kReleaseEvery at 16, the sixteenth ended stream triggers a release and resets the
    // count; the last stream ending triggers one whatever the count.
    if (g_ended_since_release.fetch_add(1) + 1 >= kReleaseEvery || last) {
        g_ended_since_release = 0;
        blocking::spawn_detached([] { release_free_memory(); });
    }
}

// One of the kMaxPreviewStreams places, given back when the last holder drops it; nullptr when none is free.
std::shared_ptr<void const> take_stream_place() {
    // The count is raised first and checked after: with 64 places taken, the previous value is 64,
    // so the add is undone at once and nullptr returned.
    if (g_streams.fetch_add(1) >= kMaxPreviewStreams) {
        g_streams.fetch_sub(1);
        return nullptr;
    }
    // The pointer is never read; its deleter runs stream_ended once, when the last copy is
    // destroyed.
    return std::shared_ptr<void const>{&g_streams, [](void const*) { stream_ended(); }};
}

// The body's producer and the connection that writes it share the channel; the place goes with the channel.
Response holding(Response response, std::shared_ptr<void const> place) {
    // Only a channel body can carry the place; for any other body the place is released when this
    // function returns.
    if (auto* channel = std::get_if<std::shared_ptr<BodyChannel>>(&response.body); channel && *channel) {
        (*channel)->hold(std::move(place));
    }
    return response;
}

// The result of one upstream request: either a refusal, or the upstream answer with the headers to
// pass on and, when cacheable, where caching starts.
struct Fetched {
    std::optional<Response> refusal; // a fixed answer instead of the upstream one
    std::shared_ptr<UpstreamResponse> upstream;
    unsigned status = 0;
    std::string content_type;
    std::optional<std::string> content_length;
    std::optional<std::string> content_range;
    std::optional<std::string> accept_ranges;
    std::optional<std::uint64_t> cache; // the generation of the entry admitted for this answer
    // The byte offset of the upstream body's first byte within the whole stream, where the cache
    // copy begins.
    std::uint64_t start = 0;
};

Fetched fetch_upstream(std::string const& method, std::string const& address, Request const& request,
                       ParsedRange const& range) {
    Fetched f;
    auto const* client = PREVIEW_CLIENT();
    UpstreamRequest upstream_request;
    // Any method other than HEAD goes upstream as GET.
    upstream_request.method = method == "HEAD" ? "HEAD" : "GET";
    upstream_request.url = address;
    with_preview_referer(upstream_request, address);
    if (upstream_request.method == "GET") {
        // Only a GET passes on the client's Range, and only when it is printable ASCII.
        if (auto const client_range = request.header("range"); client_range && visible_ascii(*client_range)) {
            upstream_request.headers.emplace_back("Range", std::string{*client_range});
        }
    }
    std::unique_ptr<UpstreamResponse> answer;
    try {
        answer = client->send(std::move(upstream_request));
    } catch (std::exception const& e) {
        // A std::exception from send becomes 502 proxy_fetch with its message; other exceptions
        // reach the caller's catch-all.
        f.refusal = json_response(502, R"({"error":"proxy_fetch","details":)" + json_text::quote(e.what()) + "}");
        return f;
    }
    f.status = answer->status();
    // Any status outside 200..299 becomes 502.
    if (f.status < 200 || f.status > 299) {
        f.refusal = text_response(502, "upstream_error");
        return f;
    }
    // A missing or unprintable Content-Type defaults to video/mp4 before media_content_type
    // filters it.
    f.content_type = media_content_type(upstream_header(*answer, "content-type").value_or("video/mp4"));
    f.content_length = upstream_header(*answer, "content-length");
    f.content_range = upstream_header(*answer, "content-range");
    f.accept_ranges = upstream_header(*answer, "accept-ranges");

    std::optional<std::uint64_t> total;
    // A 206 is cacheable when its Content-Range parses; for "bytes 1000-1999/50000" total is 50000
    // and caching starts at byte 1000.
    if (f.status == 206 && f.content_range) {
        if (auto const cr = parse_content_range(*f.content_range)) {
            total = cr->total;
            f.start = cr->start;
        }
    } else if (f.status == 200 && f.accept_ranges && strings::iequals(*f.accept_ranges, "bytes") &&
               (range.kind == ParsedRange::Kind::Absent ||
                (range.kind == ParsedRange::Kind::Valid && range.range.start == 0)) &&
               f.content_length) {
        // An unreadable Content-Length leaves total empty, so nothing is cached.
        total = parse_u64(*f.content_length);
        f.start = 0;
    }
    if (total) {
        // The entry is keyed by address and takes the stream version read from the upstream
        // headers.
        f.cache = preview_cache::CACHE().admit(address, *total, f.content_type, StreamVersion::of(answer->headers()));
    }
    f.upstream = std::move(answer);
    return f;
}

} // namespace

std::size_t preview_streams_in_flight() noexcept {
    return g_streams.load();
}

boost::asio::awaitable<std::optional<Response>> preview_stream(Request const& request, AppHandlePtr /*app*/) {
    auto decoded = required_param(request.query(), "url", Occurrence::First);
    if (auto* refusal = std::get_if<Response>(&decoded)) {
        co_return std::move(*refusal);
    }
    std::string const address = std::get<std::string>(std::move(decoded));
    // The scheme check is case-sensitive and applies to the decoded address.
    if (!address.starts_with("https://") && !address.starts_with("http://")) {
        co_return text_response(400, "url_must_be_http_or_https");
    }
    if (target_policy().target_blocked(address)) {
        co_return text_response(400, "blocked_target_host");
    }
    // The place is taken before the DNS screening and the cache look-up, so those count against
    // the cap too; every co_return below frees it by dropping place.
    auto place = take_stream_place();
    if (!place) {
        co_return text_response(503, "too_many_streams");
    }
    // A failed lookup counts as blocked.
    auto lookup = [address]() noexcept {
        try {
            return resolves_to_blocked_ip(address);
        } catch (...) {
            return true;
        }
    };
    if (co_await blocking::run_blocking(std::move(lookup))) {
        co_return text_response(400, "blocked_target_host");
    }
    if (PREVIEW_CLIENT() == nullptr) {
        co_return text_response(500, "client_build");
    }

    auto const range = parse_preview_range(request.headers);
    auto const executor = co_await boost::asio::this_coro::executor;
    // An Invalid range skips the cache and goes upstream; an Absent range asks the cached entry
    // for the whole stream.
    if (range.kind != ParsedRange::Kind::Invalid) {
        if (auto const entry = preview_cache::lookup(address)) {
            std::optional<PreviewRange> wanted;
            if (range.kind == ParsedRange::Kind::Valid) {
                wanted = range.range;
            }
            co_return holding(
                serve_cached_preview(executor, request.method, address, entry->first, entry->second, wanted),
                std::move(place));
        }
    }

    // Capturing by reference works because the coroutine stays suspended in run_blocking until the
    // job returns.
    auto fetch = [&request, &address, &range]() noexcept {
        try {
            return fetch_upstream(request.method, address, request, range);
        } catch (std::exception const& e) {
            Fetched failed;
            failed.refusal =
                json_response(502, R"({"error":"proxy_fetch","details":)" + json_text::quote(e.what()) + "}");
            return failed;
        } catch (...) {
            Fetched failed;
            failed.refusal = json_response(502, R"({"error":"proxy_fetch","details":"unknown error"})");
            return failed;
        }
    };
    auto fetched = co_await blocking::run_blocking(std::move(fetch));
    if (fetched.refusal) {
        co_return std::move(*fetched.refusal);
    }

    Response response;
    response.status = fetched.status;
    response.headers.emplace_back("Content-Type", fetched.content_type);
    if (fetched.content_length) {
        response.headers.emplace_back("Content-Length", *fetched.content_length);
        // content_length is set only when the header parses; otherwise the header still passes
        // through as text.
        response.content_length = parse_u64(*fetched.content_length);
    }
    if (fetched.content_range) {
        response.headers.emplace_back("Content-Range", *fetched.content_range);
    }
    if (fetched.accept_ranges) {
        response.headers.emplace_back("Accept-Ranges", *fetched.accept_ranges);
    } else if (fetched.content_length || fetched.content_range) {
        response.headers.emplace_back("Accept-Ranges", "bytes");
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");

    // A HEAD sends headers only, and its place is released when this coroutine returns.
    if (request.method == "HEAD") {
        response.head_only = true;
        response.body = std::string{};
        co_return response;
    }
    auto channel = std::make_shared<BodyChannel>(executor);
    // The channel takes the place before the body job starts, so the place lasts until the channel
    // is freed.
    channel->hold(std::move(place));
    response.body = channel;
    if (fetched.cache) {
        blocking::spawn_detached(
            [upstream = fetched.upstream, channel, address, start = fetched.start, generation = fetched.cache] {
                try {
                    tee_into_cache(*upstream, channel, address, start, generation);
                } catch (...) {
                    // A failure while teeing aborts the channel instead of leaving the body
                    // unfinished.
                    channel->abort();
                }
            });
    } else {
        blocking::spawn_detached([upstream = fetched.upstream, channel] { relay(upstream, channel); });
    }
    co_return response;
}

} // namespace morvane::http::routes
