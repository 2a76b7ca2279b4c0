// The agent token: a random secret made once per run. The interface gets it through the shell's "agent_token"
// command, local scripts of the same user read it from the "agent-token" file, and the router demands it in the
// "x-morvane-token" header on the routes that cost time or disk.
#pragma once

#include "platform/app_handle.h"
#include "preview/http_message.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace morvane::agent_token {

inline constexpr char kHeader[] = "x-morvane-token";
inline constexpr char kFileName[] = "agent-token";

// The process-wide token: 48 lower-case hexadecimal digits from 24 random bytes. Made on first use (thread-safe),
// constant afterwards. When the system's random source fails, throws std::system_error whose text begins
// "system random number generator" and carries the source's error; there is no weaker fallback.
[[nodiscard]] std::string const& token();

// The token's making with the random source given (getrandom(2) in production; tests pass a failing one).
using RandomSource = ssize_t (*)(void* buffer, std::size_t length, unsigned flags);
[[nodiscard]] std::string make_token(RandomSource source);

// Writes the token to "agent-token" in the application-data folder (created with its parents). A new file of mode
// 0600 takes the name in one rename, replacing any file or link there (atomic_file::write): the name never shows an
// older file's wider mode or a half-written token, and no link is followed. Every failure is silent.
void write_for_scripts(AppHandle const& app);

// True when the first "x-morvane-token" header holds exactly the token (visible ASCII only, byte for byte);
// false when no token can be made.
[[nodiscard]] bool is_valid(http::Request const& request) noexcept;

} // namespace morvane::agent_token
