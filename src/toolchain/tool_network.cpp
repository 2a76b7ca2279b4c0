#include "toolchain/tool_network.h"

namespace morvane::commands::download {

void route_fetches_through(proc::Command& cmd, std::string const& proxy_url) {
    // REQUEST_METHOD makes Python's urllib drop http_proxy (its CGI rule).
    for (auto const* name : {"HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                             "REQUEST_METHOD"}) {
        cmd.env.emplace_back(name, std::nullopt);
    }
    for (auto const* name : {"http_proxy", "https_proxy", "ftp_proxy"}) {
        cmd.env.emplace_back(name, proxy_url);
    }
}

std::vector<std::string> ytdlp_ffmpeg_input_args(long long timeout_ms) {
    return {"--downloader-args", "ffmpeg_i:-protocol_whitelist " + std::string{kProxiedProtocols} + " -rw_timeout " +
                                     std::to_string(timeout_ms * 1000)};
}

} // namespace morvane::commands::download
