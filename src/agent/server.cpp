#include "agent/server.h"

#include "agent/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvane::agent {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Every connection holds a descriptor; the default soft limit of 1024 is easy to reach.
void raise_open_file_limit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

[[nodiscard]] unsigned worker_count(ServerOptions const& options) {
    if (options.worker_threads != 0) {
        return options.worker_threads;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Resolves host:port and binds the first address that accepts; the error text of the last failure otherwise.
[[nodiscard]] std::optional<tcp::acceptor> bind_listener(net::io_context& io, ServerOptions const& options,
                                                         std::string& error) {
    boost::system::error_code ec;
    tcp::resolver resolver{io};
    auto const results =
        resolver.resolve(options.host, std::to_string(options.port), tcp::resolver::numeric_service, ec);
    if (ec) {
        error = ec.message();
        return std::nullopt;
    }
    error = "could not resolve to any address";
    for (auto const& entry : results) {
        tcp::acceptor acceptor{io};
        auto const endpoint = entry.endpoint();
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) {
            acceptor.set_option(tcp::acceptor::reuse_address{true}, ec);
        }
        if (!ec) {
            acceptor.bind(endpoint, ec);
        }
        if (!ec) {
            acceptor.listen(net::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            error = ec.message();
            continue;
        }
        return acceptor;
    }
    return std::nullopt;
}

net::awaitable<void> accept_loop(tcp::acceptor& acceptor, ConnectionSettings settings) {
    auto executor = co_await net::this_coro::executor;
    net::steady_timer backoff{executor};
    for (;;) {
        auto [ec, socket] =
            co_await acceptor.async_accept(net::make_strand(executor), net::as_tuple(net::use_awaitable));
        if (ec == net::error::operation_aborted && !acceptor.is_open()) {
            co_return;
        }
        if (ec) {
            // Out of descriptors or similar: wait rather than spin on a listener that stays readable.
            backoff.expires_after(std::chrono::milliseconds{100});
            (void)co_await backoff.async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }
        auto const strand = socket.get_executor();
        net::co_spawn(strand, serve_connection(std::move(socket), settings), net::detached);
    }
}

void spawn_accept_loop(net::io_context& io, tcp::acceptor& acceptor, ConnectionSettings settings) {
    net::co_spawn(io, accept_loop(acceptor, std::move(settings)), [](std::exception_ptr) {
        // The loop only ends when the listener closes.
    });
}

void run_worker(net::io_context& io) noexcept {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            // A handler threw past its own catch: keep serving.
        }
    }
}

[[nodiscard]] ConnectionSettings settings_for(AppHandlePtr app, ServerOptions const& options, std::uint16_t port) {
    ConnectionSettings settings;
    settings.app = std::move(app);
    settings.routes = options.routes;
    settings.port = port;
    settings.header_timeout = options.header_timeout;
    return settings;
}

} // namespace

void start_http_server(AppHandlePtr app, ServerOptions options) {
    try {
        raise_open_file_limit();
        auto const threads = worker_count(options);
        net::io_context io{static_cast<int>(threads)};
        std::string error;
        auto acceptor = bind_listener(io, options, error);
        if (!acceptor) {
            auto const line = "Velomarin HTTP failed to bind " + options.host + ":" + std::to_string(options.port) +
                              ": " + error + "\n";
            (void)std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            return;
        }
        (void)std::fputs("Velomarin HTTP running at http://localhost:4000\n", stdout);
        std::fflush(stdout);
        spawn_accept_loop(io, *acceptor, settings_for(std::move(app), options, acceptor->local_endpoint().port()));
        std::vector<std::thread> workers;
        for (unsigned i = 1; i < threads; ++i) {
            try {
                workers.emplace_back([&io] { run_worker(io); });
            } catch (std::system_error const&) {
                break; // fewer workers still serve
            }
        }
        run_worker(io);
        for (auto& worker : workers) {
            worker.join();
        }
    } catch (...) {
        // The agent is gone; the rest of the application runs on.
    }
}

struct Server::State {
    net::io_context io;
    std::optional<tcp::acceptor> acceptor;
    std::uint16_t port = 0;
    std::vector<std::thread> workers;

    explicit State(unsigned threads) : io{static_cast<int>(threads)} {}
};

Server::Server(AppHandlePtr app, ServerOptions options) {
    raise_open_file_limit();
    auto const threads = worker_count(options);
    state_ = std::make_unique<State>(threads);
    std::string error;
    state_->acceptor = bind_listener(state_->io, options, error);
    if (!state_->acceptor) {
        throw std::runtime_error{"failed to bind " + options.host + ":" + std::to_string(options.port) + ": " + error};
    }
    state_->port = state_->acceptor->local_endpoint().port();
    spawn_accept_loop(state_->io, *state_->acceptor, settings_for(std::move(app), options, state_->port));
    for (unsigned i = 0; i < threads; ++i) {
        state_->workers.emplace_back([io = &state_->io] { run_worker(*io); });
    }
}

Server::~Server() {
    state_->io.stop();
    for (auto& worker : state_->workers) {
        worker.join();
    }
}

std::uint16_t Server::port() const noexcept {
    return state_->port;
}

} // namespace morvane::agent
