/*
 * Recognizes external addresses by their scheme prefix, ignoring case, and launches them with
 * GIO's default handler for the URI. On failure, returns GIO's error text or a fallback message.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <array>
#include <cctype>

namespace morvane::shell::opener {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is folded to lower case, so every prefix must already be written in lower
        // case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_external(std::string_view uri) noexcept {
    constexpr std::array<std::string_view, 4> prefixes{"http://", "https://", "mailto:", "tel:"};
    for (auto const prefix : prefixes) {
        if (starts_with_ignoring_case(uri, prefix)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> open(std::string const& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return std::nullopt;
    }
    // If GIO gives no message, the text becomes, for example, "cannot open tel:123".
    std::string text = error != nullptr && error->message != nullptr ? error->message : "cannot open " + uri;
    g_clear_error(&error);
    return text;
}

} // namespace morvane::shell::opener
