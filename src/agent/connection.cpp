#include "agent/connection.h"

#include "agent/blocking_pool.h"
#include "agent/responses.h"
#include "agent/router.h"
#include "platform/unique_fd.h"
#include "preview/body_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morvane::agent {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

using Socket = net::ip::tcp::socket;
using Clock = std::chrono::steady_clock;

constexpr auto kUseTuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kHeadLimit = 1024 * 1024;
// Export requests are a few KiB; nothing a client sends is held in memory past this.
constexpr std::uint64_t kBodyLimit = 4 * 1024 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr std::uint64_t kSendfileCall = 16 * 1024 * 1024;
constexpr std::uint64_t kSendfileTurn = 16 * 1024 * 1024;

// Closes the connection when the client keeps it waiting past the timeout: for a request head (idle keep-alive
// waits included), for a request body, or for room to write the next piece of a streamed answer. One timer per
// connection, re-armed only when it fires: a busy connection costs a clock read per wait, not a timer operation.
class ClientDeadline : public std::enable_shared_from_this<ClientDeadline> {
  public:
    ClientDeadline(Socket& socket, Clock::duration timeout)
        : timer_{socket.get_executor()}, socket_{&socket}, timeout_{timeout} {}

    void arm() {
        deadline_ = Clock::now() + timeout_;
        if (!waiting_) {
            wait_until(deadline_);
        }
    }
    void disarm() noexcept { deadline_ = Clock::time_point::max(); }
    // The connection is over; a pending wake-up finds nothing to do.
    void detach() noexcept {
        socket_ = nullptr;
        boost::system::error_code ignored;
        timer_.cancel();
    }

  private:
    void wait_until(Clock::time_point when) {
        waiting_ = true;
        timer_.expires_at(when);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->fired(); });
    }

    void fired() {
        waiting_ = false;
        if (socket_ == nullptr || deadline_ == Clock::time_point::max()) {
            return;
        }
        if (Clock::now() >= deadline_) {
            boost::system::error_code ignored;
            socket_->close(ignored);
            return;
        }
        wait_until(deadline_);
    }

    net::steady_timer timer_;
    Socket* socket_;
    Clock::duration timeout_;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool waiting_ = false;
};

// A write that the deadline watches: a client that stops reading cannot hold the answer's producer for ever.
template <typename Buffers>
net::awaitable<boost::system::error_code> write_watched(Socket& stream, Buffers buffers, ClientDeadline& deadline) {
    deadline.arm();
    auto [ec, n] = co_await net::async_write(stream, buffers, kUseTuple);
    deadline.disarm();
    co_return ec;
}

enum class Framing { Length, Chunked, UntilClose };

// The status line, the route's headers and the framing headers, which are the connection's business. Line breaks
// inside a name or value become spaces, so no route can split the head.
[[nodiscard]] std::string format_head(http::Response const& response, unsigned version, bool keep_alive,
                                      Framing framing, std::uint64_t length) {
    auto append_clean = [](std::string& out, std::string_view text) {
        for (char c : text) {
            out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
        }
    };
    std::string head;
    head.reserve(256);
    head += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += std::to_string(response.status);
    head += ' ';
    head += bhttp::obsolete_reason(bhttp::int_to_status(response.status));
    head += "\r\n";
    for (auto const& [name, value] : response.headers) {
        if (beast::iequals(name, "content-length") || beast::iequals(name, "transfer-encoding") ||
            beast::iequals(name, "connection")) {
            continue;
        }
        append_clean(head, name);
        head += ": ";
        append_clean(head, value);
        head += "\r\n";
    }
    if (framing == Framing::Length) {
        head += "Content-Length: ";
        head += std::to_string(length);
        head += "\r\n";
    } else if (framing == Framing::Chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    }
    if (version >= 11 && !keep_alive) {
        head += "Connection: close\r\n";
    } else if (version < 11 && keep_alive) {
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
}

net::awaitable<bool> write_head_only(Socket& stream, http::Response const& response, unsigned version, bool keep_alive,
                                     std::uint64_t length, ClientDeadline& deadline) {
    auto const head = format_head(response, version, keep_alive, Framing::Length, length);
    co_return !co_await write_watched(stream, net::buffer(head), deadline);
}

net::awaitable<bool> write_string(Socket& stream, http::Response& response, std::string body, unsigned version,
                                  bool keep_alive, ClientDeadline& deadline) {
    auto const head = format_head(response, version, keep_alive, Framing::Length, body.size());
    std::array<net::const_buffer, 2> const buffers{net::buffer(head), net::buffer(body)};
    co_return !co_await write_watched(stream, buffers, deadline);
}

// The slice by positional reads on the blocking pool, one piece at a time: the road where sendfile is refused.
net::awaitable<bool> send_by_reads(Socket& stream, int fd, std::uint64_t offset, std::uint64_t length,
                                   ClientDeadline& deadline) {
    std::string chunk;
    std::uint64_t sent = 0;
    while (sent < length) {
        auto const want = static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, length - sent));
        auto read_chunk = [fd, at = offset + sent, want] {
            std::string buffer(want, '\0');
            for (;;) {
                auto const n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                buffer.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
                return buffer;
            }
        };
        chunk = co_await blocking::run_blocking(std::move(read_chunk));
        if (chunk.empty()) {
            co_return false; // the file shrank: the promised length cannot be kept
        }
        if (co_await write_watched(stream, net::buffer(chunk), deadline)) {
            co_return false;
        }
        sent += chunk.size();
    }
    co_return true;
}

