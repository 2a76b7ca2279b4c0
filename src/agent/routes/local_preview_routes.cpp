/*
 * Serves local files and their preview copies with byte ranges, and reports the state of a file's
 * high-quality copy. Both routes read the path with required_param and depend on the agent token
 * or the key of the file's opening. Disk work and tool runs happen in one noexcept job on the
 * blocking pool. local_preview_with opens the file once, lets resolve_local_preview_path pick the
 * original or a copy, and maps the job's Kind to a status. The body then reads from that open
 * descriptor, sliced by local_byte_range.
 */
#include "agent/routes/local_preview_routes.h"

#include "agent/agent_token.h"
#include "agent/blocking_pool.h"
#include "agent/query.h"
#include "agent/resolve/json_text.h"
#include "agent/responses.h"
#include "agent/routes/route_param.h"
#include "preview/local_access.h"
#include "preview/local_preview.h"
#include "preview/preview_files.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"

#include <algorithm>
#include <memory>

namespace morvane::http::routes {

namespace {

// Every byte must be printable ASCII, from space to tilde; a Range value with control or non-ASCII
// bytes is treated as malformed and gets the whole file.
bool visible_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Content-Length and content_length both equal the slice length, not the file size; the FileSlice
// reads through the shared descriptor, not the path.
Response file_answer(unsigned status, std::string_view content_type, std::filesystem::path const& file,
                     std::shared_ptr<UniqueFd const> descriptor, std::uint64_t start, std::uint64_t length,
                     std::optional<std::string> content_range) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", std::string{content_type}},
                        {"Accept-Ranges", "bytes"},
                        {"Content-Length", std::to_string(length)}};
    if (content_range) {
        response.headers.emplace_back("Content-Range", std::move(*content_range));
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    // No page of another site may embed the file, even as media it cannot read: that alone tells its length and
    // picture size.
    response.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
    response.body = FileSlice{file, start, length, std::move(descriptor)};
    response.content_length = length;
    return response;
}

// The path is quoted as a JSON string so the status answer can be assembled by hand.
std::string path_text(std::filesystem::path const& path) {
    return json_text::quote(path.native());
}

} // namespace

// Starts from the whole file, 0..size-1, and narrows only for one "a-b" or "a-". Example with size
// 1000: "bytes=100-2000" gives 100..999, "bytes=-500" keeps 0..999 because a missing start is
// ignored, and "bytes=1000-" is unsatisfiable.
ByteRange local_byte_range(std::string_view value, std::uint64_t size) {
    // For an empty file last is also 0, and start 0 is not below size, so the range is
    // unsatisfiable and no byte of an empty file is promised.
    std::uint64_t const last = size == 0 ? 0 : size - 1;
    ByteRange range{0, last, true};
    if (visible_ascii(value) && value.starts_with("bytes=")) {
        // Repeated prefixes are all stripped, so "bytes=bytes=5-9" reads as 5-9.
        while (value.starts_with("bytes=")) {
            value.remove_prefix(6);
        }
        auto const wanted = strings::trim(value);
        auto const dash = wanted.find('-');
        // A second dash, as in a list like "0-1,5-6", leaves the whole file.
        bool const two_parts = dash != std::string::npos && wanted.find('-', dash + 1) == std::string::npos;
        if (two_parts && dash > 0) {
            // An unreadable start becomes 0 instead of a refusal.
            range.start = strings::parse_u64(wanted.substr(0, dash)).value_or(0);
            auto const second = std::string_view{wanted}.substr(dash + 1);
            if (!second.empty()) {
                if (auto const end = strings::parse_u64(second)) {
                    // An end past the file is clipped to the last byte; an unreadable end keeps
                    // the last byte.
                    range.end = std::min(*end, last);
                }
            }
        }
    }
    if (range.start >= size) {
        range.satisfiable = false;
        return range;
    }
    // An end before the start is raised to the start, so "bytes=9-3" on a large enough file serves
    // the single byte 9.
    range.end = std::max(std::min(range.end, last), range.start);
    return range;
}

