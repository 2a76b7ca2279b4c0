#include "toolchain/tool_network.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "toolchain/log.h"
#include "toolchain/paths.h"

namespace morvane::commands::download {

namespace {

namespace fs = std::filesystem;

std::string environment(char const* name) {
    char const* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string joined(std::string const& list, std::string const& entry) {
    return list.empty() ? entry : list + ":" + entry;
}

void log_unguarded(std::string const& why) {
    static bool const logged = [&] {
        log_to_file("[TOOLS] tools for pages run without the connect guard: " + why);
        return true;
    }();
    (void)logged;
}

} // namespace

void route_fetches_through(proc::Command& cmd, std::string const& proxy_url, std::uint16_t proxy_port) {
    // REQUEST_METHOD makes Python's urllib drop http_proxy (its CGI rule).
    for (auto const* name : {"HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                             "REQUEST_METHOD"}) {
        cmd.env.emplace_back(name, std::nullopt);
    }
    for (auto const* name : {"http_proxy", "https_proxy", "ftp_proxy"}) {
        cmd.env.emplace_back(name, proxy_url);
    }
    static std::optional<fs::path> const library = paths::beside_executable(kConnectGuardName);
    if (!library) {
        log_unguarded("the program's own path is unknown");
    } else if (!preload_connect_guard(cmd, *library, proxy_port)) {
        log_unguarded(library->string() + " is missing or cannot be preloaded");
    }
}

bool preload_connect_guard(proc::Command& cmd, fs::path const& library, std::uint16_t proxy_port) {
    if (!library.is_absolute() || ::access(library.c_str(), R_OK) != 0) {
        return false;
    }
    // The loader splits its preload list at spaces and colons and its search path at colons and semicolons, and
    // reads "$" in both as the start of a token of its own.
    std::string const folder = library.parent_path().string();
    if (folder.find_first_of(":;$") != std::string::npos) {
        return false;
    }
    std::string entry = library.string();
    if (entry.find(' ') != std::string::npos) {
        // A path with a space is named bare and found through the search path, with its folder first.
        entry = library.filename().string();
        std::string const search = environment("LD_LIBRARY_PATH");
        cmd.env.emplace_back("LD_LIBRARY_PATH", search.empty() ? folder : folder + ":" + search);
    }
    cmd.env.emplace_back("LD_PRELOAD", joined(environment("LD_PRELOAD"), entry));
    cmd.env.emplace_back(kProxyPortVariable, std::to_string(proxy_port));
    return true;
}

std::vector<std::string> ytdlp_ffmpeg_input_args(long long timeout_ms) {
    return {"--downloader-args", "ffmpeg_i:-protocol_whitelist " + std::string{kProxiedProtocols} + " -rw_timeout " +
                                     std::to_string(timeout_ms * 1000)};
}

} // namespace morvane::commands::download
