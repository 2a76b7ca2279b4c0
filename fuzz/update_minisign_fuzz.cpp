// minisign texts from the update server: public keys, Base64, and signatures checked against a fixed key. Only the
// one text that key signed (the seeds hold its signatures) may verify, whatever else the signature file says.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/updates/minisign.h"

#include "fuzz/fuzz_check.h"

using namespace morvane::updates;

namespace {

constexpr std::string_view kSigned = "morvane fuzz payload";

minisign::PublicKey const& seed_key() {
    static minisign::PublicKey const key = [] {
        auto parsed = minisign::parse_public_key("RWSYUYE0sZ+aZn+Y92sDKolL14FfnvcY1iUVyaG34w6gGqU4Slshewnf");
        morvane::fuzz::require(parsed.ok());
        return std::move(parsed).value();
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    FuzzedDataProvider in{data, size};
    auto const selector = in.ConsumeIntegral<std::uint8_t>();
    auto const payload = in.ConsumeRandomLengthString(256);
    auto const text = in.ConsumeRemainingBytesAsString();

    switch (selector % 4) {
    case 0:
        (void)minisign::parse_public_key(text);
        break;
    case 1:
        (void)minisign::parse_public_key_base64(text);
        break;
    case 2:
        if (auto const decoded = minisign::base64_decode(text); decoded.ok()) {
            morvane::fuzz::require(decoded.value().size() <= text.size());
        }
        break;
    default:
        if (auto const result = minisign::verify(seed_key(), text, payload); result.ok()) {
            morvane::fuzz::require(payload == kSigned);
        } else {
            morvane::fuzz::require(result.error().find("signature") != std::string::npos);
        }
    }
    return 0;
}
