#include "agent/agent_token.h"

#include "platform/unique_fd.h"
#include "platform/write_all.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <cstddef>
#include <system_error>

namespace morvane::agent_token {

std::string make_token(RandomSource source) {
    std::array<unsigned char, 24> bytes{};
    ssize_t filled = -1;
    do {
        filled = source(bytes.data(), bytes.size(), 0);
    } while (filled < 0 && errno == EINTR);
    if (filled != static_cast<ssize_t>(bytes.size())) {
        int const error = filled < 0 ? errno : EIO;
        throw std::system_error{error, std::generic_category(), "system random number generator"};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0xF]);
    }
    return text;
}

std::string const& token() {
    // A failed first use leaves no token behind: the next reader tries again.
    static std::string const value = make_token(::getrandom);
    return value;
}

void write_for_scripts(AppHandle const& app) {
    try {
        auto const dir = app.app_data_dir();
        if (!dir) {
            return;
        }
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        if (ec) {
            return;
        }
        auto const path = *dir / kFileName;
        UniqueFd fd{::open(path.c_str(), O_CREAT | O_TRUNC | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600)};
        if (!fd) {
            return;
        }
        // An existing file keeps its old mode through O_CREAT; narrow it before the secret goes in.
        (void)::fchmod(fd.get(), 0600);
        (void)write_all(fd.get(), token());
    } catch (...) {
        // Scripts simply find no token file.
    }
}

bool is_valid(http::Request const& request) noexcept {
    std::string const* expected = nullptr;
    try {
        expected = &token();
    } catch (...) {
        return false; // no token could be made, so none can match
    }
    auto const value = request.header(kHeader);
    if (!value) {
        return false;
    }
    for (char c : *value) {
        auto const u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) {
            return false;
        }
    }
    return value->size() == expected->size() && sodium_memcmp(value->data(), expected->data(), expected->size()) == 0;
}

} // namespace morvane::agent_token
