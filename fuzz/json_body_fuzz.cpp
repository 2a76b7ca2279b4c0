// Request bodies read as JSON: whatever a client sends, an accepted document is nested no deeper than the limit and
// is exactly what the plain reader makes of the text.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/json_body.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;
using nlohmann::json;

namespace {

std::size_t depth_of(json const& document) {
    std::size_t deepest = 0;
    std::vector<std::pair<json const*, std::size_t>> pending{{&document, 0}};
    while (!pending.empty()) {
        auto const [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth + 1);
        for (auto const& child : *node) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text{reinterpret_cast<char const*>(data), size};
    auto const body = http::parse_json_body(text);
    auto const plain = json::parse(text, nullptr, false);
    if (body) {
        fuzz::require(depth_of(*body) <= http::kMaxJsonDepth);
        fuzz::require(!plain.is_discarded() && *body == plain);
    } else if (!plain.is_discarded()) {
        fuzz::require(depth_of(plain) > http::kMaxJsonDepth);
    }
    return 0;
}
