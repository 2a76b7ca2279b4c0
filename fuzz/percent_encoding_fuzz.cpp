// Percent-encoding both ways over arbitrary bytes: decoding never grows the text, and encoding round-trips.
#include <cstdint>
#include <string>
#include <string_view>

#include "toolchain/percent_encoding.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const bytes{reinterpret_cast<char const*>(data), size};

    auto const decoded = text::percent_decode(bytes);
    fuzz::require(decoded.size() <= bytes.size());

    auto const encoded = text::percent_encode(bytes);
    for (char const c : encoded) {
        fuzz::require(c > 0x20 && c < 0x7F);
    }
    fuzz::require(text::percent_decode(encoded) == bytes);
    return 0;
}
