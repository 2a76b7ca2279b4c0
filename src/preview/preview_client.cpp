/*
 * Sends preview requests (GET or HEAD only) upstream through libcurl. Each request is an
 * UpstreamTransfer, one easy handle driven by its own multi handle on the calling thread; all
 * transfers of a client share connections, TLS sessions and DNS answers through
 * PreviewClient::Shared. PreviewClient::send builds a transfer, waits for the final answer's
 * headers, and follows 301/302/303/307/308 itself, checking each target against the policy and
 * dropping Cookie and Authorization when the origin changes. Every socket is opened through
 * open_socket, which refuses peers the policy blocks. The body is then pulled chunk by chunk
 * through UpstreamResponse::read_chunk, which pauses the transfer while too many bytes wait
 * unread.
 */
#include "preview/preview_client.h"

#include "preview/target_protection.h"
#include "preview/url_address.h"
#include "preview/url_host.h"
#include "toolchain/strings_util.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace morvane::http {

namespace ip = boost::asio::ip;

namespace {

// visited starts with the first address and a redirect is followed only while it holds at most 9
// addresses, so at most 9 redirects are followed; the 10th redirect answer is returned as it is.
constexpr std::size_t kMaxRedirectChain = 9;
// The longest a step waits when it made no progress, and so about how often read_chunk consults
// its stop callback while nothing arrives.
constexpr int kPollMillis = 200;
// Body bytes held per transfer before the transfer pauses until they are read: a slow reader must not make a
// transfer buffer what the network delivers meanwhile.
constexpr std::size_t kReadAhead = 64 * 1024;

// CR and LF are stripped only at the end, where libcurl leaves the CRLF of each header line.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};

// What libcurl is handed: the address as a browser would send it (our parser's serialisation, host included),
// plus where the connection goes (for a test resolver).
struct PreparedUrl {
    std::string url;
    std::string host; // as serialised, "[v6]" bracketed
    // 443 for https and 80 otherwise when the address names no port.
    std::uint16_t port = 0;
    // Only domain hosts go through the policy's resolver; IP literals are connected to directly
    // and still checked in open_socket.
    bool is_domain = false;
};

// Throws UpstreamError when the parser rejects the address.
PreparedUrl prepare_url(std::string const& input) {
    auto address = url::parse_http_address(input);
    if (!address) {
        throw UpstreamError{"invalid upstream address"};
    }
    auto const& host = address->host;
    std::uint16_t const port = host.port ? *host.port : (host.scheme == "https" ? 443 : 80);
    return PreparedUrl{std::move(address->href), host.host, port, host.kind == url::HostKind::Domain};
}

std::string origin_of(std::string const& u) {
    auto const h = url::parse_absolute(u);
    if (!h) {
        return {};
    }
    return h->scheme + "://" + h->host + ":" + std::to_string(h->port ? *h->port : 0);
}

// Other 3xx answers (300, 304, …) are returned as the final answer.
bool is_followed_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// The name must be a non-empty run of token characters; the value may not hold CR, LF or NUL (the
// view is built with length 3 so the NUL is part of the set), which would let a value add lines to
// the request.
bool valid_header(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); })) {
        return false;
    }
    return value.find_first_of(std::string_view{"\r\n\0", 3}) == std::string_view::npos;
}

// One libcurl share handle for connections, TLS sessions and the DNS cache, used by transfers on
// any thread; libcurl calls lock and unlock around each use with this object as user data.
struct PreviewClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        share = curl_share_init();
        if (share == nullptr) {
            throw UpstreamError{"curl_share_init failed"};
        }
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        // The destructor does not run for a half-built object, so a failed share kind cleans the
        // handle here before throwing.
        for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
            if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
                curl_share_cleanup(share);
                throw UpstreamError{"curl share setup failed"};
            }
        }
    }
    Shared(Shared const&) = delete;
    Shared& operator=(Shared const&) = delete;
    ~Shared() { curl_share_cleanup(share); }

    // One mutex per kind of shared data; the access kind is ignored, so every lock is exclusive.
    // The modulo keeps the index inside the array.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
    }
};

