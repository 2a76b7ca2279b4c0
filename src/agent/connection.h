// One accepted TCP connection served as HTTP/1.1 with keep-alive. Each request's head is judged by the router
// (Host, token, Origin) before any of its body is read; only a route that takes a body gets one, read whole up to
// 4 MiB (413 {"error":"body_too_large"} past it), with "100 Continue" sent only then. An answer to a request whose
// body stays unread closes the connection. A head past 1 MiB gets 431 {"error":"header_too_large"}.
// A client that keeps the connection waiting longer than client_timeout for a request head (idle keep-alive
// waits included) or body, or for room to write the next piece of any answer (streamed, or sent from a file), is
// disconnected. A body-read failure or a failed body stream cuts the connection. Every answer written is marked never
// to be rendered as a document (http::never_a_document).
#pragma once

#include "agent/route.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>

namespace morvane::agent {

// The open connections of a server that must be able to stop (the test server): each connection registers how to
// close it, and close_all() closes every one on its own executor, including those that register afterwards.
class ConnectionRegistry {
  public:
    ConnectionRegistry() = default;
    ConnectionRegistry(ConnectionRegistry const&) = delete;
    ConnectionRegistry& operator=(ConnectionRegistry const&) = delete;

    // 0 when the registry is closing already: the caller closes its connection at once.
    [[nodiscard]] std::uint64_t add(boost::asio::any_io_executor executor, std::function<void()> close);
    void remove(std::uint64_t id);
    void close_all();

  private:
    struct Entry {
        boost::asio::any_io_executor executor;
        std::function<void()> close;
    };
    std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 1;
    bool closing_ = false;
};

struct ConnectionSettings {
    AppHandlePtr app;
    std::span<http::Route const> routes;
    std::uint16_t port = 0; // the port the agent listens on, for the Host check
    std::chrono::steady_clock::duration client_timeout = std::chrono::seconds{60};
    ConnectionRegistry* registry = nullptr; // optional; must outlive the connections
};

// Never throws; the connection ends silently on any error.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, ConnectionSettings settings);

} // namespace morvane::agent
