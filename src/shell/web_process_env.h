// The environment the web view's helper processes start with. WebKitGTK hands its own environment to the web
// process it spawns, and some of the media support that process needs is off unless a variable asks for it.
#pragma once

#include <array>
#include <string_view>

namespace morvane::shell {

struct WebProcessVariable {
    std::string_view name;
    std::string_view value;
};

inline constexpr std::array kWebProcessVariables{
    // Debian's WebKitGTK leaves its GStreamer HLS source disabled by default; previews of pages are often
    // HLS playlists that the video element plays itself.
    WebProcessVariable{"WEBKIT_GST_ENABLE_HLS_SUPPORT", "1"},
};

// Sets every variable of the table in this process, replacing a value that was there. Call it while the process
// still has one thread and before the first web context exists: the web processes inherit it when spawned.
void prepare_web_process_environment();

} // namespace morvane::shell
