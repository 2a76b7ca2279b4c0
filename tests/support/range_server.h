// A loopback HTTP/1.1 server for tests of upstream fetches: plain sockets on 127.0.0.1 (or ::1) with an ephemeral
// port, one thread per connection, every answer sent with "Connection: close". It records every request and how
// many body bytes each answer delivered before it ended or the client went away.
//
//   morvane::test::RangeServer server;
//   server.serve_bytes("/v.mp4", bytes, "video/mp4");        // GET/HEAD with single-range support (206/416),
//                                                              // a strong ETag and If-Range, as a CDN answers
//   server.redirect("/r", server.url("/v.mp4"), 302);          // Location as given
//   server.respond("/x", [](RangeServer::Request const& r) {  // anything else: build the answer yourself
//       return RangeServer::Reply{.status = 200, .body = "hi"};
//   });
//   auto url = server.url("/v.mp4");                           // "http://127.0.0.1:<port>/v.mp4"
//   server.requests("/v.mp4");                                 // what arrived there, in order
//
// Paths match the request target before "?". Unknown paths answer 404. A Reply with stall_after set sends that
// many body bytes and then holds the connection open until release_stalls() or the server's destruction.
#pragma once

#include "preview/http_message.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane::test {

class RangeServer {
  public:
    struct Request {
        std::string method;
        std::string target; // as received, with the query
        http::Headers headers;
        [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    };
    struct Reply {
        unsigned status = 200;
        http::Headers headers; // Content-Length is added from the body unless present
        std::string body;
        std::optional<std::size_t> stall_after;
    };
    // One answered request: its request and the body bytes actually written to the socket.
    struct Exchange {
        Request request;
        std::uint64_t body_bytes_sent = 0;
        bool body_complete = false; // every body byte was written
        bool finished = false;      // the answer ended (complete, failed or stalled and released)
    };
    using Handler = std::function<Reply(Request const&)>;
    // The validators that range_reply gives its answers. A range asked with an If-Range that does not name the
    // bytes' version (with None: any If-Range) is answered whole, as a server answers once the file changed.
    enum class Validators { ETag, LastModified, None };

    // Port 0: an ephemeral one.
    explicit RangeServer(std::string bind_address = "127.0.0.1", std::uint16_t port = 0);
    RangeServer(RangeServer const&) = delete;
    RangeServer& operator=(RangeServer const&) = delete;
    ~RangeServer();

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    // "http://127.0.0.1:<port><path>" (brackets for ::1).
    [[nodiscard]] std::string url(std::string_view path) const;

    void serve_bytes(std::string path, std::string bytes, std::string content_type = "application/octet-stream");
    void redirect(std::string path, std::string location, unsigned status = 302);
    void respond(std::string path, Handler handler);

    // The exchanges at a path (all paths when empty), in arrival order.
    [[nodiscard]] std::vector<Exchange> exchanges(std::string_view path = {}) const;
    [[nodiscard]] std::vector<Request> requests(std::string_view path = {}) const;
    // Waits (up to `limit_ms`) until every exchange at the path has finished; false on time-out.
    [[nodiscard]] bool wait_all_finished(std::string_view path, int limit_ms = 20000) const;
    void release_stalls();

    // The answer for a byte buffer with Range support, as serve_bytes gives it (usable inside respond handlers).
    [[nodiscard]] static Reply range_reply(Request const& request, std::string const& bytes,
                                           std::string const& content_type, Validators validators = Validators::ETag);
    // The strong ETag and the Last-Modified date that range_reply gives these bytes.
    [[nodiscard]] static std::string etag_of(std::string_view bytes);
    [[nodiscard]] static std::string last_modified_of(std::string_view bytes);

  private:
    void accept_loop();
    void serve_connection(int fd);
    std::size_t begin_exchange(Request request);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string host_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stalls_released_ = false;
    std::map<std::string, Handler, std::less<>> handlers_;
    std::vector<Exchange> log_;
    std::vector<std::thread> connections_;
    std::vector<int> open_fds_;
    std::thread acceptor_;
};

} // namespace morvane::test
