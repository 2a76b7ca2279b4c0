#include "agent/server.h"

#include "agent/connection.h"
#include "platform/peer_uid.h"
#include "platform/unique_fd.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <condition_variable>
#include <mutex>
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
        // Opened here rather than by Asio, so that no tool or helper process started meanwhile inherits it.
        int const fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (fd < 0) {
            ec.assign(errno, boost::system::system_category());
        } else {
            acceptor.assign(endpoint.protocol(), fd, ec);
            if (ec) {
                ::close(fd);
            }
        }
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

// One io_context per worker thread: a connection stays on one thread and no context's queue is shared by all
// cores. The listener hands new connections round-robin.
class Contexts {
  public:
    explicit Contexts(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            contexts_.push_back(std::make_unique<net::io_context>(1));
            guards_.emplace_back(contexts_.back()->get_executor());
        }
        active_ = contexts_.size();
    }
    Contexts(Contexts const&) = delete;
    Contexts& operator=(Contexts const&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return contexts_.size(); }
    [[nodiscard]] net::io_context& operator[](std::size_t i) noexcept { return *contexts_[i]; }
    [[nodiscard]] net::io_context& next() noexcept { return *contexts_[next_++ % active_]; }
    // Only the first n contexts got a thread: hand connections to those.
    void limit(std::size_t n) noexcept { active_ = std::max<std::size_t>(1, std::min(n, contexts_.size())); }
    // Lets each context's run() return once its work is done.
    void release() noexcept {
        for (auto& guard : guards_) {
            guard.reset();
        }
    }
    void stop() noexcept {
        for (auto& context : contexts_) {
            context->stop();
        }
    }

  private:
    std::vector<std::unique_ptr<net::io_context>> contexts_;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
    std::size_t next_ = 0; // touched by the accept loop only
    std::size_t active_ = 1;
};

// The next connection, accepted close-on-exec in the same call (Asio's accept cannot ask for it).
net::awaitable<std::pair<boost::system::error_code, UniqueFd>> accept_one(tcp::acceptor& acceptor) {
    for (;;) {
        int const fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            co_return std::pair{boost::system::error_code{}, UniqueFd{fd}};
        }
        int const error = errno;
        if (error == EINTR || error == ECONNABORTED) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            co_return std::pair{boost::system::error_code{error, boost::system::system_category()}, UniqueFd{}};
        }
        auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, net::as_tuple(net::use_awaitable));
        if (ec) {
            co_return std::pair{ec, UniqueFd{}};
        }
    }
}

net::awaitable<void> accept_loop(tcp::acceptor& acceptor, Contexts& contexts, ConnectionSettings settings) {
    net::steady_timer backoff{co_await net::this_coro::executor};
    auto const protocol = acceptor.local_endpoint().protocol();
    for (;;) {
        auto [ec, fd] = co_await accept_one(acceptor);
        if (!acceptor.is_open()) {
            co_return;
        }
        if (ec) {
            // Out of descriptors or similar: wait rather than spin on a listener that stays readable.
            backoff.expires_after(std::chrono::milliseconds{100});
            (void)co_await backoff.async_wait(net::as_tuple(net::use_awaitable));
            continue;
        }
        // Another account's connection is closed unread; so is one whose account the kernel cannot tell.
        if (!peer_is_own_user(fd.get())) {
            continue;
        }
        try {
            auto& target = contexts.next();
            tcp::socket socket{target, protocol, fd.get()};
            (void)fd.release();
            net::co_spawn(target, serve_connection(std::move(socket), settings), net::detached);
        } catch (...) {
            // No memory for this connection: it closes, the listener goes on.
        }
    }
}

void spawn_accept_loop(tcp::acceptor& acceptor, Contexts& contexts, ConnectionSettings settings) {
    net::co_spawn(acceptor.get_executor(), accept_loop(acceptor, contexts, std::move(settings)),
                  [](std::exception_ptr) {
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
    settings.client_timeout = options.client_timeout;
    return settings;
}

} // namespace

void start_http_server(AppHandlePtr app, ServerOptions options) {
    try {
        raise_open_file_limit();
        Contexts contexts{worker_count(options)};
        std::string error;
        auto acceptor = bind_listener(contexts[0], options, error);
        if (!acceptor) {
            auto const line = "Velomarin HTTP failed to bind " + options.host + ":" + std::to_string(options.port) +
                              ": " + error + "\n";
            (void)std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            return;
        }
        (void)std::fputs("Velomarin HTTP running at http://localhost:4000\n", stdout);
        std::fflush(stdout);
        spawn_accept_loop(*acceptor, contexts,
                          settings_for(std::move(app), options, acceptor->local_endpoint().port()));
        std::vector<std::thread> workers;
        for (std::size_t i = 1; i < contexts.size(); ++i) {
            try {
                workers.emplace_back([&contexts, i] { run_worker(contexts[i]); });
            } catch (std::system_error const&) {
                break;
            }
        }
        contexts.limit(workers.size() + 1); // a context without a thread would leave its connections hanging
        run_worker(contexts[0]);
        for (auto& worker : workers) {
            worker.join();
        }
    } catch (...) {
        // The agent is gone; the rest of the application runs on.
    }
}

struct Server::State {
    ConnectionRegistry registry; // outlives the contexts, whose connections use it
    Contexts contexts;
    std::optional<tcp::acceptor> acceptor;
    std::uint16_t port = 0;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable finished_changed;
    std::size_t finished = 0;

    explicit State(unsigned threads) : contexts{threads} {}

    void start_worker(std::size_t i) {
        workers.emplace_back([this, i] {
            run_worker(contexts[i]);
            std::lock_guard lock{mutex};
            ++finished;
            finished_changed.notify_all();
        });
    }

    void stop_and_join() noexcept {
        contexts.stop();
        for (auto& worker : workers) {
            worker.join();
        }
    }
};

Server::Server(AppHandlePtr app, ServerOptions options) {
    raise_open_file_limit();
    state_ = std::make_unique<State>(worker_count(options));
    std::string error;
    state_->acceptor = bind_listener(state_->contexts[0], options, error);
    if (!state_->acceptor) {
        throw std::runtime_error{"failed to bind " + options.host + ":" + std::to_string(options.port) + ": " + error};
    }
    state_->port = state_->acceptor->local_endpoint().port();
    auto settings = settings_for(std::move(app), options, state_->port);
    settings.registry = &state_->registry;
    spawn_accept_loop(*state_->acceptor, state_->contexts, std::move(settings));
    try {
        for (std::size_t i = 0; i < state_->contexts.size(); ++i) {
            state_->start_worker(i);
        }
    } catch (...) {
        state_->stop_and_join();
        throw;
    }
}

Server::~Server() {
    // Orderly: no new connections, every open one closed, then each context runs until its work is done, so that
    // blocking jobs still running can deliver their results to a living context. A job that hangs is waited for
    // a while only.
    auto& state = *state_;
    net::post(state.contexts[0], [&state] {
        boost::system::error_code ignored;
        state.acceptor->close(ignored);
    });
    state.registry.close_all();
    state.contexts.release();
    {
        std::unique_lock lock{state.mutex};
        (void)state.finished_changed.wait_for(lock, std::chrono::seconds{10},
                                              [&state] { return state.finished == state.workers.size(); });
    }
    state.stop_and_join();
}

std::uint16_t Server::port() const noexcept {
    return state_->port;
}

} // namespace morvane::agent
