// HTTP(S) transfers of the updater: the small manifest, and the package with a chunk callback and a way to
// abandon it. Redirects are followed (http and https only; a transfer that starts on https only to https); an
// HTTP error status is a failure. ca_file: an extra certificate bundle for tests (empty: the system's).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/result.h"

namespace morvane::updates {

// A whole response body of at most max_bytes, within the time limit.
[[nodiscard]] shell::Result<std::string> fetch_text(std::string const& url, std::size_t max_bytes,
                                                    std::chrono::seconds time_limit, std::string const& ca_file = {});

// Called for every chunk received: its length and the length the response announced (nullopt when none).
using ChunkFn = std::function<void(std::size_t chunk, std::optional<std::uint64_t> announced_total)>;

// The whole body of at most max_bytes. Setting `abandon` ends the transfer soon after (with a failure whose text
// says so). There is no overall time limit: the caller watches progress.
[[nodiscard]] shell::Result<std::string> fetch_package(std::string const& url, std::size_t max_bytes,
                                                       ChunkFn const& on_chunk, std::atomic<bool> const& abandon,
                                                       std::string const& ca_file = {});

} // namespace morvane::updates
