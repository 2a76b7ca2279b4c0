/*
 * Trims leading and trailing white space from UTF-8 text. It decodes one scalar value at a time
 * and tests it against a fixed set of white-space code points. Malformed bytes decode as U+FFFD,
 * which is not white space, so they stop the trim and stay in the result.
 */
#include "shell/trim.h"

#include <cstdint>

namespace morvane::shell {

namespace {

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the scalar value at s[i] (valid or not); `len` receives its byte length (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) noexcept {
    auto const b0 = static_cast<unsigned char>(s[i]);
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up cannot start a sequence.
    if (b0 >= 0x80 && (b0 < 0xC0 || b0 >= 0xF8)) {
        len = 1;
        return 0xFFFD;
    }
    std::size_t const need = b0 < 0x80 ? 0 : b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    // The last byte needed, s[i + need], must lie inside the text: need 2 at i 3 of a 6-byte text
    // reads up to index 5 and passes.
    if (i + need >= s.size()) {
        len = 1;
        return 0xFFFD;
    }
    // The lead byte keeps only its payload bits: 0x3F >> need gives 0x1F, 0x0F and 0x07 for the
    // two-, three- and four-byte forms.
    char32_t c = need == 0 ? b0 : (b0 & (0x3F >> need));
    for (std::size_t k = 1; k <= need; ++k) {
        auto const b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    len = need + 1;
    return c;
}

} // namespace

std::string_view trim(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 1;
        if (!is_white_space(decode_at(s, begin, len))) {
            break;
        }
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last scalar value.
        std::size_t start = end - 1;
        // Walks back over at most three continuation bytes and never past begin.
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) {
            --start;
        }
        std::size_t len = 1;
        char32_t const c = decode_at(s, start, len);
        // A value whose decoded length does not end exactly at `end` is a malformed tail, so
        // trimming stops there.
        if (start + len != end || !is_white_space(c)) {
            break;
        }
        end = start;
    }
    return s.substr(begin, end - begin);
}

} // namespace morvane::shell
