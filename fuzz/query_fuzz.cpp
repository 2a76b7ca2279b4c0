// A request's query as a hostile client writes it: the pair lookups, the UTF-8 percent-decoding of the agent and the
// required preview parameters built on both.
#include <fuzzer/FuzzedDataProvider.h>

#include "agent/query.h"
#include "agent/routes/route_param.h"
#include "toolchain/percent_encoding.h"
#include "toolchain/text.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in{data, size};
    auto const key = in.ConsumeRandomLengthString(16);
    auto const query = in.ConsumeRemainingBytesAsString();

    for (auto const found : {http::query_first(query, key), http::query_last(query, key)}) {
        if (found) {
            fuzz::require(!found->empty());
            // A value is a view into the query itself.
            fuzz::require(found->data() >= query.data() &&
                          found->data() + found->size() <= query.data() + query.size());
        }
    }
    if (auto const decoded = http::percent_decode(query)) {
        fuzz::require(text::valid_utf8(*decoded));
        fuzz::require(*decoded == text::percent_decode(query));
        fuzz::require(decoded->size() <= query.size());
    }
    for (auto const occurrence : {http::routes::Occurrence::First, http::routes::Occurrence::Last}) {
        auto const param = http::routes::required_param(query, "url", occurrence);
        if (auto const* value = std::get_if<std::string>(&param)) {
            fuzz::require(!value->empty() && text::valid_utf8(*value));
        }
    }
    return 0;
}