// sendfile cannot be told MSG_NOSIGNAL: a send on a connection the peer has reset would raise SIGPIPE and end the
// program. The signal is blocked in this thread around the call, and one it raised is taken back before the mask
// is restored.
ssize_t sendfile_quietly(int socket, int fd, off_t* position, std::size_t count) noexcept {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    ssize_t const n = ::sendfile(socket, fd, position, count);
    int const error = errno;
    // Also after a partial send: the call returns the bytes it sent and leaves the signal pending.
    timespec const now{};
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

// The slice straight from the page cache to the socket with sendfile(2), waiting for room on the socket between
// calls (watched by the deadline, as every other answer's writes are); falls back to reads for the rest when the file
// or the socket refuses it.
net::awaitable<bool> send_file_range(Socket& stream, int fd, std::uint64_t offset, std::uint64_t length,
                                     ClientDeadline& deadline) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - offset) {
        co_return false;
    }
    boost::system::error_code ec;
    if (!stream.native_non_blocking()) {
        stream.native_non_blocking(true, ec);
    }
    std::uint64_t sent = 0;
    std::uint64_t since_yield = 0;
    while (!ec && sent < length) {
        auto position = static_cast<off_t>(offset + sent);
        auto const want = static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, kSendfileCall));
        ssize_t const n = sendfile_quietly(stream.native_handle(), fd, &position, want);
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            since_yield += static_cast<std::uint64_t>(n);
            if (since_yield >= kSendfileTurn && sent < length) {
                // A reader that keeps up never makes us wait: let the thread's other connections have a turn.
                since_yield = 0;
                co_await net::post(stream.get_executor(), net::use_awaitable);
            }
            continue;
        }
        if (n == 0) {
            co_return false; // the file shrank: the promised length cannot be kept
        }
        int const error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            since_yield = 0;
            deadline.arm();
            auto [wait_ec] = co_await stream.async_wait(Socket::wait_write, kUseTuple);
            deadline.disarm();
            if (wait_ec) {
                co_return false;
            }
            continue;
        }
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
            co_return false;
        }
        break; // this file or socket cannot be sent from: read it instead
    }
    if (sent == length) {
        co_return true;
    }
    co_return co_await send_by_reads(stream, fd, offset + sent, length - sent, deadline);
}

net::awaitable<bool> write_file(Socket& stream, http::Response const& response, http::FileSlice const& slice,
                                unsigned version, bool keep_alive, ClientDeadline& deadline) {
    auto file = slice.file;
    if (!file) {
        // Lambdas are named locals: g++ 12 mishandles captures built inside a co_await expression.
        auto open_file = [path = slice.path] { return UniqueFd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)}; };
        auto opened = co_await blocking::run_blocking(std::move(open_file));
        if (!opened) {
            co_return false;
        }
        file = std::make_shared<UniqueFd const>(std::move(opened));
    } else if (!*file) {
        co_return false;
    }
    if (!co_await write_head_only(stream, response, version, keep_alive, slice.length, deadline)) {
        co_return false;
    }
    co_return co_await send_file_range(stream, file->get(), slice.offset, slice.length, deadline);
}

// A client that hangs up while the producer has nothing to send (an upstream that stalls) must still end the
// stream and free the producer: while the answer is written, the end of the client's side closes the channel.
// Bytes that arrive instead (a pipelined request) end the watch and stay where they are.
class HangUpWatch {
  public:
    // The wait stays queued after the answer until the next request or the close: it must not keep the channel
    // (and the stream place the channel holds) for that long.
    HangUpWatch(Socket& stream, std::weak_ptr<http::BodyChannel> channel) {
        stream.async_wait(Socket::wait_read,
                          [alive = alive_, &stream, channel = std::move(channel)](boost::system::error_code ec) {
                              if (ec || !*alive) {
                                  return; // the answer is done and the socket may be gone
                              }
                              char byte = 0;
                              auto const n = ::recv(stream.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                              if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                                  if (auto const open = channel.lock()) {
                                      open->close();
                                  }
                              }
                          });
    }
    HangUpWatch(HangUpWatch const&) = delete;
    HangUpWatch& operator=(HangUpWatch const&) = delete;
    ~HangUpWatch() { *alive_ = false; }