// Matching is exact, so "MP4" falls through to application/octet-stream.
std::string_view local_content_type(std::string_view ext) {
    if (ext == "mp4" || ext == "m4v") {
        return "video/mp4";
    }
    if (ext == "mov") {
        return "video/quicktime";
    }
    if (ext == "webm") {
        return "video/webm";
    }
    if (ext == "mkv") {
        return "video/x-matroska";
    }
    if (ext == "avi") {
        return "video/x-msvideo";
    }
    return "application/octet-stream";
}

// Each &-separated pair is compared whole and without percent-decoding, so "pcm_fix=10" and
// "xpcm_fix=1" do not count.
bool pcm_fix_requested(std::string_view query) {
    while (true) {
        auto const amp = query.find('&');
        if (query.substr(0, amp) == "pcm_fix=1") {
            return true;
        }
        if (amp == std::string_view::npos) {
            return false;
        }
        query.remove_prefix(amp + 1);
    }
}

boost::asio::awaitable<std::optional<Response>> local_proxy_status(Request const& request, AppHandlePtr /*app*/) {
    auto decoded = required_param(request.query(), "path", Occurrence::First);
    if (auto* refusal = std::get_if<Response>(&decoded)) {
        co_return std::move(*refusal);
    }
    // What becomes of an opened file's copy is told only to the page that opened it.
    auto const key = query_first(request.query(), "key").value_or("");
    // The key is checked against the decoded path; without the token or a matching key the answer
    // is the same 404 as for a missing file, revealing nothing about the copy.
    if (!agent_token::is_valid(request) && !key_opens(std::get<std::string>(decoded), key)) {
        co_return text_response(404, "not_a_file");
    }
    // Named, then moved in: a capturing lambda written inside the co_await expression is destroyed twice by g++ 12.
    auto job = [file = std::get<std::string>(std::move(decoded))]() noexcept -> std::string {
        try {
            auto const copy = hq_proxy_path(std::filesystem::path{file});
            // A held lock wins over size: a copy still being written may already be over the
            // threshold.
            if (lock_is_active(lock_path_of(copy))) {
                return R"({"status":"encoding"})";
            }
            // A copy of 65536 bytes or less counts as not started.
            if (regular_file_size(copy) > 65536) {
                return R"({"status":"ready","path":)" + path_text(copy) + "}";
            }
            return R"({"status":"not_started"})";
        } catch (...) {
            return R"({"status":"not_started"})"; // no usable preview folder: nothing was made
        }
    };
    // This job runs on the default lane, not the guarded one the export routes use.
    auto const answer = co_await blocking::run_blocking(std::move(job));
    co_return json_response(200, answer);
}

boost::asio::awaitable<std::optional<Response>> local_preview(Request const& request, AppHandlePtr /*app*/) {
    return local_preview_with(request, paths::bundled_tools());
}

