// Reads the byte layout of one DASH rendition: one upstream range request for its first 64 KiB, which also
// seeds the byte-range cache so that the player's first range requests are answered from disk.
#pragma once

#include "preview/dash.h"

#include <optional>
#include <string>

namespace morvane::http {

inline constexpr std::uint64_t kDashProbeBytes = 65536;

// GET "bytes=0-65535" through the shared client (with the stream's credentials or Referer). Nullopt without a
// client, on a transport error, a status other than 206, a Content-Range that is missing, unreadable or does not
// start at 0, a failed body read, or bytes without moov and sidx. At most 65,536 body bytes are read. Blocks:
// run each probe on the blocking pool (the probes of one manifest run side by side).
[[nodiscard]] std::optional<dash::Layout> probe_dash_layout(std::string const& stream_url);

} // namespace morvane::http
