/*
 * Sorts a window navigation into allowed, handed to the external handler, or refused, matching the
 * app origin by prefix.
 */
#include "shell/app_origin.h"

#include "shell/opener.h"

namespace morvane::shell {

namespace {

bool is_app_origin(std::string_view uri) noexcept {
    constexpr std::string_view origin = "morvane://morvane.localhost";
    if (uri.substr(0, origin.size()) != origin) {
        return false;
    }
    auto const rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace

Navigation decide_navigation(std::string_view uri, bool new_window) noexcept {
    // Checked first, so a new-window request for an external address still reaches the default
    // handler.
    if (opener::is_external(uri)) {
        return Navigation::open_externally;
    }
    if (!new_window && (is_app_origin(uri) || uri == "about:blank")) {
        return Navigation::allow;
    }
    return Navigation::refuse;
}

} // namespace morvane::shell
