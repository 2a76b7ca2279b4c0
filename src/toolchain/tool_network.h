// How a tool that fetches for a page address reaches the network: only through the program's forward proxy,
// which applies the preview's target guard to every connection (preview/tool_proxy.h).
//
// yt-dlp takes the proxy from the environment for http, https and ftp (so a redirect to ftp is refused by the
// proxy too) and passes it on to the ffmpeg it starts; ffmpeg and ffprobe take it from the environment for http
// and, through a CONNECT tunnel, for https. Proxy settings of the user's environment that would send a fetch
// elsewhere (upper-case names, no_proxy, all_proxy) are removed for the tool.
//
// The proxy sees only what the tools open over http: every ffmpeg or ffprobe input for a page is therefore
// limited to the protocols that go through it (network_input_args), and so is every input of the ffmpeg that
// yt-dlp starts (ytdlp_ffmpeg_input_args): no file, tcp, udp, rtp or other protocol that a remote playlist or
// manifest may name.
//
// What the protocol list cannot stop (an entry that names a proxy of its own, a proxy in the user's yt-dlp
// configuration) the connect guard does: the library kConnectGuardName, which sits beside the executable as the
// tool guard does (process.h), is preloaded into the tool and everything it starts, and refuses every
// destination but local sockets, netlink and the proxy's port on 127.0.0.1 (kProxyPortVariable). Without the library, or when
// its path cannot be written in the loader's list, the tools run without it and the log says so once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain/process.h"

namespace morvane::commands::download {

// The protocols an input for a page may use: http and https (tls over a CONNECT tunnel) to the proxy. tcp and
// httpproxy carry those two and cannot be left out; ffmpeg's playlist readers refuse a bare tcp entry, but take an
// entry written as httpproxy://host/ and open it directly, which the connect guard refuses.
inline constexpr std::string_view kProxiedProtocols = "http,https,tls,tcp,crypto,httpproxy";

inline constexpr char const* kConnectGuardName = "morvane-connect-guard.so";
inline constexpr char const* kProxyPortVariable = "MORVANE_TOOL_PROXY_PORT";

// Sets the tool's proxy environment to proxy_url ("http://user:secret@127.0.0.1:port", port being proxy_port)
// and preloads the connect guard found beside the executable.
void route_fetches_through(proc::Command& cmd, std::string const& proxy_url, std::uint16_t proxy_port);

// Preloads this connect guard library into the tool (after any library the environment already preloads, so that
// it judges the destination they finally use), allowing only proxy_port. False, with nothing changed, when the
// library is missing or its path cannot be handed to the loader.
[[nodiscard]] bool preload_connect_guard(proc::Command& cmd, std::filesystem::path const& library,
                                         std::uint16_t proxy_port);

// yt-dlp's options for the inputs of the ffmpeg it starts as downloader: the proxied protocols only, and the
// read/write time-out in milliseconds. yt-dlp keeps only the last "--downloader-args" for ffmpeg_i, so this is
// the one such option of a command.
[[nodiscard]] std::vector<std::string> ytdlp_ffmpeg_input_args(long long timeout_ms);

} // namespace morvane::commands::download
