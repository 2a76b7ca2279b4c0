#include "shell/web_process_env.h"

#include <cstdlib>

namespace morvane::shell {

void prepare_web_process_environment() {
    // Debian's WebKitGTK leaves its GStreamer HLS source disabled by default; previews of pages are often HLS
    // playlists that the video element plays itself.
    ::setenv("WEBKIT_GST_ENABLE_HLS_SUPPORT", "1", 1);
}

} // namespace morvane::shell
