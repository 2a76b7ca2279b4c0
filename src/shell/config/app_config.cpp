/*
 * Holds the program's fixed configuration tables and two checks. plugin_command_allowed grants a
 * command only to the main window and only when it is in the sorted permissions list;
 * opener_allows accepts an address only with one of four schemes, followed by valid UTF-8 that
 * starts with a word character and has at least one more character after it.
 */
#include "shell/config/app_config.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace morvane::config {

namespace {

// The icon paths as a fixed-size array; app_icons hands them out as a span over it.
constexpr std::array<std::string_view, 5> icons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// Sorted, so a lookup is a binary search.
constexpr std::array<std::string_view, 95> permissions{
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:shell|open",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

// Both checks run at compile time: an unsorted or duplicated entry fails the build, which keeps
// binary_search valid.
static_assert(std::ranges::is_sorted(permissions));
static_assert(std::ranges::adjacent_find(permissions) == permissions.end());

// A Unicode word character: letters, marks, decimal and letter numbers, connector punctuation, joiners.
bool is_word_char(gunichar c) noexcept {
    // ASCII takes the short path: letters, digits and underscore only.
    if (c < 0x80) {
        return g_ascii_isalnum(static_cast<gchar>(c)) || c == '_';
    }
    // The two joiner code points count as word characters whatever their Unicode category.
    if (c == 0x200C || c == 0x200D) {
        return true;
    }
    if (g_unichar_isalpha(c) || g_unichar_ismark(c)) {
        return true;
    }
    // Remaining characters count only as decimal digits, letter numbers or connector punctuation.
    auto const type = g_unichar_type(c);
    return type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_CONNECT_PUNCTUATION;
}

} // namespace

std::span<std::string_view const> app_icons() {
    return icons;
}

std::span<std::string_view const> allowed_plugin_commands() {
    return permissions;
}

bool plugin_command_allowed(std::string_view window_label, std::string_view command) noexcept {
    // Any other window label is refused, even for a listed command.
    return window_label == MAIN_WINDOW.label && std::ranges::binary_search(permissions, command);
}

bool opener_allows(std::string_view address) noexcept {
    std::string_view rest;
    // Only the first matching scheme is cut; an address with none leaves rest empty and is refused
    // below.
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (address.starts_with(scheme)) {
            rest = address.substr(scheme.size());
            break;
        }
    }
    // Invalid UTF-8 after the scheme is refused before any character is decoded, so
    // g_utf8_get_char never reads malformed input.
    if (rest.empty() || !g_utf8_validate(rest.data(), static_cast<gssize>(rest.size()), nullptr)) {
        return false;
    }
    // One word character, then at least one more character that is not a line feed: the word run may be a
    // single character and ".+" takes the rest.
    gunichar const first = g_utf8_get_char(rest.data());
    if (!is_word_char(first)) {
        return false;
    }
    char const* next = g_utf8_next_char(rest.data());
    auto const consumed = static_cast<std::size_t>(next - rest.data());
    // consumed counts bytes, so a multibyte first character is skipped whole. For "mailto:ab",
    // rest is "ab": "a" is a word character, consumed is 1, and "b" is no line feed, so true;
    // "mailto:a" has nothing after its first character and gives false. Only the character right
    // after the first is checked for a line feed.
    return consumed < rest.size() && rest[consumed] != '\n';
}

} // namespace morvane::config
