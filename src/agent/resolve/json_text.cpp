/*
 * Builds a JSON string literal by first replacing invalid UTF-8 and then escaping byte by byte,
 * which works because every byte that needs escaping is ASCII and so never part of a multibyte
 * sequence.
 */
#include "agent/resolve/json_text.h"

#include "toolchain/text.h"

namespace morvane::json_text {

std::string quote(std::string_view text) {
    std::string const clean = text::lossy_utf8(text);
    std::string out;
    out.reserve(clean.size() + 2);
    out.push_back('"');
    for (char const c : clean) {
        auto const b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (b < 0x20 || b == 0x7F) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

} // namespace morvane::json_text
