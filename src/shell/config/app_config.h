// The application's compiled-in configuration: identity, the one window, the tray icon, the icons, the
// opener's address rule, the updater's feed and key, and the plugin commands the interface may call.
// Nothing here is read from disk or changed at run time.
#pragma once

#include <span>
#include <string_view>

namespace morvane::config {

// Identity.
inline constexpr std::string_view PRODUCT_NAME = "Morvane";
inline constexpr std::string_view VERSION = "0.1.46";
inline constexpr std::string_view IDENTIFIER = "com.morvane";

// The one window, created at start.
struct WindowConfig {
    std::string_view label;
    std::string_view start_page;
    std::string_view title;
    int width; // logical pixels
    int height;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool fullscreen;
    bool maximized;
    bool visible;
    bool focused;
    bool decorations;
    bool transparent;
    bool always_on_top;
    bool always_on_bottom;
    bool visible_on_all_workspaces;
    bool content_protected;
    bool skip_taskbar;
    bool center;
    bool drag_drop_enabled; // the shell handles files dropped on the web view
    bool zoom_hotkeys_enabled;
    bool incognito;
    bool accept_first_mouse;
};

inline constexpr WindowConfig MAIN_WINDOW{
    .label = "main",
    .start_page = "index.html",
    .title = "Morvane",
    .width = 1280,
    .height = 800,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .fullscreen = false,
    .maximized = false,
    .visible = true,
    .focused = true,
    .decorations = true,
    .transparent = false,
    .always_on_top = false,
    .always_on_bottom = false,
    .visible_on_all_workspaces = false,
    .content_protected = false,
    .skip_taskbar = false,
    .center = false,
    .drag_drop_enabled = true,
    .zoom_hotkeys_enabled = false,
    .incognito = false,
    .accept_first_mouse = false,
};

// The tray icon: an image shown as a template, no title, tooltip or menu; its events are not handled.
struct TrayConfig {
    std::string_view id;
    std::string_view icon;
    bool icon_as_template;
};
inline constexpr TrayConfig TRAY{.id = "main", .icon = "icons/tray-icon.png", .icon_as_template = true};

// Bundle and default window icons.
[[nodiscard]] std::span<std::string_view const> app_icons();

// The development server the window loads in development builds.
inline constexpr std::string_view DEV_URL = "http://localhost:3000/";

// The shell opener accepts only addresses matching ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ ("\w" as a
// Unicode word character).
inline constexpr std::string_view OPENER_PATTERN = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
[[nodiscard]] bool opener_allows(std::string_view address) noexcept;

// The updater: the static manifest of the latest release, the key update packages are signed with (Base64 of
// a minisign public key file) and this build's platform key in the manifest.
inline constexpr std::string_view UPDATER_ENDPOINT =
    "https://github.com/morvane-app/morvane/releases/latest/download/latest.json";
inline constexpr std::string_view UPDATER_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDcwNjBBRjdEQ0FBREJGNQpSV1QxMjZyYzl3b0dSNFkzeEhGa0RxYzF3L0"
    "ZDeVlSbWpERzVFc2NDUENVVlVIdzNVSEQ5WVFNZQo=";
inline constexpr std::string_view UPDATER_PLATFORM = "linux-x86_64";

// The plugin commands that the window "main" may invoke, in ascending order. The program's own commands are
// outside this list and always allowed.
[[nodiscard]] std::span<std::string_view const> allowed_plugin_commands();

// Whether the window with this label may invoke the plugin command (no other window may invoke any).
[[nodiscard]] bool plugin_command_allowed(std::string_view window_label, std::string_view command) noexcept;

} // namespace morvane::config