  private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

net::awaitable<bool> write_channel(Socket& stream, http::Response const& response,
                                   std::shared_ptr<http::BodyChannel> const& channel, unsigned version,
                                   bool& keep_alive, ClientDeadline& deadline) {
    bool const chunked = !response.content_length && version >= 11;
    if (!response.content_length && !chunked) {
        keep_alive = false; // an HTTP/1.0 body of unknown length ends with the connection
    }
    HangUpWatch const hang_up{stream, channel};
    auto const framing = response.content_length ? Framing::Length : chunked ? Framing::Chunked : Framing::UntilClose;
    auto const head = format_head(response, version, keep_alive, framing, response.content_length.value_or(0));
    if (co_await write_watched(stream, net::buffer(head), deadline)) {
        channel->close();
        co_return false;
    }
    std::uint64_t sent = 0;
    for (;;) {
        std::optional<std::string> frame;
        try {
            frame = co_await channel->receive();
        } catch (...) {
            co_return false; // the producer failed: cut the answer short
        }
        if (!frame) {
            break;
        }
        if (frame->empty()) {
            continue;
        }
        sent += frame->size();
        if (response.content_length && sent > *response.content_length) {
            channel->close();
            co_return false;
        }
        boost::system::error_code ec;
        if (chunked) {
            ec = co_await write_watched(stream, bhttp::make_chunk(net::buffer(*frame)), deadline);
        } else {
            ec = co_await write_watched(stream, net::buffer(*frame), deadline);
        }
        if (ec) {
            channel->close();
            co_return false;
        }
    }
    if (response.content_length && sent != *response.content_length) {
        co_return false;
    }
    if (chunked) {
        co_return !co_await write_watched(stream, bhttp::make_chunk_last(), deadline);
    }
    co_return true;
}

// Writes the answer; false when the connection must end without more answers.
net::awaitable<bool> write_response(Socket& stream, http::Response response, bool head_request, unsigned version,
                                    bool& keep_alive, ClientDeadline& deadline) {
    // Here, where every answer passes (refusals, 404, preflight, streamed and cached bodies), so none can miss it.
    response = http::never_a_document(std::move(response));
    bool const head_only = response.head_only || head_request;
    if (auto* text = std::get_if<std::string>(&response.body)) {
        if (head_only) {
            co_return co_await write_head_only(stream, response, version, keep_alive,
                                               response.content_length.value_or(text->size()), deadline);
        }
        co_return co_await write_string(stream, response, std::move(*text), version, keep_alive, deadline);
    }
    if (auto* slice = std::get_if<http::FileSlice>(&response.body)) {
        if (head_only) {
            co_return co_await write_head_only(stream, response, version, keep_alive,
                                               response.content_length.value_or(slice->length), deadline);
        }
        co_return co_await write_file(stream, response, *slice, version, keep_alive, deadline);
    }
    auto& channel = std::get<std::shared_ptr<http::BodyChannel>>(response.body);
    if (head_only || !channel) {
        if (channel) {
            channel->close();
        }
        co_return co_await write_head_only(stream, response, version, keep_alive, response.content_length.value_or(0),
                                           deadline);
    }
    co_return co_await write_channel(stream, response, channel, version, keep_alive, deadline);
}

using Parser = bhttp::request_parser<bhttp::string_body>;

// The request as the router judges it: method, target and headers; the body comes later, if at all.
[[nodiscard]] http::Request request_head(bhttp::request<bhttp::string_body> const& message) {
    http::Request request;
    request.method = std::string{message.method_string()};
    request.target = std::string{message.target()};
    request.headers.reserve(8);
    for (auto const& field : message) {
        request.headers.emplace_back(std::string{field.name_string()}, std::string{field.value()});
    }
    return request;
}

enum class BodyRead { Complete, TooLarge, Failed };

// Reads the body of a request that passed its guards: "100 Continue" first when the client waits for it, then at
// most kBodyLimit bytes, within the deadline. A body announced larger is refused before a byte of it is read.
net::awaitable<BodyRead> read_body(Socket& stream, beast::flat_buffer& buffer, Parser& parser,
                                   ClientDeadline& deadline) {
    if (auto const length = parser.content_length(); length && *length > kBodyLimit) {
        co_return BodyRead::TooLarge;
    }
    parser.body_limit(kBodyLimit);
    auto const& head = parser.get();
    if (beast::iequals(head[bhttp::field::expect], "100-continue") && head.version() >= 11) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (co_await write_watched(stream, net::buffer(kContinue), deadline)) {
            co_return BodyRead::Failed;
        }
    }
    deadline.arm();
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, kUseTuple);
    deadline.disarm();
    if (ec == bhttp::error::body_limit) {
        co_return BodyRead::TooLarge;
    }
    co_return ec ? BodyRead::Failed : BodyRead::Complete;
}

