#include "preview/target_protection.h"
#include "preview/url_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace morvane::http {
namespace {

namespace ip = boost::asio::ip;

TEST(IpIsBlocked, RangesTable) {
    struct Row {
        char const* address;
        bool blocked;
    };
    constexpr Row rows[] = {
        {"0.0.0.0", true},
        {"0.0.0.1", true},
        {"0.255.255.255", true},
        {"1.0.0.1", false},
        {"10.1.2.3", true},
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"169.254.1.1", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.10", true},
        {"192.0.2.5", true},
        {"198.51.100.7", true},
        {"203.0.113.9", true},
        {"224.0.0.1", true},
        {"239.255.255.255", true},
        {"255.255.255.255", true},
        {"240.0.0.1", true},
        {"100.64.0.1", false},
        {"198.17.255.255", false},
        {"198.18.0.1", true},
        {"198.19.255.255", true},
        {"198.20.0.1", false},
        {"8.8.8.8", false},
        {"::", true},
        {"::1", true},
        {"::2", true},
        {"ff02::1", true},
        {"fc00::1", true},
        {"fdff::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", true},
        {"feff::1", true},
        {"100::1", true},
        {"100:0:0:1::1", true}, // dummy prefix
        {"2001:db8::1", true},
        {"3fff::1", true},
        {"5f00::1", true},
        {"2001:2::1", true},
        {"2001:10::1", true},
        {"2001:5::1", true}, // unassigned protocol space
        {"2001:1::4", true},
        {"2001:1::2", false}, // TURN anycast
        {"2001:3::1", false}, // AMT
        {"2001:4:112::1", false},
        {"2001:20::1", false},
        {"2001:200::1", false}, // past 2001::/23
        {"192.0.0.1", true},
        {"192.0.0.170", true},
        {"192.0.0.9", false}, // PCP anycast
        {"192.88.99.1", true},
        {"192.0.1.1", false},
        {"::ffff:0:127.0.0.1", true}, // IPv4-translated
        {"::ffff:0:192.0.0.8", true},
        {"::ffff:0:8.8.8.8", false},
        {"::ffff:1:8.8.8.8", true},
        {"4000::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"::127.0.0.1", true},
        {"::10.0.0.1", true},
        {"::8.8.8.8", false},
        {"64:ff9b::127.0.0.1", true},
        {"64:ff9b::192.168.0.1", true},
        {"64:ff9b::8.8.8.8", false},
        {"64:ff9b:1::8.8.8.8", true},
        {"64:ff9b:1:ffff::1", true},
        {"2002:7f00:1::1", true},
        {"2002:a00:1::1", true},
        {"2002:808:808::1", false},
        {"2001:0:808:808::80ff:fffe", true},  // Teredo client 127.0.0.1
        {"2001:0:808:808::f5ff:fffe", true},  // client 10.0.0.1
        {"2001:0:a00:1::f7f7:f7f7", true},    // server 10.0.0.1
        {"2001:0:808:808::f7f7:f7f7", false}, // server and client 8.8.8.8
        {"2001:1::1", false},
        {"2606:4700::1111", false},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(ip_is_blocked(ip::make_address(row.address)), row.blocked) << row.address;
    }
}

// Node's view of each address's host, so the table checks our verdict on the host a browser would use.
std::vector<std::string> node_hostnames(std::vector<std::string> const& inputs) {
    std::string const script =
        "const a=JSON.parse(process.argv[1]);console.log(JSON.stringify(a.map(u=>{try{return new "
        "URL(u).hostname}catch(e){return null}})))";
    std::string arg = nlohmann::json(inputs).dump();
    std::string quoted = "'";
    for (char c : arg) {
        quoted += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
    }
    quoted += "'";
    std::string const cmd = "node -e \"" + script + "\" " + quoted;
    std::unique_ptr<FILE, decltype(&::pclose)> pipe{::popen(cmd.c_str(), "r"), &::pclose};
    std::string out;
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe.get())) {
        out += buf;
    }
    auto const parsed = nlohmann::json::parse(out);
    std::vector<std::string> hosts;
    for (auto const& h : parsed) {
        hosts.push_back(h.is_null() ? "<invalid>" : h.get<std::string>());
    }
    return hosts;
}

