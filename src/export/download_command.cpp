#include "export/download_command.h"

#include <stdexcept>
#include <system_error>

#include "platform/folders.h"
#include "preview/tool_proxy.h"
#include "toolchain/media_input.h"
#include "toolchain/text.h"
#include "toolchain/tool_network.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::download {

std::string timeout_seconds_text(ExportSetup const& setup) {
    return text::shortest(std::chrono::duration<double>(setup.network_timeout).count());
}

proc::Command download_command(ExportSetup const& setup, std::vector<std::string> const& options,
                               std::string const& output, std::string const& url) {
    auto cmd = ytdlp::ytdlp_command(setup.tools("yt-dlp"));
    cmd.add_args(ytdlp::yt_dlp_cookie_args());
    cmd.add_args(media::ytdlp_media_only_args());
    cmd.add_args({"--socket-timeout", timeout_seconds_text(setup)});
    // yt-dlp skips a fragment it cannot fetch and exits 0: the file would hold less than the source.
    cmd.add_args({"--abort-on-unavailable-fragment"});
    cmd.add_args(ytdlp_ffmpeg_input_args(setup.network_timeout.count()));
    cmd.add_args(options);
    // Last, so it stands whatever the options name: the probes yt-dlp runs itself read its files as media only.
    try {
        auto const tools =
            media::media_only_tool_folder(folders::temp_root(), setup.tools("ffmpeg"), setup.tools("ffprobe"));
        cmd.add_args({"--ffmpeg-location", tools.native()});
    } catch (std::system_error const& e) {
        cmd.cannot_start = e;
    } catch (std::runtime_error const& e) {
        cmd.cannot_start = std::system_error(std::make_error_code(std::errc::permission_denied), e.what());
    }
    cmd.add_args({"-o", output, "--newline", "--", url});
    http::through_tool_proxy(cmd);
    return cmd;
}

} // namespace morvane::commands::download
