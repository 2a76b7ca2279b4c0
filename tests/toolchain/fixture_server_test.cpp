// The fault modes of the loopback fixture server that download tests rely on, checked with curl.
#include "support/fixture_server.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "toolchain/process.h"

namespace morvane::test {
namespace {

struct Fetched {
    int exit_code;
    std::string head; // status line and headers
    std::string body;
};

Fetched curl(std::string const& url, std::vector<std::string> extra = {}) {
    auto cmd = proc::command("/usr/bin/curl");
    cmd.add_args({"-sS", "-D", "/dev/stderr", "--max-time", "3"});
    cmd.add_args(extra);
    cmd.arg(url);
    auto const out = proc::run(cmd);
    return {out.status.code, out.err, out.out};
}

class FixtureServerTest : public ::testing::Test {
  protected:
    TempDir site;
    std::string content = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) {
            s += static_cast<char>('a' + i % 26);
        }
        return s;
    }();
    FixtureServerTest() { write_file(site / "f.mp4", content); }
};

TEST_F(FixtureServerTest, RangesAndFaults) {
    FixtureServer plain{site.path()};
    auto const ranged = curl(plain.url("f.mp4"), {"-r", "10-19"});
    EXPECT_NE(ranged.head.find("206"), std::string::npos);
    EXPECT_EQ(ranged.body, content.substr(10, 10));
    EXPECT_NE(curl(plain.url("missing.mp4")).head.find("404"), std::string::npos);
    EXPECT_EQ(plain.requests().size(), 2U);
    EXPECT_EQ(plain.requests()[0].header("range"), "bytes=10-19");

    FixtureServer whole{site.path(), {.ignore_range = true}};
    auto const full = curl(whole.url("f.mp4"), {"-r", "10-19"});
    EXPECT_NE(full.head.find("200"), std::string::npos);
    EXPECT_EQ(full.body, content);

    FixtureServer forbidding{site.path(), {.forbid_first = 1}};
    EXPECT_NE(curl(forbidding.url("f.mp4")).head.find("403"), std::string::npos);
    EXPECT_EQ(curl(forbidding.url("f.mp4")).body, content);

    FixtureServer closing{site.path(), {.close_after = 1000}};
    auto const cut = curl(closing.url("f.mp4"));
    EXPECT_NE(cut.exit_code, 0);
    EXPECT_EQ(cut.body, content.substr(0, 1000));

    FixtureServer stalling{site.path(), {.stall_after = 500}};
    auto const stalled = curl(stalling.url("f.mp4"), {"--max-time", "1"});
    EXPECT_EQ(stalled.exit_code, 28); // timed out
    EXPECT_EQ(stalled.body, content.substr(0, 500));
}

TEST_F(FixtureServerTest, HttpsWithTheTestAuthorityAndThrottle) {
    TestCa ca;
    FixtureServer secure{site.path(), {.tls = ca.server_files(), .throttle = 100'000}};
    EXPECT_EQ(secure.url("f.mp4").rfind("https://127.0.0.1:", 0), 0U);
    auto const fetched = curl(secure.url("f.mp4"), {"--cacert", ca.ca_file().string()});
    EXPECT_EQ(fetched.exit_code, 0) << fetched.head;
    EXPECT_EQ(fetched.body, content);
    EXPECT_NE(curl(secure.url("f.mp4")).exit_code, 0); // untrusted without the test authority
}

} // namespace
} // namespace morvane::test
