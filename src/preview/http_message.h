// The agent's request and response as every route and the preview layer see them. The connection task
// (agent/server) turns Beast messages into these and writes the answers, streaming a channel body frame by frame.
#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace morvane::http {

class BodyChannel;

// Header names as received; lookups compare names case-insensitively.
using Headers = std::vector<std::pair<std::string, std::string>>;

[[nodiscard]] std::optional<std::string_view> find_header(Headers const& headers, std::string_view name);
// Replaces every header of that name (case-insensitive) by one with the given value.
void set_header(Headers& headers, std::string_view name, std::string value);
// A character of an HTTP token (header names, media types). ASCII only: the process runs in the user's locale,
// and a NUL is never one.
[[nodiscard]] bool is_token_char(unsigned char c) noexcept;

struct Request {
    std::string method; // "GET", "HEAD", ...
    std::string target; // path and query as received ("/resolve?url=...")
    Headers headers;
    std::string body; // read whole before the route runs, for the routes that take a body

    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
        return find_header(headers, name);
    }
    [[nodiscard]] std::string_view path() const;  // before "?"; "/" when empty
    [[nodiscard]] std::string_view query() const; // after "?"; empty when none
};

// A slice of a file on disk, sent as the body (with sendfile where the system allows it). With `file` set, the
// slice is read through that descriptor, opened when the answer was made, so it is the very file that was checked
// then even if the path has been replaced since; otherwise the path is opened when the body is written.
struct FileSlice {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::shared_ptr<UniqueFd const> file;
};

struct Response {
    unsigned status = 200;
    Headers headers;
    // A complete body, a file slice, or a channel that a producer fills while the answer is written.
    std::variant<std::string, FileSlice, std::shared_ptr<BodyChannel>> body;
    // For channel bodies: the announced length (Content-Length), else the body is sent chunked.
    std::optional<std::uint64_t> content_length;
    // HEAD answers: headers only, Content-Length as given.
    bool head_only = false;
};

} // namespace morvane::http
