// The origin the embedded interface is served from. Requests of the page carry
// "Origin: morvane://morvane.localhost".
#pragma once

#include <string_view>

namespace morvane::shell {

inline constexpr std::string_view kAppScheme = "morvane";
inline constexpr std::string_view kAppHost = "morvane.localhost";
inline constexpr std::string_view kAppStartUrl = "morvane://morvane.localhost/";

enum class Navigation { allow, open_externally, refuse };

// Where a navigation of the window may go: the app origin stays in the window; http(s), mailto and tel addresses go
// to the default handler; everything else is refused. A new-window request (a blank-target link, window.open)
// never opens a window: external addresses go to the default handler, the rest is refused.
[[nodiscard]] Navigation decide_navigation(std::string_view uri, bool new_window) noexcept;

} // namespace morvane::shell
