// The forward proxy through which yt-dlp, ffmpeg and ffprobe make every fetch for a page address, so that each
// page, format, playlist, segment, key and redirect they open passes the same target guard as the preview: the
// policy in force (target_policy()) judges the address text and every resolved address before a connection is
// opened, and the connection goes only to the addresses that were judged.
//
// It listens on 127.0.0.1 on an ephemeral port and serves only the tools it was handed to: a connection whose
// peer socket belongs to another account, or whose account the kernel cannot tell (platform/peer_uid.h), is
// closed before a byte is read; every request must carry the per-run credential of url() as Proxy-Authorization
// (Basic), else it is answered 407 and closed. It speaks CONNECT host:port (https and other tunnels) and
// absolute-form http requests, one request per connection: the request goes up with "Connection: close" and
// exactly the body its Content-Length declares (a request with a transfer coding is answered 411), the answer
// comes down with "Connection: close" in place of its hop-by-hop fields, and a byte the client sends past its
// request ends the connection unsent, so the credential of a next request never leaves. Every other form, scheme
// or refused target is answered with an error status and closed ("blocked_target_host" for a refused target). A
// request for a relayed stream's address (RelayedStream, below) it answers itself.
//
// Bounded: a request head of at most 16 KiB that must arrive within the head time-out; a cap on connections that
// have not yet shown the credential (a new one pushes out the one that has waited longest for its head, so slow
// clients never keep the tools' own connections out) and a separate cap on those that have (further ones are
// answered 503), so that idle or unauthenticated clients take no share of the tools' capacity; a connect
// time-out and an idle time-out on every relay. One thread accepts; one thread serves each connection. The
// destructor ends every connection and waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "preview/http_message.h"
#include "toolchain/process.h"

namespace morvane::http {

struct ToolProxyLimits {
    // Connections that showed the credential.
    std::size_t max_connections = 128;
    // Connections still waiting for their head or refused by it; when all are taken, a new one pushes out the one
    // that has waited longest.
    std::size_t max_unauthenticated = 64;
    // The tools send their head at once: a client that does not is gone soon.
    std::chrono::milliseconds head_timeout{5'000};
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
    // A connection waiting for its head, until its credential is judged. `evicted`: pushed out by a newer one.
    struct Pending {
        int fd;
        bool evicted;
    };
    using Place = std::list<Pending>::iterator;

    void accept_loop();
    // A place among the unauthenticated connections, pushing out the one that waited longest when all are taken;
    // nullopt when even that is not possible.
    [[nodiscard]] std::optional<Place> take_place(int fd);
    void serve(UniqueFd client, Place place) noexcept;
    // Moves a connection that showed the credential from the unauthenticated count to the served one; false when
    // that one is full or the connection was pushed out.
    [[nodiscard]] bool admit(Place place);
    // Gives up the connection's place: its unauthenticated one, or its served one once admitted.
    void leave_locked(Place place, bool authenticated);

    ToolProxyLimits limits_;
    UniqueFd listener_;
    UniqueFd stop_; // an eventfd that turns readable when the proxy stops
    std::uint16_t port_ = 0;
    std::string url_;
    std::string authorization_; // the expected Proxy-Authorization value
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t active_ = 0;          // authenticated connections
    std::size_t unauthenticated_ = 0; // connections before their credential was judged, pushed out ones too
    std::size_t waiting_ = 0;         // of those, the ones not pushed out
    std::list<Pending> pending_;      // oldest first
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
