// The command table as the interface reaches it: every command through the dispatcher, with its exact results
// and error texts; plugin commands only within the allow-list.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "preview/local_access.h"
#include "shell/commands/plugin_commands.h"
#include "shell/commands/register.h"
#include "shell/config/app_config.h"
#include "shell/fake_desktop.h"
#include "shell/support.h"
#include "support/media_fixtures.h"
#include "support/range_server.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"

namespace fs = std::filesystem;
using namespace morvane;
using nlohmann::json;

namespace {

class CommandTable : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::shared_ptr<test::RecordingAppHandle> app =
        std::make_shared<test::RecordingAppHandle>(dir / "data" / "com.morvane");
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
    test::TestBundle bundle;
    test::RangeServer feed;
    int restarts = 0;
    shell::CommandDispatcher dispatcher{app, [](std::function<void()> task) { task(); }};

    void SetUp() override {
        bundle.shell_tool("yt-dlp", "echo 2099.01.02");
        commands::CommandSetup const setup{
            .desktop = desktop,
            .tools = bundle.resolver(),
            .updater = {.endpoint = feed.url("/latest.json"),
                        .pubkey = std::string{config::UPDATER_PUBKEY},
                        .current_version = "0.1.46",
                        .platform = "linux-x86_64",
                        .executable = bundle.macos_dir() / "morvane"},
            .update_timing = {},
            .update_log = [](std::string_view) {},
            .restart =
                [this] {
                    ++restarts;
                    return shell::fail("restart refused in tests");
                },
            .web_engine_version = "2.50.1",
        };
        commands::register_commands(dispatcher, setup);
        // What the plugins add when the program starts them.
        commands::add_opener_commands(dispatcher, setup.desktop);
        commands::add_dialog_commands(dispatcher, setup.desktop);
        commands::add_process_commands(dispatcher, setup.restart);
        commands::add_updater_commands(dispatcher, setup.updater);
    }

    // The command's value, or its error text prefixed with "error: ".
    json call(std::string const& name, json args = json::object()) {
        auto const r = dispatcher.run(name, std::move(args));
        return r.ok() ? r.json() : json("error: " + r.error_text());
    }
};

TEST_F(CommandTable, ExportFolderRoundTrip) {
    fs::create_directories(dir / "Exports");
    test::write_file(dir / "file.txt", "x");
    auto const folder = (dir / "Exports").string();

    EXPECT_EQ(call("get_export_path"), json(nullptr));
    EXPECT_EQ(call("set_export_path", {{"path", " " + folder + "\n"}}), json(nullptr));
    EXPECT_EQ(call("get_export_path"), json(folder));
    EXPECT_EQ(call("set_export_path", {{"path", (dir / "file.txt").string()}}), json("error: path is not a directory"));
    EXPECT_EQ(call("set_export_path", {{"path", (dir / "missing").string()}}), json("error: path is not a directory"));
    EXPECT_EQ(call("get_export_path"), json(folder));
    EXPECT_EQ(call("clear_export_path"), json(nullptr));
    EXPECT_EQ(call("get_export_path"), json(nullptr));
    EXPECT_EQ(call("clear_export_path"), json(nullptr));
}

TEST_F(CommandTable, MissingOrMistypedArgumentsAreRefusedBeforeTheBody) {
    EXPECT_EQ(call("set_export_path"),
              json("error: invalid args `path` for command `set_export_path`: command set_export_path missing "
                   "required key path"));
    EXPECT_EQ(call("open_export_folder", {{"path", 3}}),
              json("error: invalid args `path` for command `open_export_folder`: invalid type: number, expected a "
                   "string"));
    EXPECT_EQ(call("open_support_email", {{"subject", true}}),
              json("error: invalid args `subject` for command `open_support_email`: invalid type: boolean, expected "
                   "a string"));
    EXPECT_TRUE(desktop->opened_uris.empty());
    EXPECT_TRUE(desktop->opened_folders.empty());
}

TEST_F(CommandTable, DesktopCommands) {
    EXPECT_EQ(call("open_export_folder", {{"path", "  "}}), json("error: path is empty"));
    EXPECT_EQ(call("open_export_folder", {{"path", "/no/such/folder"}}), json(nullptr));
    EXPECT_EQ(desktop->opened_folders, std::vector<std::string>{"/no/such/folder"});

    desktop->clipboard = "  https://example.com/watch?v=1 \n";
    EXPECT_EQ(call("read_clipboard_text"), json("https://example.com/watch?v=1"));

    EXPECT_EQ(call("open_support_email", {{"subject", nullptr}, {"context", nullptr}}), json(nullptr));
    EXPECT_EQ(call("open_support_email"), json(nullptr));
    ASSERT_EQ(desktop->opened_uris.size(), 2u);
    EXPECT_EQ(desktop->opened_uris[0], desktop->opened_uris[1]);
    EXPECT_TRUE(desktop->opened_uris[0].starts_with(
        "mailto:support@morvane.app?subject=Morvane%20support%20%28Morvane%200.1.46%29&body=Hi%20Morvane"));
    EXPECT_NE(desktop->opened_uris[0].find("yt-dlp%202099.01.02%0A"), std::string::npos);

    desktop->open_error = "no mail program";
    EXPECT_EQ(call("open_support_email", {{"subject", "Export"}, {"context", "clip 3 failed"}}),
              json("error: no mail program"));
    EXPECT_NE(desktop->opened_uris.back().find("subject=Export%20%28Morvane%200.1.46%29"), std::string::npos);
}

