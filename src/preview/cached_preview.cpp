#include "preview/cached_preview.h"

#include "preview/body_channel.h"
#include "preview/media_type.h"
#include "preview/preview_cache.h"
#include "preview/stream_credentials.h"
#include "preview/stream_version.h"

#include <algorithm>
#include <thread>

namespace morvane::http {

namespace {

enum class Fetch {
    Done,    // the range arrived whole
    Stopped, // the body was aborted or the client is gone
    Changed, // the upstream now holds another version (length or validators); nothing of this answer was read
};

// Fetches [position, range_end) upstream into the body and, with a writer, into the cache. With a writer the range
// is asked only of the writer's version (If-Range), and an answer that is not proven to be that version is left
// unread.
Fetch fetch_range(std::shared_ptr<BodyChannel> const& sender, std::string const& address, preview_cache::Writer* writer,
                  std::uint64_t& position, std::uint64_t range_end) {
    auto const* client = PREVIEW_CLIENT();
    if (client == nullptr) {
        sender->abort();
        return Fetch::Stopped;
    }
    UpstreamRequest request{"GET", address, {}};
    with_preview_referer(request, address);
    request.headers.emplace_back("Range", "bytes=" + std::to_string(position) + "-" + std::to_string(range_end - 1));
    std::optional<std::string> const if_range = writer != nullptr ? writer->version().if_range() : std::nullopt;
    if (if_range) {
        request.headers.emplace_back("If-Range", *if_range);
    }
    std::unique_ptr<UpstreamResponse> upstream;
    try {
        upstream = client->send(std::move(request));
    } catch (...) {
        sender->abort();
        return Fetch::Stopped;
    }
    auto const content_range = upstream->header("Content-Range");
    std::optional<ContentRange> parsed;
    if (content_range && visible_ascii(*content_range)) {
        parsed = parse_content_range(*content_range);
    }
    if (if_range && upstream->status() == 200) {
        return Fetch::Changed; // the file is no longer the version asked for: it answers whole
    }
    if (upstream->status() != 206 || !parsed || parsed->start != position) {
        sender->abort();
        return Fetch::Stopped;
    }
    if (writer != nullptr &&
        (parsed->total != writer->total() || !writer->version().same_as(StreamVersion::of(upstream->headers())))) {
        return Fetch::Changed;
    }
    auto const client_gone = [&] { return sender->receiver_closed(); };
    while (position < range_end) {
        std::optional<std::string> chunk;
        try {
            chunk = upstream->read_chunk(client_gone);
        } catch (...) {
            sender->abort();
            return Fetch::Stopped;
        }
        if (!chunk) {
            sender->abort(); // the upstream ended before the range did
            return Fetch::Stopped;
        }
        if (chunk->size() > range_end - position) {
            chunk->resize(range_end - position);
        }
        if (writer != nullptr) {
            writer->store(position, *chunk);
        }
        std::uint64_t const length = chunk->size();
        if (!sender->send(std::move(*chunk))) {
            return Fetch::Stopped;
        }
        position += length;
    }
    return Fetch::Done;
}

// The rest of an answer straight from upstream, stored nowhere.
void relay_uncached(std::shared_ptr<BodyChannel> const& sender, std::string const& address, std::uint64_t position,
                    std::uint64_t end) {
    if (fetch_range(sender, address, nullptr, position, end) == Fetch::Done) {
        sender->finish();
    }
}

} // namespace

Response serve_cached_preview(boost::asio::any_io_executor executor, std::string_view method,
                              std::string const& address, std::uint64_t total, std::string const& content_type,
                              std::optional<PreviewRange> range) {
    std::uint64_t const start = range ? range->start : 0;
    if (total == 0 || start >= total) {
        Response refused;
        refused.status = 416;
        refused.headers = {{"Content-Range", "bytes */" + std::to_string(total)}, {"Access-Control-Allow-Origin", "*"}};
        refused.body = std::string{"range_not_satisfiable"};
        return refused;
    }
    std::uint64_t const end = range && range->end && *range->end < total - 1 ? *range->end : total - 1;
    Response response;
    response.status = range ? 206 : 200;
    // The entry may have been made from another upstream answer than this route's (a DASH probe): map it here too.
    response.headers.emplace_back("Content-Type", media_content_type(content_type));
    response.headers.emplace_back("Accept-Ranges", "bytes");
    response.headers.emplace_back("Content-Length", std::to_string(end - start + 1));
    if (range) {
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) +
                                                           "/" + std::to_string(total));
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.content_length = end - start + 1;
    if (method == "HEAD") {
        response.head_only = true;
        response.body = std::string{};
        return response;
    }
    // A range held wholly in the cache goes out as a file slice, which the connection sends without copying it
    // through user space; anything with a gap is filled through a channel.
    if (auto cached = preview_cache::CACHE().open_cached(address, start, end + 1)) {
        response.body = FileSlice{std::move(cached->path), start, end - start + 1, std::move(cached->file)};
        return response;
    }
    auto channel = std::make_shared<BodyChannel>(std::move(executor));
    response.body = channel;
    std::thread{[channel, address, start, end, total] {
        try {
            fill_from_cache(channel, address, start, end + 1, total);
        } catch (...) {
            channel->abort();
        }
    }}.detach();
    return response;
}

