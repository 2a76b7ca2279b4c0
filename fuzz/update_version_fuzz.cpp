// Feed versions: parsing, and the precedence order over two of them (a total order: antisymmetric, reflexive).
#include <fuzzer/FuzzedDataProvider.h>

#include <compare>
#include <cstdint>

#include "shell/updates/version.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in{data, size};
    // One input gives both texts: the first up to 64 characters, the second the rest.
    auto const first = in.ConsumeRandomLengthString(64);
    auto const second = in.ConsumeRemainingBytesAsString();
    auto const a = updates::parse_version(first);
    auto const b = updates::parse_version(second);
    if (a) {
        // Any parsed version compares equal to itself.
        fuzz::require(updates::compare(*a, *a) == std::strong_ordering::equal);
    }
    if (a && b) {
        auto const ab = updates::compare(*a, *b);
        auto const ba = updates::compare(*b, *a);
        // Swapping the operands must flip the sign or keep equality, so the order is
        // antisymmetric.
        fuzz::require((ab < 0 && ba > 0) || (ab > 0 && ba < 0) || (ab == 0 && ba == 0));
    }
    return 0;
}
