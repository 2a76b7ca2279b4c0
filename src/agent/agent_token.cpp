#include "agent/agent_token.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"

#include <sodium.h>
#include <sys/random.h>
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
        folders::make_private_path(*dir);
        // A fresh owner-only file takes the name: never an old file's wider mode, never a half-written token.
        (void)atomic_file::write(*dir / kFileName, token(), 0600);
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