TEST_F(CommandTable, DefaultExportFolderIsTheDownloadFolder) {
    test::ScopedEnv home{"HOME", dir.path().string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
    fs::create_directories(dir / "Downloads");
    EXPECT_EQ(call("get_default_export_dir"), json((dir / "Downloads").string()));
}

TEST_F(CommandTable, LocalVideoInfoAnswersForAFixture) {
    auto const answer = call("get_local_video_info", {{"path", test::media::h264_aac_mp4().string() + " \n"}});
    ASSERT_TRUE(answer.is_array()) << answer;
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_NEAR(answer[0].get<double>(), 2.0, 0.1);
    EXPECT_EQ(answer[1], "h264");
    EXPECT_EQ(answer[2], "aac");
    EXPECT_EQ(answer[3], 90);
    // The key of this opening, for the page's preview addresses of the file (by its trimmed path).
    EXPECT_TRUE(http::key_opens(test::media::h264_aac_mp4(), answer[4].get<std::string>())) << answer;

    EXPECT_EQ(call("get_local_video_info", {{"path", (dir / "none.mp4").string()}}), json("error: not a file"));
    bundle.remove_tool("ffprobe");
    auto const missing = call("get_local_video_info", {{"path", test::media::h264_aac_mp4().string()}});
    EXPECT_NE(missing.get<std::string>().find("ffprobe"), std::string::npos) << missing;
}

TEST_F(CommandTable, UnknownAndUngrantedCommandsAreRefused) {
    EXPECT_EQ(call("nope"), json("error: command nope not found"));
    EXPECT_EQ(call("Get_export_path"), json("error: command Get_export_path not found"));
    EXPECT_EQ(call("plugin:window|set_position"), json("error: command plugin:window|set_position not found"));
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", "/etc/passwd"}}),
              json("error: command plugin:fs|read_text_file not found"));
    for (char const* name :
         {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|shell_version",
          "plugin:shell|open", "plugin:dialog|open", "plugin:process|restart", "plugin:updater|check"}) {
        EXPECT_TRUE(dispatcher.has(name)) << name;
        EXPECT_TRUE(config::plugin_command_allowed("main", name)) << name;
    }
}

TEST_F(CommandTable, AppIdentityAndRestart) {
    EXPECT_EQ(call("plugin:app|version"), json(std::string{config::VERSION}));
    EXPECT_EQ(call("plugin:app|name"), json("Morvane"));
    EXPECT_EQ(call("plugin:app|identifier"), json("com.morvane"));
    EXPECT_EQ(call("plugin:app|shell_version"), json("2.50.1"));
    EXPECT_EQ(call("plugin:process|restart"), json("error: restart refused in tests"));
    EXPECT_EQ(restarts, 1);
}

TEST_F(CommandTable, TheOpenerKeepsToItsPattern) {
    EXPECT_EQ(call("plugin:shell|open", {{"path", "file:///etc/passwd"}}),
              json("error: the opener does not open file:///etc/passwd: only mail, telephone and web addresses are "
                   "allowed"));
    EXPECT_EQ(call("plugin:shell|open", {{"path", "javascript:alert(1)"}}).get<std::string>().substr(0, 6), "error:");
    EXPECT_TRUE(desktop->opened_uris.empty());
    EXPECT_EQ(call("plugin:shell|open", {{"path", "https://morvane.app/download"}}), json(nullptr));
    EXPECT_EQ(desktop->opened_uris, std::vector<std::string>{"https://morvane.app/download"});
}

TEST_F(CommandTable, TheFileDialogAnswersAPathAListOrNull) {
    desktop->dialog_answer = {"/videos/a.mp4"};
    EXPECT_EQ(call("plugin:dialog|open", {{"options",
                                           {{"directory", false},
                                            {"multiple", false},
                                            {"filters", {{{"name", "Video"}, {"extensions", {"mp4", "mov"}}}}}}}}),
              json("/videos/a.mp4"));
    ASSERT_EQ(desktop->dialog_requests.size(), 1u);
    EXPECT_FALSE(desktop->dialog_requests[0].directory);
    ASSERT_EQ(desktop->dialog_requests[0].filters.size(), 1u);
    EXPECT_EQ(desktop->dialog_requests[0].filters[0].extensions, (std::vector<std::string>{"mp4", "mov"}));

    desktop->dialog_answer = {"/a", "/b"};
    EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"multiple", true}}}}), json({"/a", "/b"}));
    desktop->dialog_answer = {};
    EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}), json(nullptr));
    EXPECT_TRUE(desktop->dialog_requests.back().directory);
}

TEST_F(CommandTable, UpdateCheckAndInstallReachTheFeed) {
    feed.respond("/latest.json", [](auto const&) {
        return test::RangeServer::Reply{.body =
                                            R"({"version":"0.2.0","notes":"Faster","pub_date":"2026-12-01T00:00:00Z",
                        "platforms":{"linux-x86_64":{"url":"http://127.0.0.1:9/p","signature":"x"}}})"};
    });
    EXPECT_EQ(call("plugin:updater|check"), (json{{"available", true},
                                                  {"body", "Faster"},
                                                  {"currentVersion", "0.1.46"},
                                                  {"date", "2026-12-01T00:00:00Z"},
                                                  {"version", "0.2.0"}}));

    feed.respond("/latest.json", [](auto const&) {
        return test::RangeServer::Reply{.body = R"({"version":"0.1.46","platforms":{}})"};
    });
    EXPECT_EQ(call("plugin:updater|check"), json(nullptr));
    EXPECT_EQ(call("install_update"), json("error: no_update"));
    EXPECT_TRUE(app->events().empty());
}

} // namespace
