// The program's icons, compiled in from src/shell/icons (rendered at build time) under the names the configuration
// gives them: "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png" and "icons/tray-icon.png".
#pragma once

#include <span>
#include <string_view>

#include "shell/assets.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWindow GtkWindow;

namespace morvane::shell {

// Every embedded icon (generated table).
[[nodiscard]] std::span<Asset const> embedded_icons() noexcept;

} // namespace morvane::shell

namespace morvane::shell::icons {

inline constexpr std::string_view kWindowIcon = "icons/128x128.png";
inline constexpr std::string_view kTrayIcon = "icons/tray-icon.png";

// The PNG bytes of the icon at this name; empty when there is none.
[[nodiscard]] std::string_view bytes(std::string_view name) noexcept;

// The decoded icon (a new reference, g_object_unref it), or nullptr. Main thread only.
[[nodiscard]] GdkPixbuf* load(std::string_view name);

// Gives the window the application icons (every size, for _NET_WM_ICON) and makes them the default of every later
// window and dialog. Main thread only.
void apply_to(GtkWindow* window);

} // namespace morvane::shell::icons
