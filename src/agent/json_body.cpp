#include "agent/json_body.h"

#include <string>
#include <utility>

namespace morvane::http {

namespace {

using nlohmann::json;

// Walks the text without building anything (the reader keeps its own stack, it does not recurse) and stops at the
// first container that would open past the limit.
class DepthCheck final : public nlohmann::json_sax<json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, string_t const&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override { return false; }

  private:
    bool leave() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

} // namespace

std::optional<json> parse_json_body(std::string_view text) {
    DepthCheck check;
    if (!json::sax_parse(text, &check)) {
        return std::nullopt;
    }
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return std::optional<json>{std::move(parsed)};
}

} // namespace morvane::http
