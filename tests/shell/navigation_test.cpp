/*
 * Tests decide_navigation, which sorts each address into staying in the window, going to the
 * external opener or being refused. It is checked once for a same-window load and once for a
 * request to open a new window. Also tests opener::is_external, the prefix test for external
 * addresses.
 */
#include <gtest/gtest.h>

#include "shell/app_origin.h"
#include "shell/opener.h"

using namespace morvane::shell;

TEST(Navigation, KeepsTheWindowOnTheAppOriginAndSendsExternalAddressesOut) {
    struct Case {
        char const* uri;
        Navigation same_window;
        Navigation new_window;
    };
    // Only the app origin, with its host matched exactly, and about:blank stay in the window, and
    // never in a new window. Web, mail and phone addresses go out either way, whatever the
    // scheme's case and even on localhost; everything else is refused.
    Case const cases[] = {
        {"morvane://morvane.localhost/", Navigation::allow, Navigation::refuse},
        {"morvane://morvane.localhost/settings?x=1", Navigation::allow, Navigation::refuse},
        {"morvane://morvane.localhost", Navigation::allow, Navigation::refuse},
        {"morvane://morvane.localhost.evil/", Navigation::refuse, Navigation::refuse},
        {"morvane://other/", Navigation::refuse, Navigation::refuse},
        {"https://example.com/help", Navigation::open_externally, Navigation::open_externally},
        {"HTTP://example.com/", Navigation::open_externally, Navigation::open_externally},
        {"http://localhost:4000/ping", Navigation::open_externally, Navigation::open_externally},
        {"mailto:support@example.com?subject=x", Navigation::open_externally, Navigation::open_externally},
        {"tel:+331234", Navigation::open_externally, Navigation::open_externally},
        {"file:///etc/passwd", Navigation::refuse, Navigation::refuse},
        {"javascript:alert(1)", Navigation::refuse, Navigation::refuse},
        {"data:text/html,hi", Navigation::refuse, Navigation::refuse},
        {"about:blank", Navigation::allow, Navigation::refuse},
        {"ftp://example.com/", Navigation::refuse, Navigation::refuse},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(decide_navigation(c.uri, false), c.same_window) << c.uri;
        EXPECT_EQ(decide_navigation(c.uri, true), c.new_window) << c.uri;
    }
}

TEST(Navigation, ExternalPrefixes) {
    EXPECT_TRUE(opener::is_external("https://a"));
    EXPECT_TRUE(opener::is_external("Mailto:x"));
    EXPECT_FALSE(opener::is_external("https:/a"));
    EXPECT_FALSE(opener::is_external("http"));
    EXPECT_FALSE(opener::is_external(""));
    EXPECT_FALSE(opener::is_external("morvane://morvane.localhost/"));
}
