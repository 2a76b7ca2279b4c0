// The local HTTP agent: binds host:port, accepts connections and serves each one in its own coroutine on an
// io_context run by one worker thread per core. Only the user's own processes are served: a connection whose peer
// socket belongs to another account, or whose account cannot be told (platform/peer_uid.h), is closed before a
// byte of it is read.
#pragma once

#include "agent/route.h"
#include "agent/route_table.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace morvane::agent {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 4000;
    unsigned worker_threads = 0; // 0: one per core
    // A client that keeps a connection waiting this long for a request head or body, or for room to write any
    // answer (streamed or from a file), is disconnected.
    std::chrono::milliseconds client_timeout{std::chrono::seconds{60}};
    // The routes served; tests may serve a table of their own.
    std::span<http::Route const> routes = http::route_table();
};

// The agent thread's body: binds, prints "Velomarin HTTP running at http://localhost:4000" to standard output and
// serves for ever on the calling thread plus further workers. When no address binds, prints "Velomarin HTTP failed
// to bind 127.0.0.1:4000: <error>" to standard error and returns. Never throws.
void start_http_server(AppHandlePtr app, ServerOptions options = {});

// The same agent on its own threads, for tests and benchmarks. Port 0 picks a free port. Throws
// std::runtime_error with the bind error's text. The destructor stops the agent and joins its threads.
class Server {
  public:
    explicit Server(AppHandlePtr app, ServerOptions options = {});
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;
    ~Server();

    [[nodiscard]] std::uint16_t port() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace morvane::agent