TEST(IsBlockedPreviewTarget, JudgesTheHostTheBrowserSees) {
    struct Row {
        char const* url;
        bool blocked;
    };
    std::vector<Row> const rows = {
        {"http://127.0.0.1/v.mp4", true},
        {"http://0x7f000001/", true},
        {"http://0x7f.1/", true},
        {"http://0177.0.0.1/", true},
        {"http://127.1/", true},
        {"http://2130706433/", true},
        {"http://10.0.0.1/", true},
        {"https://192.168.1.10:8443/x", true},
        {"http://100.64.0.1/", false},
        {"http://[::1]/", true},
        {"http://[::ffff:127.0.0.1]/", true},
        {"http://[fe80::1]/", true},
        {"http://[2001:db8::1]/", true},
        {"http://[::ffff:0:7f00:1]/", true},
        {"http://192.88.99.1/", true},
        {"http://localhost/", true},
        {"http://LocalHost:8080/", true},
        {"http://x.localhost/", true},
        {"http://a.local/", true},
        {"http://localhost.example.com/", false},
        {"http://u:p@10.0.0.1@example.com/", false},
        {"http://example.com@10.0.0.1/", true},
        {"https://cdn.example.com/v.mp4?x=1", false},
        {"not a url", true},
        {"mailto:a@b.c", true},
    };
    std::vector<std::string> inputs;
    for (auto const& r : rows) {
        inputs.emplace_back(r.url);
    }
    auto const hosts = node_hostnames(inputs);
    ASSERT_EQ(hosts.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto const ours = url::parse_absolute(rows[i].url);
        std::string const our_host = ours ? ours->host : "<invalid>";
        if (hosts[i] != "" && our_host != "") {
            EXPECT_EQ(our_host, hosts[i]) << rows[i].url;
        }
        EXPECT_EQ(is_blocked_preview_target(rows[i].url), rows[i].blocked) << rows[i].url << " host " << hosts[i];
    }
}

TEST(IsBlockedPreviewTarget, AnAddressThatLibcurlReadsAsAnotherHostIsRefused) {
    using namespace std::string_literals;
    // To a browser each of these names example.com; libcurl, which fetches it, reads up to a NUL and takes a
    // backslash as part of the user information, and so would fetch 127.0.0.1.
    EXPECT_FALSE(is_blocked_preview_target("http://127.0.0.1:22@example.com/"s));
    EXPECT_TRUE(is_blocked_preview_target("http://127.0.0.1:22\0@example.com/"s));
    EXPECT_TRUE(is_blocked_preview_target("https://cdn.example.com/v.mp4\0"s));
    EXPECT_TRUE(is_blocked_preview_target("http://example.com\\@127.0.0.1/"));
    EXPECT_TRUE(is_blocked_preview_target("http://example.com\\@100.64.0.1/"));
    // Spellings that both read alike stay allowed.
    for (auto const* same : {"http://ex%61mple.com/", "https://WWW.Example.COM./a", "http:/example.com/v.mp4",
                             "http://[2606:4700::1111]:8080/"}) {
        EXPECT_FALSE(is_blocked_preview_target(same)) << same;
    }
}

TEST(ResolvesToBlockedIp, UsesTheInjectedResolverInOrder) {
    std::vector<std::string> asked;
    TargetPolicy policy;
    policy.resolver = [&](std::string const& host, std::uint16_t port) -> std::optional<std::vector<ip::address>> {
        asked.push_back(host + ":" + std::to_string(port));
        if (host == "private.test") {
            return std::vector{ip::make_address("8.8.8.8"), ip::make_address("192.168.1.10")};
        }
        if (host == "public.test") {
            return std::vector{ip::make_address("8.8.4.4")};
        }
        if (host == "empty.test") {
            return std::vector<ip::address>{};
        }
        return std::nullopt;
    };
    ScopedTargetPolicy scoped{policy};
    EXPECT_TRUE(resolves_to_blocked_ip("https://private.test/v.mp4"));
    EXPECT_FALSE(resolves_to_blocked_ip("http://public.test:8080/"));
    EXPECT_FALSE(resolves_to_blocked_ip("http://missing.test/")); // a failed lookup is left to the connect guard
    EXPECT_FALSE(resolves_to_blocked_ip("http://empty.test/"));
    EXPECT_FALSE(resolves_to_blocked_ip("http://10.0.0.1/")); // literals were judged by the target test
    EXPECT_TRUE(resolves_to_blocked_ip("nonsense"));
    EXPECT_EQ(asked,
              (std::vector<std::string>{"private.test:443", "public.test:8080", "missing.test:80", "empty.test:80"}));
}

TEST(ResolvesToBlockedIp, SystemResolverSeesLocalhost) {
    // "localhost" resolves through /etc/hosts without any network.
    auto const addresses = system_resolve("localhost", 80);
    ASSERT_TRUE(addresses.has_value());
    ASSERT_FALSE(addresses->empty());
    EXPECT_TRUE(ip_is_blocked(addresses->front()));
}

} // namespace
} // namespace morvane::http
