/*
 * Keeps two process-wide maps, each behind its own mutex: stream address to the credentials taken
 * from a yt-dlp format, and page address to its stream address. remember_preview_stream writes
 * both together, preview_stream_for_page reads the page map and then the stream map, and
 * with_preview_referer turns a stream's stored headers and cookie text into request headers.
 * Cookie text is split on semicolons and trimmed of Unicode white space before its pairs and
 * attributes are read.
 */
#include "preview/stream_credentials.h"

#include "toolchain/strings_util.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

namespace morvane::http {

namespace {

struct AuthTable {
    std::mutex mutex;
    std::unordered_map<std::string, StreamAuth> entries;
};
struct PageTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> entries;
};

AuthTable& PREVIEW_AUTHS() {
    static AuthTable table;
    return table;
}
PageTable& PREVIEW_PAGES() {
    static PageTable table;
    return table;
}

// Returns a copy, so the caller keeps the credentials after the lock is released; nullopt for an
// unknown stream.
std::optional<StreamAuth> auth_for(std::string_view stream_url) {
    auto& auths = PREVIEW_AUTHS();
    std::lock_guard lock{auths.mutex};
    auto it = auths.entries.find(std::string{stream_url});
    if (it == auths.entries.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Unicode white space as it can appear in a UTF-8 cookie text: ASCII space and controls, NEL, NBSP and the
// U+2000 block, line and paragraph separators, narrow NBSP, medium mathematical space, ideographic space.
std::size_t leading_space(std::string_view s) {
    auto const b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) {
        return 0;
    }
    if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) {
        return 1;
    }
    if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) {
        return 2;
    }
    if (s.size() >= 3) {
        // Only the lead byte's E0-EF pattern is tested below. Example: E3 80 80 gives 3<<12 | 0<<6
        // | 0 = 0x3000, the ideographic space.
        unsigned const cp = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        if ((b(0) & 0xF0) == 0xE0 && ((cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                                      cp == 0x205F || cp == 0x3000 || cp == 0x1680)) {
            return 3;
        }
    }
    return 0;
}

std::size_t trailing_space(std::string_view s) {
    // A tail counts only when leading_space consumes it whole: for x followed by C2 A0, the
    // one-byte tail A0 gives 0 and the two-byte tail C2 A0 gives 2.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        auto const tail = s.substr(s.size() - n);
        if (leading_space(tail) == n) {
            return n;
        }
    }
    return 0;
}

std::string_view unicode_trim(std::string_view s) {
    while (std::size_t n = leading_space(s)) {
        s.remove_prefix(n);
    }
    while (std::size_t n = trailing_space(s)) {
        s.remove_suffix(n);
    }
    return s;
}

} // namespace

void remember_preview_stream(std::string const& page_url, std::string const& stream_url, nlohmann::json const& format) {
    StreamAuth auth;
    // A format that is not an object, or has neither field, still stores an empty StreamAuth, and
    // with that the stream gets no service Referer.
    if (format.is_object()) {
        if (auto it = format.find("http_headers"); it != format.end() && it->is_object()) {
            for (auto const& [name, value] : it->items()) {
                auth.http_headers.emplace(name, value);
            }
        }
        if (auto it = format.find("cookies"); it != format.end() && it->is_string()) {
            auth.cookies = it->get<std::string>();
        }
    }
    auto& auths = PREVIEW_AUTHS();
    auto& pages = PREVIEW_PAGES();
    std::lock_guard auth_lock{auths.mutex};
    std::lock_guard page_lock{pages.mutex};
    // Checked before inserting, so the stream map can hold kPreviewTableLimit + 1 entries until
    // the next write clears both maps together.
    if (auths.entries.size() > kPreviewTableLimit) {
        auths.entries.clear();
        pages.entries.clear();
    }
    auths.entries.insert_or_assign(stream_url, std::move(auth));
    // A page remembered again points at its new stream; the old stream's entry stays until the
    // next clear.
    pages.entries.insert_or_assign(page_url, stream_url);
}