void fill_from_cache(std::shared_ptr<BodyChannel> const& sender, std::string const& address, std::uint64_t position,
                     std::uint64_t end, std::uint64_t total) {
    auto& cache = preview_cache::CACHE();
    auto writer = cache.open_writer(address);
    if (!writer || writer->total() != total || !writer->version().known()) {
        // No file to keep the bytes in, an entry that now describes a stream of another length, or one whose
        // answers cannot be proven to be one file (no validators): this answer comes from one upstream answer alone.
        relay_uncached(sender, address, position, end);
        return;
    }
    std::uint64_t const first = position;
    while (position < end) {
        auto const probe = cache.probe(writer->key(), writer->generation(), position);
        if (probe.stale) {
            // The entry was replaced, evicted or lost its file: its runs no longer describe our file.
            sender->abort();
            return;
        }
        if (probe.run_end) {
            std::uint64_t const stop = std::min(*probe.run_end, end);
            while (position < stop) {
                auto const length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(stop - position, preview_cache::kReadPiece));
                auto bytes = writer->read(position, length);
                if (!bytes) {
                    sender->abort();
                    return;
                }
                if (!sender->send(std::move(*bytes))) {
                    return;
                }
                position += length;
            }
            continue;
        }
        std::uint64_t const gap_end = cache.next_cached_start(address, position, end);
        switch (fetch_range(sender, address, &*writer, position, gap_end)) {
        case Fetch::Done:
            continue;
        case Fetch::Stopped:
            return;
        case Fetch::Changed:
            // The stream behind the address changed: what is cached belongs to the old one.
            cache.drop(writer->key(), writer->generation());
            if (position != first) {
                sender->abort(); // the old stream's bytes are out already; the new one's must not follow them
            } else {
                relay_uncached(sender, address, position, end);
            }
            return;
        }
    }
    sender->finish();
}

void tee_into_cache(UpstreamResponse& upstream, std::shared_ptr<BodyChannel> const& sender, std::string const& address,
                    std::uint64_t position, std::optional<std::uint64_t> generation) {
    auto writer = preview_cache::CACHE().open_writer(address, generation);
    auto const client_gone = [&] { return sender->receiver_closed(); };
    for (;;) {
        std::optional<std::string> chunk;
        try {
            chunk = upstream.read_chunk(client_gone);
        } catch (...) {
            if (!sender->receiver_closed()) {
                sender->abort();
            }
            return;
        }
        if (!chunk) {
            sender->finish();
            return;
        }
        if (writer) {
            writer->store(position, *chunk);
        }
        position += chunk->size();
        if (!sender->send(std::move(*chunk))) {
            return;
        }
    }
}

} // namespace morvane::http
