#include "support/loopback_policy.h"

#include "preview/url_host.h"

namespace morvane::test {

http::TargetPolicy loopback_policy() {
    http::TargetPolicy policy;
    policy.target_blocked = [](std::string_view url) {
        auto const parsed = url::parse_absolute(url);
        if (parsed && parsed->kind == url::HostKind::Ipv4 && parsed->host == "127.0.0.1") {
            return false;
        }
        return http::is_blocked_preview_target(url);
    };
    policy.address_blocked = [](boost::asio::ip::address const& a) {
        // Any other address, ::1 included, is judged by the production check.
        return a != boost::asio::ip::make_address("127.0.0.1") && http::ip_is_blocked(a);
    };
    return policy;
}

} // namespace morvane::test