std::optional<std::pair<std::string, StreamAuth>> preview_stream_for_page(std::string const& page_url) {
    std::string stream;
    {
        auto& pages = PREVIEW_PAGES();
        std::lock_guard lock{pages.mutex};
        auto it = pages.entries.find(page_url);
        if (it == pages.entries.end()) {
            return std::nullopt;
        }
        stream = it->second;
    }
    auto auth = auth_for(stream);
    // Both maps are filled and cleared together under both locks, so this happens when a clear
    // falls between the two lookups.
    if (!auth) {
        return std::nullopt;
    }
    return std::pair{std::move(stream), std::move(*auth)};
}

void with_preview_referer(UpstreamRequest& request, std::string_view stream_url) {
    if (auto const auth = auth_for(stream_url)) {
        for (auto const& [name, value] : auth->http_headers) {
            if (value.is_string()) {
                request.headers.emplace_back(name, value.get<std::string>());
            }
        }
        std::string cookie;
        for (auto const& c : parse_yt_dlp_cookies(auth->cookies)) {
            // Example: a=1; Path=/; b="2" gives a=1; b=2, since parsed domains and paths are not
            // used here.
            cookie += (cookie.empty() ? "" : "; ") + c.name + "=" + c.value;
        }
        if (!cookie.empty()) {
            request.headers.emplace_back("Cookie", std::move(cookie));
        }
        // A remembered stream never falls through to the service Referer below.
        return;
    }
    auto const contains = [&](std::string_view needle) { return stream_url.find(needle) != std::string_view::npos; };
    if (contains("youtube.com") || contains("youtu.be")) {
        request.headers.emplace_back("Referer", "https://www.youtube.com/");
    } else if (contains("tiktok.com")) {
        request.headers.emplace_back("Referer", "https://www.tiktok.com/");
    } else if (contains("twimg.com") || contains("twitter.com") || contains("t.co")) {
        request.headers.emplace_back("Referer", "https://x.com/");
    }
}

std::vector<PreviewCookie> parse_yt_dlp_cookies(std::string_view text) {
    std::vector<PreviewCookie> out;
    while (true) {
        // substr(0, npos) yields the whole rest, so the last piece needs no trailing semicolon.
        auto const semi = text.find(';');
        auto const piece = unicode_trim(text.substr(0, semi));
        if (!piece.empty()) {
            auto const eq = piece.find('=');
            std::string_view const key = piece.substr(0, eq);
            std::string_view const value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            std::string const lower = strings::ascii_lower(key);
            // Attribute names match in any case and attach to the latest cookie; one that comes
            // before any cookie is dropped.
            if (lower == "path") {
                if (!out.empty()) {
                    out.back().path = std::string{value};
                }
            } else if (lower == "domain") {
                if (!out.empty()) {
                    out.back().domain = std::string{value};
                }
            } else if (lower == "secure" || lower == "expires" || lower == "max-age" || lower == "samesite" ||
                       lower == "httponly" || lower == "priority" || lower == "partitioned") {
                // attributes that do not travel in a Cookie header
            } else {
                std::string_view v = value;
                // Every leading and trailing double quote goes, unbalanced ones too, so two quotes
                // before x and one after give x.
                while (!v.empty() && v.front() == '"') {
                    v.remove_prefix(1);
                }
                while (!v.empty() && v.back() == '"') {
                    v.remove_suffix(1);
                }
                out.push_back(PreviewCookie{std::string{key}, std::string{v}, {}, "/"});
            }
        }
        if (semi == std::string_view::npos) {
            break;
        }
        // After a trailing semicolon the text is empty; its empty piece is skipped and the loop
        // ends.
        text.remove_prefix(semi + 1);
    }
    return out;
}

std::pair<std::size_t, std::size_t> preview_table_sizes() {
    std::size_t auths = 0;
    {
        std::lock_guard lock{PREVIEW_AUTHS().mutex};
        auths = PREVIEW_AUTHS().entries.size();
    }
    std::lock_guard lock{PREVIEW_PAGES().mutex};
    return {auths, PREVIEW_PAGES().entries.size()};
}

} // namespace morvane::http
