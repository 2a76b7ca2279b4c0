// The compiled-in configuration: the plugin allow-list and the opener's address rule.
#include <gtest/gtest.h>

#include <string>

#include "shell/config/app_config.h"

using namespace morvane;

namespace {

// Pins the compiled-in identity and main-window values, so changing any of them in the
// configuration also means changing this test.
TEST(Config, IdentityAndWindow) {
    EXPECT_EQ(config::PRODUCT_NAME, "Morvane");
    EXPECT_EQ(config::VERSION, "0.1.46");
    EXPECT_EQ(config::IDENTIFIER, "com.morvane");
    EXPECT_EQ(config::MAIN_WINDOW.width, 1280);
    EXPECT_EQ(config::MAIN_WINDOW.height, 800);
    EXPECT_TRUE(config::MAIN_WINDOW.resizable);
    // Only the length of the updater key is pinned here; its content is not checked.
    EXPECT_EQ(config::UPDATER_PUBKEY.size(), 152u);
}

TEST(Config, TheMainWindowMayCallExactlyTheGrantedPluginCommands) {
    // The allow-list size is pinned, so adding or removing a granted command changes this count.
    // The loop below also shows that the grant depends on the window label: the same command
    // passes for "main" and fails for "other".
    EXPECT_EQ(config::allowed_plugin_commands().size(), 95u);
    for (char const* granted : {"plugin:dialog|open", "plugin:shell|open", "plugin:app|version", "plugin:updater|check",
                                "plugin:process|restart", "plugin:window|title"}) {
        EXPECT_TRUE(config::plugin_command_allowed("main", granted)) << granted;
        EXPECT_FALSE(config::plugin_command_allowed("other", granted)) << granted;
    }
    for (char const* refused : {"plugin:window|set_position", "plugin:dialog|save", "plugin:fs|read_file",
                                "plugin:shell|execute", "plugin:process|exit", "plugin:dialog|open "}) {
        EXPECT_FALSE(config::plugin_command_allowed("main", refused)) << refused;
    }
}

TEST(Config, OpenerAcceptsOnlyMailPhoneAndWebAddresses) {
    struct Case {
        std::string address;
        bool allowed;
    };
    // The rule is case-sensitive on the scheme, as the uppercase HTTPS case shows. It needs
    // something after "mailto:", and it refuses a host that starts with a slash or a hyphen or
    // that spans a line feed.
    for (auto const& c : std::vector<Case>{
             {"https://morvane.app/download", true},
             {"http://a.b", true},
             {"mailto:support@morvane.app?subject=x", true},
             {"tel:0123", true},
             {"https://ab", true},                 // the word run may be one character
             {"https://\xC3\xA9xample.org", true}, // a Unicode word character
             {"https://a", false},                 // ".+" needs one more character
             {"https://a\nb", false},
             {"https://-x.org", false},
             {"https:///etc/passwd", false},
             {"file:///etc/passwd", false},
             {"HTTPS://example.org", false},
             {"javascript:alert(1)", false},
             {"mailto:", false},
             {"", false},
         }) {
        EXPECT_EQ(config::opener_allows(c.address), c.allowed) << c.address;
    }
}

} // namespace
