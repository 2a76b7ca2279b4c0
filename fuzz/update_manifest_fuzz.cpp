// The update feed as a hostile or broken server sends it.
#include <cstdint>
#include <string_view>

#include "shell/updates/manifest.h"
#include "shell/updates/version.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text{reinterpret_cast<char const*>(data), size};
    auto const manifest = updates::parse_manifest(text);
    if (manifest.ok()) {
        (void)updates::parse_version(manifest.value().version);
    } else {
        fuzz::require(!manifest.error().empty());
    }
    return 0;
}
