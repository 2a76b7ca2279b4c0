#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/event_broadcast.h"

using namespace morvane::shell;

TEST(BridgeMessages, ParsesCommandAndArguments) {
    auto const full = bridge::parse_message(R"({"cmd":"set_export_path","args":{"path":"/tmp/x"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->command, "set_export_path");
    EXPECT_EQ(full->args["path"], "/tmp/x");

    auto const bare = bridge::parse_message(R"({"cmd":"agent_token"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->args.is_object() && bare->args.empty());

    for (auto const bad : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":3})", R"({"cmd":null})"}) {
        EXPECT_FALSE(bridge::parse_message(bad)) << bad;
    }
}

TEST(BridgeMessages, RepliesCarryValueOrErrorText) {
    EXPECT_EQ(bridge::encode_reply(CommandResult::value("abc")), R"({"ok":true,"value":"abc"})");
    EXPECT_EQ(bridge::encode_reply(CommandResult::value()), R"({"ok":true,"value":null})");
    EXPECT_EQ(bridge::encode_reply(CommandResult::error("path is not a directory")),
              R"({"error":"path is not a directory","ok":false})");
    // Text from the system may hold invalid UTF-8: it must still make valid JSON.
    auto const odd = bridge::encode_reply(CommandResult::error(std::string{"bad \xFF byte \"q\""}));
    auto const parsed = nlohmann::json::parse(odd);
    EXPECT_EQ(parsed["error"], "bad \xEF\xBF\xBD byte \"q\"");
}

TEST(EventBatch, DeliversEveryEventInOrderAndNullsAPayloadThatIsNotJson) {
    std::vector<PendingEvent> const batch{
        {"export-progress", R"({"percent":50})"},
        {"weird \"name\"\n", "[1,2]"},
        {"broken", "{not json"},
        {"text", R"("</script>\u2028")"},
    };
    auto const script = event_batch_script(batch);
    std::string const prefix = "window.__MORVANE__&&window.__MORVANE__.__dispatch(";
    ASSERT_EQ(script.rfind(prefix, 0), 0u) << script;
    ASSERT_TRUE(script.ends_with(");"));
    auto const items = nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["event"], "export-progress");
    EXPECT_EQ(items[0]["payload"]["percent"], 50);
    EXPECT_EQ(items[1]["event"], "weird \"name\"\n");
    EXPECT_EQ(items[1]["payload"], nlohmann::json::array({1, 2}));
    EXPECT_TRUE(items[2]["payload"].is_null());
    EXPECT_EQ(items[3]["payload"], "</script>\u2028");
}
