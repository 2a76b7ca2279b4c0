/*
 * Runs blocking libcurl transfers into memory for the updater's two fetch functions. Each call
 * fills a Transfer record that both callbacks share. The write callback appends to the body,
 * enforces the byte cap and reports chunks. The progress callback checks the abandon flag. perform
 * sets up one easy handle, runs it to completion on the calling thread and turns curl's outcome
 * into a Result.
 */
#include "shell/updates/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace morvane::updates {

using shell::fail;
using shell::Result;

namespace {

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

void global_init() {
    static std::once_flag once;
    // call_once runs the global initialisation a single time, even when the first transfers start
    // on several threads at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    // Kept so the write callback can ask curl for the announced content length.
    CURL* handle = nullptr;
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
    ChunkFn const* on_chunk = nullptr;
    std::atomic<bool> const* abandon = nullptr;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t const n = size * count;
    // Returning 0 instead of n makes curl end the transfer; too_large lets perform report the
    // size. Example: a body of 900 bytes, a cap of 1000 and a chunk of 200 give 1100, so the chunk
    // is refused.
    if (t.body.size() + n > t.max_bytes) {
        t.too_large = true;
        return 0;
    }
    t.body.append(data, n);
    if (t.on_chunk != nullptr && *t.on_chunk) {
        curl_off_t length = -1;
        std::optional<std::uint64_t> announced;
        // curl reports -1 when no length was announced, so a negative value leaves `announced`
        // empty.
        if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            announced = static_cast<std::uint64_t>(length);
        }
        (*t.on_chunk)(n, announced);
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto const& t = *static_cast<Transfer*>(user);
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which perform reports
    // as abandoned.
    return t.abandon != nullptr && t.abandon->load() ? 1 : 0;
}

Result<std::string> perform(std::string const& url, Transfer& t, std::optional<std::chrono::seconds> time_limit,
                            std::string const& ca_file) {
    global_init();
    Easy easy{curl_easy_init()};
    if (!easy) {
        return fail("could not start an HTTP transfer");
    }
    CURL* h = easy.get();
    t.handle = h;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A download that starts on https stays on https: a redirect must not hand the package to a plain-http host.
    bool const secure = url.size() >= 6 && curl_strnequal(url.c_str(), "https:", 6) != 0;
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // Keeps curl from using signals, since transfers run on worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Morvane-Updater");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress callbacks are off by default; turning them on is what lets on_progress see
    // `abandon`.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (!ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    }
    if (time_limit) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(time_limit->count()));
    }
    CURLcode const rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        return std::move(t.body);
    }
    // Tested before the return code, because a refused chunk shows up as an ordinary write error.
    if (t.too_large) {
        return fail("the response is larger than " + std::to_string(t.max_bytes) + " bytes");
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        return fail("the download was abandoned");
    }
    // errbuf holds curl's detailed message when curl wrote one; otherwise the generic text for the
    // code is used.
    std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return fail(std::move(text));
}

} // namespace

Result<std::string> fetch_text(std::string const& url, std::size_t max_bytes, std::chrono::seconds time_limit,
                               std::string const& ca_file) {
    Transfer t;
    t.max_bytes = max_bytes;
    return perform(url, t, time_limit, ca_file);
}

Result<std::string> fetch_package(std::string const& url, std::size_t max_bytes, ChunkFn const& on_chunk,
                                  std::atomic<bool> const& abandon, std::string const& ca_file) {
    Transfer t;
    t.max_bytes = max_bytes;
    t.on_chunk = &on_chunk;
    t.abandon = &abandon;
    // No time limit here, so a slow but steady package download is never cut off; stalls are for
    // the caller to detect.
    return perform(url, t, std::nullopt, ca_file);
}

} // namespace morvane::updates
