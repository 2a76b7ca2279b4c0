// A tiny blocking HTTP/1.1 client for tests against loopback servers (the agent, stand-in upstreams). It writes
// exactly the bytes asked for, so tests can send odd heads, repeated headers or several requests on one
// keep-alive connection, and it reads Content-Length, chunked and until-close bodies. Every read has a deadline.
//
//   morvane::test::HttpConnection conn{server.port()};
//   auto r = conn.request("GET", "/ping", {{"Origin", "https://example.com"}});
//   ASSERT_TRUE(r);  EXPECT_EQ(r->status, 200);  EXPECT_EQ(r->body, R"({"status":"ok"})");
//   auto again = conn.request("POST", "/x", {}, "body");   // same connection
//
//   auto once = morvane::test::http_request(port, "HEAD", "/ping");   // one connection per call; throws on failure
//
// A "Host: 127.0.0.1:<port>" header is added unless the caller gives a Host header; with an empty value in the
// list ({"Host", ""}) no Host header is sent at all. Content-Length is added when a body is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace morvane::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    HeaderList headers; // as received, in order
    std::string body;   // de-chunked
    bool chunked = false;
    std::vector<int> interim; // statuses of the interim answers (100 Continue) that came before it

    // First header of that name (case-insensitive).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] std::size_t count(std::string_view name) const;
};

class HttpConnection {
  public:
    explicit HttpConnection(std::uint16_t port, std::string_view address = "127.0.0.1");
    HttpConnection(HttpConnection const&) = delete;
    HttpConnection& operator=(HttpConnection const&) = delete;

    // Sends the request and reads its answer; nullopt when the server closed or cut the connection first.
    [[nodiscard]] std::optional<HttpResponse> request(std::string_view method, std::string_view target,
                                                      HeaderList const& headers = {}, std::string_view body = {},
                                                      std::chrono::milliseconds timeout = std::chrono::seconds{30});

    // Raw access: send bytes as they are; read one answer (HEAD answers have no body).
    void send_raw(std::string_view bytes);
    [[nodiscard]] std::optional<HttpResponse>
    read_response(bool head_request = false, std::chrono::milliseconds timeout = std::chrono::seconds{30});

    // True when something (bytes or the end of the stream) arrives within the timeout; nothing is consumed.
    [[nodiscard]] bool readable(std::chrono::milliseconds timeout);

    // True when the server closes the connection (end of stream or reset) within the timeout, without sending
    // anything more.
    [[nodiscard]] bool wait_closed(std::chrono::milliseconds timeout);

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

  private:
    // Appends what arrives to buffer_; false on end of stream, error or deadline.
    bool fill(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
    bool read_exact(std::size_t n, std::string& out, std::chrono::steady_clock::time_point deadline);

    UniqueFd fd_;
    std::uint16_t port_;
    std::string buffer_;
};

// The request's bytes as HttpConnection sends them.
[[nodiscard]] std::string format_request(std::uint16_t port, std::string_view method, std::string_view target,
                                         HeaderList const& headers, std::string_view body);

// One request on a fresh connection. Throws std::runtime_error when no answer arrives.
[[nodiscard]] HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                        HeaderList const& headers = {}, std::string_view body = {});

} // namespace morvane::test