// One request on the wire: an easy handle driven by its own multi handle on the calling thread.
class UpstreamTransfer {
  public:
    // Checks the address, method and headers, pins the resolver's addresses, then configures the
    // easy handle and adds it to the multi handle; any failure throws before added_ is set.
    UpstreamTransfer(CURLSH* share, TargetPolicy policy, UpstreamRequest const& request) : policy_{std::move(policy)} {
        PreparedUrl const target = prepare_url(request.url);
        url_ = request.url;
        if (request.method != "GET" && request.method != "HEAD") {
            throw UpstreamError{"unsupported upstream method"};
        }
        for (auto const& [name, value] : request.headers) {
            if (!valid_header(name, value)) {
                throw UpstreamError{"invalid header " + name};
            }
            // A header with an empty value is written "Name;", libcurl's form for sending it empty
            // ("Name:" would remove the header instead).
            std::string const line = value.empty() ? name + ";" : name + ": " + value;
            curl_slist* next = curl_slist_append(headers_.get(), line.c_str());
            if (next == nullptr) {
                throw UpstreamError{"out of memory"};
            }
            // curl_slist_append returns the head of the list, which is the pointer already owned
            // once the list is non-empty; releasing first keeps reset from freeing the list it is
            // handed.
            headers_.release();
            headers_.reset(next);
        }
        if (policy_.resolver && target.is_domain) {
            auto const addresses = policy_.resolver(target.host, target.port);
            if (!addresses || addresses->empty()) {
                throw UpstreamError{"name lookup failed"};
            }
            std::string entry = target.host + ":" + std::to_string(target.port) + ":";
            for (std::size_t i = 0; i < addresses->size(); ++i) {
                auto const& a = (*addresses)[i];
                entry += (i ? "," : "") + (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string());
            }
            resolve_.reset(curl_slist_append(nullptr, entry.c_str()));
        }

        easy_.reset(curl_easy_init());
        multi_.reset(curl_multi_init());
        if (!easy_ || !multi_) {
            throw UpstreamError{"curl init failed"};
        }
        CURL* e = easy_.get();
        curl_easy_setopt(e, CURLOPT_URL, target.url.c_str());
        curl_easy_setopt(e, CURLOPT_SHARE, share);
        // libcurl must not use signals when used from several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Redirects are followed in send so every hop is checked against the policy and stripped
        // of credentials.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // An empty proxy turns off proxies taken from the environment.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_USERAGENT, std::string{kPreviewUserAgent}.c_str());
        // The body is relayed as upstream encoded it; only chunked transfer coding is removed.
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
        // libcurl keeps a pointer to these lists instead of a copy, so headers_ and resolve_ live
        // as long as the transfer.
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
        if (resolve_) {
            curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_.get());
        }
        if (!policy_.ca_file.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, policy_.ca_file.c_str());
        }
        if (request.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        }
        // Every connection attempt, on every address libcurl tries, passes the policy check first.
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &UpstreamTransfer::open_socket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &UpstreamTransfer::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &UpstreamTransfer::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) {
            throw UpstreamError{"curl multi setup failed"};
        }
        added_ = true;
    }
    UpstreamTransfer(UpstreamTransfer const&) = delete;
    UpstreamTransfer& operator=(UpstreamTransfer const&) = delete;
    ~UpstreamTransfer() {
        if (added_) {
            curl_multi_remove_handle(multi_.get(), easy_.get());
        }
    }

    // Drives the transfer until the final answer's headers are in (or it ended).
    void wait_for_headers() {
        // Throws through fail() when the transfer ended before a final answer's headers were
        // complete.
        while (!headers_done_ && !finished_) {
            step();
        }
        if (!headers_done_) {
            fail();
        }
    }

    // Answers the bytes gathered so far, nullopt at a clean end; throws when stop asks or the
    // transfer failed. Bytes already gathered are handed out before an error is raised.
    std::optional<std::string> read_chunk(std::function<bool()> const& stop) {
        while (pending_.empty() && !finished_) {
            if (stop && stop()) {
                throw UpstreamError{"stopped"};
            }
            if (paused_) {
                // Delivers what libcurl held back (through on_body) before the transfer goes on.
                paused_ = false;
                curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
                continue;
            }
            step();
        }
        if (!pending_.empty()) {
            return std::exchange(pending_, std::string{});
        }
        if (result_ != CURLE_OK) {
            fail();
        }
        return std::nullopt;
    }

    // Where the redirect leads, resolved against this request's address as a browser resolves it.
    [[nodiscard]] std::optional<std::string> redirect_target() const {
        auto const location = find_header(response_headers_, "Location");
        if (!location) {
            return std::nullopt;
        }
        auto target = url::resolve_http_address(url_, *location);
        return target ? std::optional{std::move(target->href)} : std::nullopt;
    }

    // Read by UpstreamResponse and PreviewClient::send.
    unsigned status_ = 0;
    Headers response_headers_;
    std::string url_;

  private:
    // One round of the multi handle. When it brought neither body bytes nor the end of the
    // headers, it waits on the sockets up to kPollMillis instead of spinning.
    void step() {
        std::size_t const pending_before = pending_.size();
        bool const headers_before = headers_done_;
        int running = 0;
        if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
            result_ = CURLE_FAILED_INIT;
            finished_ = true;
            return;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result_ = msg->data.result;
                finished_ = true;
            }
        }
        if (!finished_ && pending_.size() == pending_before && headers_done_ == headers_before) {
            curl_multi_poll(multi_.get(), nullptr, 0, kPollMillis, nullptr);
        }
    }

    // A refused peer is reported as blocked_target_host, whatever connection error libcurl
    // recorded for it.
    [[noreturn]] void fail() const {
        if (refused_peer_) {
            throw UpstreamError{"blocked_target_host"};
        }
        throw UpstreamError{std::string{"upstream: "} + curl_easy_strerror(result_)};
    }

    // Builds the peer address from the sockaddr (IPv4 converted from network order) and asks the
    // policy; other families, blocked peers and any exception answer CURL_SOCKET_BAD, which fails
    // that connection. SOCK_CLOEXEC keeps the socket from passing into executed child processes.
    static curl_socket_t open_socket(void* self_ptr, curlsocktype, curl_sockaddr* address) noexcept {
        auto* self = static_cast<UpstreamTransfer*>(self_ptr);
        try {
            ip::address peer;
            if (address->family == AF_INET) {
                auto const* sin = reinterpret_cast<sockaddr_in const*>(&address->addr);
                peer = ip::address_v4{ntohl(sin->sin_addr.s_addr)};
            } else if (address->family == AF_INET6) {
                auto const* sin6 = reinterpret_cast<sockaddr_in6 const*>(&address->addr);
                ip::address_v6::bytes_type bytes{};
                std::copy_n(sin6->sin6_addr.s6_addr, 16, bytes.begin());
                peer = ip::address_v6{bytes};
            } else {
                self->refused_peer_ = true;
                return CURL_SOCKET_BAD;
            }
            if (self->policy_.address_blocked(peer)) {
                self->refused_peer_ = true;
                return CURL_SOCKET_BAD;
            }
            return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        } catch (...) {
            self->refused_peer_ = true;
            return CURL_SOCKET_BAD;
        }
    }

    // A status line starts a new header block and clears the headers of any interim answer; the
    // status is read from the three characters after the first space ("HTTP/1.1 206 Partial" gives
    // 206). A blank line ends the block, but only a final answer (2xx and above, 101, or no
    // status) marks the headers done. Returning 0 on an exception makes libcurl abort the
    // transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) noexcept {
        auto* self = static_cast<UpstreamTransfer*>(self_ptr);
        std::size_t const n = size * count;
        try {
            std::string_view line{data, n};
            if (self->headers_done_) {
                return n; // trailers
            }
            if (line.substr(0, 5) == "HTTP/") {
                self->response_headers_.clear();
                auto const space = line.find(' ');
                self->status_ = space == std::string_view::npos
                                    ? 0
                                    : static_cast<unsigned>(std::atoi(std::string{line.substr(space + 1, 3)}.c_str()));
                return n;
            }
            if (trim(line).empty()) {
                // 1xx answers are followed by the real one.
                if (self->status_ >= 200 || self->status_ == 101 || self->status_ == 0) {
                    self->headers_done_ = true;
                }
                return n;
            }
            auto const colon = line.find(':');
            if (colon != std::string_view::npos) {
                self->response_headers_.emplace_back(std::string{line.substr(0, colon)},
                                                     std::string{trim(line.substr(colon + 1))});
            }
            return n;
        } catch (...) {
            return 0;
        }
    }

    // The first piece is always taken, even when larger than kReadAhead, so a transfer never
    // stalls with nothing to read. A later piece that would pass the limit pauses the transfer;
    // read_chunk resumes it once pending_ is drained.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) noexcept {
        auto* self = static_cast<UpstreamTransfer*>(self_ptr);
        try {
            if (!self->pending_.empty() && self->pending_.size() + size * count > kReadAhead) {
                self->paused_ = true;
                return CURL_WRITEFUNC_PAUSE; // libcurl keeps these bytes and hands them over again on resume
            }
            self->pending_.append(data, size * count);
            return size * count;
        } catch (...) {
            return 0;
        }
    }

    TargetPolicy policy_;
    std::unique_ptr<curl_slist, SlistDeleter> headers_;
    std::unique_ptr<curl_slist, SlistDeleter> resolve_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    bool added_ = false;
    bool headers_done_ = false;
    bool finished_ = false;
    bool refused_peer_ = false;
    bool paused_ = false;
    CURLcode result_ = CURLE_OK;
    std::string pending_;
};