boost::asio::awaitable<std::optional<Response>> local_preview_with(Request const& request, paths::ToolResolver tools) {
    auto decoded = required_param(request.query(), "path", Occurrence::First);
    if (auto* refusal = std::get_if<Response>(&decoded)) {
        co_return std::move(*refusal);
    }
    // pcm_fix, token and key are read before the job, so the job captures plain values.
    bool const pcm_fix = pcm_fix_requested(request.query());
    bool const token = agent_token::is_valid(request);
    std::string key{query_first(request.query(), "key").value_or("")};

    // Everything that touches the disk or starts tools runs in one blocking job that never throws. The file is
    // opened once; what is served is that descriptor (or a copy's), never the path opened again.
    enum class Kind { Refused, Panicked, Failed, NotFile, CannotOpen, Ready };
    struct Prepared {
        Kind kind = Kind::Ready;
        std::string text; // the preparation's error text, or the served path
        std::shared_ptr<local_files::OpenedFile const> file;
    };
    auto job = [file = std::get<std::string>(std::move(decoded)), key = std::move(key), pcm_fix, token,
                tools]() noexcept {
        Prepared p;
        try {
            std::filesystem::path const path{file};
            auto opened = open_servable_local_file(path, key, token);
            if (auto const* error = std::get_if<local_files::OpenError>(&opened)) {
                // Without the token every open failure gives the same 404, so such a caller cannot
                // tell a missing file from an unreadable one; with the token, NotFile gives 404
                // and other errors give 403.
                p.kind = !token                                      ? Kind::Refused
                         : *error == local_files::OpenError::NotFile ? Kind::NotFile
                                                                     : Kind::CannotOpen;
                return p;
            }
            // Shared so the resolver and the result can hold the same open file.
            auto source =
                std::make_shared<local_files::OpenedFile const>(std::move(std::get<local_files::OpenedFile>(opened)));
            auto result = resolve_local_preview_path(path, source, pcm_fix, tools);
            if (auto const* error = std::get_if<PreviewError>(&result)) {
                p.kind = Kind::Failed;
                p.text = error->text;
                return p;
            }
            auto const& served = std::get<std::filesystem::path>(result);
            p.text = served.native();
            // When the resolver keeps the original, the descriptor opened and checked above is
            // served.
            if (served == path) {
                p.file = std::move(source);
                return p;
            }
            // A copy in the preview folder, which is this user's alone.
            auto copy = local_files::OpenedFile::open(served, local_files::Links::RefuseLast);
            if (auto const* error = std::get_if<local_files::OpenError>(&copy)) {
                p.kind = *error == local_files::OpenError::NotFile ? Kind::NotFile : Kind::CannotOpen;
                return p;
            }
            p.file =
                std::make_shared<local_files::OpenedFile const>(std::move(std::get<local_files::OpenedFile>(copy)));
        } catch (...) {
            p.kind = Kind::Panicked;
        }
        return p;
    };
    auto prepared = co_await blocking::run_blocking(std::move(job));
    // Refused and NotFile share one answer, so both look like a missing file.
    switch (prepared.kind) {
    case Kind::Refused:
    case Kind::NotFile:
        co_return text_response(404, "not_a_file");
    case Kind::Panicked:
        co_return text_response(500, "preview_resolution_panicked");
    case Kind::Failed:
        co_return text_response(500, prepared.text);
    case Kind::CannotOpen:
        co_return text_response(403, "cannot_open");
    case Kind::Ready:
        break;
    }
    std::filesystem::path const served{prepared.text};
    // The size is taken from the opened file, not the path, so lengths and ranges match what the
    // descriptor reads.
    auto const size = prepared.file->size();
    // The body reads the descriptor that was checked; the alias keeps the whole open file alive with it.
    std::shared_ptr<UniqueFd const> const descriptor{prepared.file, &prepared.file->descriptor()};

    auto const ext_native = served.extension().native();
    // extension() keeps the leading dot, which is dropped so ".mp4" matches "mp4"; a name without
    // an extension gives an empty view and octet-stream.
    std::string_view ext = ext_native.empty() ? std::string_view{} : std::string_view{ext_native}.substr(1);
    // An extension that is not valid UTF-8 changes under lossy_utf8 and is typed as octet-stream
    // instead of being matched.
    auto const content_type = text::lossy_utf8(ext) == ext ? local_content_type(ext) : local_content_type("");

    auto const range_header = request.header("range");
    if (!range_header) {
        co_return file_answer(200, content_type, served, descriptor, 0, size, std::nullopt);
    }
    auto const range = local_byte_range(*range_header, size);
    if (!range.satisfiable) {
        auto response = text_response(416, "range_not_satisfiable");
        set_header(response.headers, "Content-Range", "bytes */" + std::to_string(size));
        co_return response;
    }
    // Bounds are inclusive: 100..999 is 900 bytes.
    auto const length = range.end - range.start + 1;
    co_return file_answer(206, content_type, served, descriptor, range.start, length,
                          "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
                              std::to_string(size));
}

} // namespace morvane::http::routes