net::awaitable<void> serve(Socket& stream, ConnectionSettings const& settings) {
    auto deadline = std::make_shared<ClientDeadline>(stream, settings.client_timeout);
    struct Detach {
        std::shared_ptr<ClientDeadline> const& deadline;
        ~Detach() { deadline->detach(); }
    } const detach{deadline};
    beast::flat_buffer buffer;
    for (;;) {
        Parser parser;
        parser.header_limit(kHeadLimit);
        parser.body_limit(boost::none); // judged per route once the head has passed its guards

        deadline->arm();
        auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, kUseTuple);
        deadline->disarm();
        if (ec == bhttp::error::header_limit) {
            bool keep_alive = false;
            (void)co_await write_response(stream, http::json_response(431, R"({"error":"header_too_large"})"), false,
                                          11, keep_alive, *deadline);
            co_return;
        }
        if (ec) {
            co_return; // closed, timed out or not HTTP
        }

        auto const& head = parser.get();
        bool keep_alive = head.keep_alive();
        unsigned const version = head.version();
        bool const head_request = head.method() == bhttp::verb::head;
        auto request = request_head(head);
        auto verdict = http::judge(settings.routes, request, settings.port);
        if (!verdict.answer && verdict.route->takes_body && !parser.is_done()) {
            switch (co_await read_body(stream, buffer, parser, *deadline)) {
            case BodyRead::Failed:
                co_return; // the body could not be read: no answer, the connection ends
            case BodyRead::TooLarge:
                verdict.answer = http::json_response(413, R"({"error":"body_too_large"})");
                break;
            case BodyRead::Complete:
                request.body = std::move(parser.get().body());
                break;
            }
        }
        // A body nobody reads stays unread: the answer is the last one on this connection.
        if (!parser.is_done()) {
            keep_alive = false;
        }
        std::optional<http::Response> response;
        if (verdict.answer) {
            response = std::move(verdict.answer);
        } else {
            response = co_await verdict.route->work(request, settings.app);
        }
        if (!response) {
            co_return;
        }
        if (!co_await write_response(stream, std::move(*response), head_request, version, keep_alive, *deadline)) {
            co_return;
        }
        if (!keep_alive) {
            boost::system::error_code ignored;
            stream.shutdown(Socket::shutdown_send, ignored);
            co_return;
        }
    }
}

} // namespace

std::uint64_t ConnectionRegistry::add(boost::asio::any_io_executor executor, std::function<void()> close) {
    std::lock_guard lock{mutex_};
    if (closing_) {
        return 0;
    }
    auto const id = next_id_++;
    entries_.emplace(id, Entry{std::move(executor), std::move(close)});
    return id;
}

void ConnectionRegistry::remove(std::uint64_t id) {
    std::lock_guard lock{mutex_};
    entries_.erase(id);
}

void ConnectionRegistry::close_all() {
    std::vector<std::pair<std::uint64_t, boost::asio::any_io_executor>> open;
    {
        std::lock_guard lock{mutex_};
        closing_ = true;
        for (auto const& [id, entry] : entries_) {
            open.emplace_back(id, entry.executor);
        }
    }
    for (auto& [id, executor] : open) {
        // On the connection's own thread, where its coroutine cannot end between the look-up and the close.
        net::post(executor, [this, id = id] {
            std::function<void()> close;
            {
                std::lock_guard lock{mutex_};
                if (auto it = entries_.find(id); it != entries_.end()) {
                    close = it->second.close;
                }
            }
            if (close) {
                close();
            }
        });
    }
}

net::awaitable<void> serve_connection(net::ip::tcp::socket socket, ConnectionSettings settings) {
    try {
        socket.set_option(net::ip::tcp::no_delay{true});
        Socket stream{std::move(socket)};
        std::uint64_t registered = 0;
        if (settings.registry) {
            registered = settings.registry->add(stream.get_executor(), [&stream] {
                boost::system::error_code ignored;
                stream.close(ignored);
            });
            if (registered == 0) {
                co_return;
            }
        }
        struct Unregister {
            ConnectionRegistry* registry;
            std::uint64_t id;
            ~Unregister() {
                if (registry && id) {
                    registry->remove(id);
                }
            }
        } const unregister{settings.registry, registered};
        co_await serve(stream, settings);
    } catch (...) {
        // A failed route or a lost client ends this connection only.
    }
}

} // namespace morvane::agent
