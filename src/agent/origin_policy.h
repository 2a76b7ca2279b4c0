// Who may talk to the agent: the Origin policy for pages, and the Host check that keeps DNS-rebinding pages out
// (a rebound page's same-origin requests carry no Origin, but they do carry the attacker's host name).
#pragma once

#include "preview/http_message.h"

#include <cstdint>
#include <string_view>

namespace morvane::http {

// The host under which the shell's web view serves the embedded interface (morvane://morvane.localhost/).
inline constexpr std::string_view kShellHost = "morvane.localhost";

// The agent's fixed port in the real program.
inline constexpr std::uint16_t kAgentPort = 4000;

// No Origin header, or an Origin whose URL host is "localhost", "127.0.0.1" or kShellHost (any scheme, any port,
// any letter case). A value with bytes outside visible ASCII and tab, or one that is not an absolute URL ("null"),
// is refused.
[[nodiscard]] bool origin_is_allowed(Request const& request);

// No Host header, or a Host naming "127.0.0.1" or "localhost" (letter case ignored) with no port or with the
// port the agent listens on.
[[nodiscard]] bool host_is_allowed(Request const& request, std::uint16_t agent_port = kAgentPort);

} // namespace morvane::http
