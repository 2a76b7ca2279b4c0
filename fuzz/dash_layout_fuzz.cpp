// The first bytes of an upstream's fragmented MP4: the top-level box walk and the sidx reading.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "preview/dash.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const bytes{reinterpret_cast<char const*>(data), size};

    if (auto const layout = dash::layout(bytes)) {
        // Both ranges lie inside the bytes that were read, the index after the initialisation.
        fuzz::require(layout->init_end < layout->index_start);
        fuzz::require(layout->index_start <= layout->index_end && layout->index_end < size);
        fuzz::require(layout->duration >= 0 && !std::isnan(layout->duration));
    }
    if (auto const seconds = dash::sidx_duration(bytes)) {
        fuzz::require(*seconds >= 0 && !std::isnan(*seconds));
    }
    return 0;
}
