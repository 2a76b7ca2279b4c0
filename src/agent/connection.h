// One accepted TCP connection served as HTTP/1.1 with keep-alive: each request (head and whole body) goes to the
// router and its answer is written back. A connection that sends no complete request head within header_timeout
// (idle keep-alive waits included) is closed. A body-read failure or a failed body stream cuts the connection.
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
    std::chrono::steady_clock::duration header_timeout = std::chrono::seconds{60};
    ConnectionRegistry* registry = nullptr; // optional; must outlive the connections
};

// Never throws; the connection ends silently on any error.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, ConnectionSettings settings);

} // namespace morvane::agent
