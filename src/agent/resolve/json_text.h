// Strings inside hand-built JSON answers. Every answer text that carries an outside string (a path, a tool's
// message, an upstream error) goes through quote(), so no such string can break the answer's syntax.
#pragma once

#include <string>
#include <string_view>

namespace morvane::json_text {

// The string as a JSON string literal with its quotes: invalid UTF-8 replaced by U+FFFD, quotation mark and
// reverse solidus escaped, every control character (below 0x20, and 0x7F) written as \u00XX. Everything
// else, non-ASCII text included, is kept as it is, so ordinary texts come out unchanged between the quotes.
[[nodiscard]] std::string quote(std::string_view text);

} // namespace morvane::json_text
