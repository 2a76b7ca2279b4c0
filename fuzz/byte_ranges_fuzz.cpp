// The range texts of the preview proxy: a client's Range header and an upstream's Content-Range.
#include <cstdint>
#include <string>

#include "preview/byte_ranges.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text{reinterpret_cast<char const*>(data), size};

    auto const range = http::parse_preview_range(http::Headers{{"Range", text}});
    fuzz::require(range.kind != http::ParsedRange::Kind::Absent);
    if (range.kind == http::ParsedRange::Kind::Valid && range.range.end) {
        fuzz::require(*range.range.end >= range.range.start);
    }
    // Another header's value is never read as a range.
    fuzz::require(http::parse_preview_range(http::Headers{{"Content-Range", text}}).kind ==
                  http::ParsedRange::Kind::Absent);

    // What was read is what the numbers say: written out again, the text reads the same.
    if (auto const content = http::parse_content_range(text)) {
        auto const again =
            http::parse_content_range("bytes " + std::to_string(content->start) + "-" + std::to_string(content->end) +
                                      "/" + std::to_string(content->total));
        fuzz::require(again == content);
    }
    (void)http::visible_ascii(text);
    return 0;
}