// Each accessor forwards to the transfer, which stays alive as long as the response.
UpstreamResponse::UpstreamResponse(std::unique_ptr<UpstreamTransfer> transfer) : transfer_{std::move(transfer)} {}
UpstreamResponse::~UpstreamResponse() = default;
unsigned UpstreamResponse::status() const {
    return transfer_->status_;
}
Headers const& UpstreamResponse::headers() const {
    return transfer_->response_headers_;
}
std::optional<std::string_view> UpstreamResponse::header(std::string_view name) const {
    return find_header(transfer_->response_headers_, name);
}
std::string const& UpstreamResponse::url() const {
    return transfer_->url_;
}
std::optional<std::string> UpstreamResponse::read_chunk(std::function<bool()> const& stop) {
    return transfer_->read_chunk(stop);
}

PreviewClient::PreviewClient() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw UpstreamError{"curl_global_init failed"};
    }
    shared_ = std::make_unique<Shared>();
}

PreviewClient::~PreviewClient() = default;

// The policy is taken once and used for every hop. A redirect that cannot be followed (no target,
// too long a chain, blocked target) is returned as the answer itself.
std::unique_ptr<UpstreamResponse> PreviewClient::send(UpstreamRequest request) const {
    auto const policy = target_policy();
    std::vector<std::string> visited{request.url};
    for (;;) {
        auto transfer = std::make_unique<UpstreamTransfer>(shared_->share, policy, request);
        transfer->wait_for_headers();
        if (!is_followed_redirect(transfer->status_)) {
            return std::make_unique<UpstreamResponse>(std::move(transfer));
        }
        auto target = transfer->redirect_target();
        if (!target || visited.size() > kMaxRedirectChain || policy.target_blocked(*target)) {
            return std::make_unique<UpstreamResponse>(std::move(transfer));
        }
        // Credentials meant for one site do not travel to another.
        if (origin_of(*target) != origin_of(request.url)) {
            std::erase_if(request.headers, [](auto const& h) {
                return strings::iequals(h.first, "Cookie") || strings::iequals(h.first, "Authorization");
            });
        }
        visited.push_back(*target);
        request.url = std::move(*target);
    }
}

// Built once on first use; nullptr when construction failed, and every later call answers that
// same nullptr.
PreviewClient const* PREVIEW_CLIENT() {
    static std::unique_ptr<PreviewClient> const client = []() -> std::unique_ptr<PreviewClient> {
        try {
            return std::make_unique<PreviewClient>();
        } catch (...) {
            return nullptr;
        }
    }();
    return client.get();
}

} // namespace morvane::http
