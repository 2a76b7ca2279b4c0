// The forward proxy through which yt-dlp, ffmpeg and ffprobe make every fetch for a page address, so that each
// page, format, playlist, segment, key and redirect they open passes the same target guard as the preview: the
// policy in force (target_policy()) judges the address text and every resolved address before a connection is
// opened, and the connection goes only to the addresses that were judged.
//
// It listens on 127.0.0.1 on an ephemeral port and serves only the tools it was handed to: every request must
// carry the per-run credential of url() as Proxy-Authorization (Basic), else it is answered 407 and closed.
// It speaks CONNECT host:port (https and other tunnels) and absolute-form http requests (one request per
// connection: the upstream request and the answer are sent with "Connection: close"). Every other form, scheme
// or refused target is answered with an error status and closed ("blocked_target_host" for a refused target). A
// request for a relayed stream's address (RelayedStream, below) it answers itself.
//
// Bounded: a request head of at most 16 KiB that must arrive within the head time-out, a cap on connections
// served at once (further ones are closed at once), a connect time-out and an idle time-out on every relay.
// One thread accepts; one thread serves each connection. The destructor ends every connection and waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "preview/http_message.h"
#include "toolchain/process.h"

namespace morvane::http {

struct ToolProxyLimits {
    std::size_t max_connections = 128;
    std::chrono::milliseconds head_timeout{15'000};
    std::chrono::milliseconds connect_timeout{15'000};
    // A relay with no byte in either direction for this long is ended.
    std::chrono::milliseconds idle_timeout{120'000};
};

class ToolProxy {
  public:
    // Binds and starts accepting. Throws std::system_error when it cannot listen.
    explicit ToolProxy(ToolProxyLimits limits = {});
    ToolProxy(ToolProxy const&) = delete;
    ToolProxy& operator=(ToolProxy const&) = delete;
    ~ToolProxy();

    // "http://morvane:<secret>@127.0.0.1:<port>": the address that the tools are given.
    [[nodiscard]] std::string const& url() const noexcept { return url_; }
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

  private:
    void accept_loop();
    void serve(UniqueFd client) noexcept;

    ToolProxyLimits limits_;
    UniqueFd listener_;
    UniqueFd stop_; // an eventfd that turns readable when the proxy stops
    std::uint16_t port_ = 0;
    std::string url_;
    std::string authorization_; // the expected Proxy-Authorization value
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t active_ = 0;
    std::thread acceptor_;
};

// A stream whose request headers (a page's cookies and the like) a tool must send but must not carry on its command
// line, which every account can read. The tool is given address() instead of the stream's own: an http address
// under kRelayHost, which the program's proxy answers itself. It fetches the stream's address (or an address relative
// to it: an HLS playlist's segments) with the headers and the tool's Range through the preview's client, whose guard
// judges every hop and redirect, and relays the answer. The headers are forgotten when the object goes.
class RelayedStream {
  public:
    // url: an http or https address.
    RelayedStream(std::string const& url, Headers headers);
    RelayedStream(RelayedStream const&) = delete;
    RelayedStream& operator=(RelayedStream const&) = delete;
    ~RelayedStream();

    [[nodiscard]] std::string const& address() const noexcept { return address_; }

  private:
    std::string key_;
    std::string address_;
};

inline constexpr std::string_view kRelayHost = "morvane-relay.invalid";

// Hands the program's proxy to a tool that fetches for a page address, and bars the tool from every other
// internet peer (see toolchain/tool_network.h). When the proxy cannot be started, the command is marked so that
// starting it throws that std::system_error.
void through_tool_proxy(proc::Command& cmd);

} // namespace morvane::http
