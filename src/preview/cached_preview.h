// The producers that connect the byte-range cache to an answer body: serving a range from the cache (fetching
// only its gaps upstream), and relaying an upstream answer while storing it.
//
// Bodies flow through a BodyChannel: the producer blocks on the upstream and on the channel's room, so it runs on
// a thread of its own (serve_cached_preview starts one; the caller of tee_into_cache runs it on the blocking
// pool). A producer stops as soon as the client is gone, and ends the body with abort() on any upstream or read
// error so that the player sees a broken answer rather than a short one.
#pragma once

#include "preview/byte_ranges.h"
#include "preview/http_message.h"
#include "preview/preview_client.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::http {

class BodyChannel;

// The answer for a cached stream, its Content-Type passed through media_content_type: 200 without a range, 206 with one
// (end clamped to the total), 416 with the body "range_not_satisfiable" and Content-Range "bytes */total" when the
// start lies at or past the total. For GET a range held wholly in the cache is a FileSlice over the cache file's
// descriptor (opened under the cache's lock, so it is the generation that was checked); any other range is a channel
// filled by fill_from_cache on a thread of its own. HEAD fetches nothing. The executor is the one the connection task
// receives a channel body on.
[[nodiscard]] Response serve_cached_preview(boost::asio::any_io_executor executor, std::string_view method,
                                            std::string const& address, std::uint64_t total,
                                            std::string const& content_type, std::optional<PreviewRange> range);

// Sends bytes [position, end) of the address, a stream of `total` bytes as the answer's head told the client:
// cached runs from the cache file, each gap with one upstream range request for exactly the gap, asked only of the
// entry's version (If-Range) and stored and recorded as it arrives. A gap answer that reports another total or
// another version (or none) drops the address's entry; the answer then continues from upstream alone when none of
// its bytes went out yet, else it is cut off, so it never joins two versions of the stream. Without a cache file,
// or for an entry of no known version, the whole range comes from one upstream answer, stored nowhere. Blocks
// until done or the client is gone.
void fill_from_cache(std::shared_ptr<BodyChannel> const& sender, std::string const& address, std::uint64_t position,
                     std::uint64_t end, std::uint64_t total);

// Relays the upstream body to the sender, storing each chunk in the address's cache file from `position` on
// before sending it (with a generation, only into the entry the answer was admitted to). Stops reading upstream at
// once when the client is gone. Blocks until done.
void tee_into_cache(UpstreamResponse& upstream, std::shared_ptr<BodyChannel> const& sender, std::string const& address,
                    std::uint64_t position, std::optional<std::uint64_t> generation = std::nullopt);

} // namespace morvane::http
