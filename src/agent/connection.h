// One accepted TCP connection served as HTTP/1.1 with keep-alive: each request (head and whole body) goes to the
// router and its answer is written back. A connection that sends no complete request head within header_timeout
// (idle keep-alive waits included) is closed. A body-read failure or a failed body stream cuts the connection.
#pragma once

#include "agent/route.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <span>

namespace morvane::agent {

struct ConnectionSettings {
    AppHandlePtr app;
    std::span<http::Route const> routes;
    std::uint16_t port = 0; // the port the agent listens on, for the Host check
    std::chrono::steady_clock::duration header_timeout = std::chrono::seconds{60};
};

// Never throws; the connection ends silently on any error.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, ConnectionSettings settings);

} // namespace morvane::agent
