#include "platform/file_name.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace morvane::file_name {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Controls, the line and paragraph separators and the format characters (general categories Cc, Zl, Zp, Cf).
constexpr Range kHidden[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool hidden(char32_t c) {
    return std::any_of(std::begin(kHidden), std::end(kHidden), [c](Range r) { return c >= r.first && c <= r.last; });
}

// The scalar value that starts text and its length in bytes; nothing for a byte that starts no UTF-8 sequence
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text) {
    auto const lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) {
        return std::pair{static_cast<char32_t>(lead), std::size_t{1}};
    }
    // The lead byte's form: its marker bits, the sequence's length and the least value that needs that length.
    struct Form {
        unsigned char mask;
        unsigned char marker;
        std::size_t length;
        char32_t minimum;
    };
    constexpr Form kForms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
    auto const form = std::find_if(std::begin(kForms), std::end(kForms),
                                   [lead](Form const& f) { return (lead & f.mask) == f.marker; });
    if (form == std::end(kForms)) {
        return std::nullopt;
    }
    std::size_t const length = form->length;
    char32_t const minimum = form->minimum;
    char32_t value = lead & static_cast<unsigned char>(~form->mask);
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{value, length};
}

} // namespace

std::string clean(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        auto const scalar = decode(name);
        std::size_t const length = scalar ? scalar->second : 1;
        if (!scalar || scalar->first == U'/' || hidden(scalar->first)) {
            out.push_back('_');
        } else {
            out.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return out;
}

std::string fit(std::string_view stem, std::string_view suffix) {
    auto const cleaned = clean(stem);
    std::string_view kept{cleaned};
    std::size_t const room = kNameMax > suffix.size() ? kNameMax - suffix.size() : 0;
    if (kept.size() > room) {
        std::size_t end = room;
        while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) {
            --end;
        }
        kept = kept.substr(0, end);
    }
    return std::string{kept} + std::string{suffix};
}

} // namespace morvane::file_name
