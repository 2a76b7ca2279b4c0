// Every command of the program invoked from the page in the real window, with the program's command table
// (the shell's own commands and the command bodies), checking results, exact error texts and the update events.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/config/app_config.h"
#include "shell/fake_desktop.h"
#include "shell_gui/program_window.h"
#include "support/media_fixtures.h"
#include "support/range_server.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"

namespace fs = std::filesystem;
using namespace morvane;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class CommandSurface : public test::ProgramWindow {
  protected:
    // The fake yt-dlp tool only prints a version string. The updater fetches its feed from the
    // local range server, and its version and platform must match the manifest served in the
    // update test. restart always fails here.
    void SetUp() override {
        bundle.shell_tool("yt-dlp", "echo 2099.01.02");
        open_window(commands::CommandSetup{
            .desktop = desktop,
            .tools = bundle.resolver(),
            .updater = {.endpoint = feed.url("/latest.json"),
                        .pubkey = std::string{config::UPDATER_PUBKEY},
                        .current_version = "0.1.46",
                        .platform = "linux-x86_64",
                        .executable = bundle.macos_dir() / "morvane"},
            .update_timing = {},
            .update_log = [](std::string_view) {},
            .restart = [] { return shell::fail("not in tests"); },
            .web_engine_version = "test",
        });
    }

    // The command's value, or {"error": text} when it rejects.
    json invoke(std::string const& name, json const& args = json::object()) {
        // The name and arguments are serialized with json dump, so they arrive as JavaScript
        // literals. A rejection is caught in the page and returned as an {error: e} object instead
        // of throwing.
        return js("try { return await window.__MORVANE__.invoke(" + json(name).dump() + ", " + args.dump() +
                  "); } catch (e) { return {error: e}; }");
    }
    static json error(std::string const& text) { return json{{"error", text}}; }

    test::TestBundle bundle;
    test::RangeServer feed;
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
};

TEST_F(CommandSurface, EveryCommandAnswersFromThePage) {
    auto const token = invoke("agent_token");
    ASSERT_TRUE(token.is_string()) << token;
    // The token must be exactly 48 lowercase hexadecimal characters.
    EXPECT_EQ(token.get<std::string>().size(), 48u);
    EXPECT_EQ(token.get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);

    fs::create_directories(data / "Exports");
    test::write_file(data / "file.txt", "x");
    EXPECT_EQ(invoke("get_export_path"), json(nullptr));
    // Surrounding spaces and the newline are trimmed before the path is checked and stored, as the
    // following read shows.
    EXPECT_EQ(invoke("set_export_path", {{"path", "  " + (data / "Exports").string() + "\n"}}), json(nullptr));
    EXPECT_EQ(invoke("get_export_path"), json((data / "Exports").string()));
    EXPECT_EQ(invoke("set_export_path", {{"path", (data / "file.txt").string()}}), error("path is not a directory"));
    EXPECT_EQ(invoke("set_export_path", {{"path", (data / "gone").string()}}), error("path is not a directory"));
    // A call without the required key is rejected with the command table's argument error.
    EXPECT_EQ(invoke("set_export_path"),
              error("invalid args `path` for command `set_export_path`: command set_export_path missing required key "
                    "path"));
    EXPECT_EQ(invoke("clear_export_path"), json(nullptr));
    EXPECT_EQ(invoke("get_export_path"), json(nullptr));

    EXPECT_EQ(invoke("open_export_folder", {{"path", " "}}), error("path is empty"));
    // A path that does not exist is still accepted here. Only a blank path is rejected.
    EXPECT_EQ(invoke("open_export_folder", {{"path", "/no/such"}}), json(nullptr));
    desktop->clipboard = " copied \n";
    // Clipboard text is returned trimmed at both ends.
    EXPECT_EQ(invoke("read_clipboard_text"), json("copied"));
    EXPECT_TRUE(invoke("get_default_export_dir").is_string());
    // Null subject and context are accepted, and the command opens exactly one mailto address
    // through the fake desktop.
    EXPECT_EQ(invoke("open_support_email", {{"subject", nullptr}, {"context", nullptr}}), json(nullptr));
    ASSERT_EQ(desktop->opened_uris.size(), 1u);
    EXPECT_TRUE(desktop->opened_uris[0].starts_with("mailto:support@morvane.app?subject=Morvane%20support%20%28"));

    // The answer is an array of duration in seconds, video codec and audio codec. The fixture is
    // about two seconds long.
    auto const info = invoke("get_local_video_info", {{"path", test::media::h264_aac_mp4().string()}});
    ASSERT_TRUE(info.is_array()) << info;
    EXPECT_NEAR(info[0].get<double>(), 2.0, 0.1);
    EXPECT_EQ(info[1], "h264");
    EXPECT_EQ(info[2], "aac");
    EXPECT_EQ(invoke("get_local_video_info", {{"path", data.path().string()}}), error("not a file"));

    EXPECT_EQ(invoke("nope"), error("command nope not found"));
    // Plugin-prefixed commands not in the table get the same not-found error as unknown names.
    EXPECT_EQ(invoke("plugin:window|set_position"), error("command plugin:window|set_position not found"));
    EXPECT_EQ(invoke("plugin:app|version"), json(std::string{config::VERSION}));
    // The opener accepts only mail, telephone and web addresses, so a file URI is rejected with
    // the full explanation.
    EXPECT_EQ(invoke("plugin:shell|open", {{"path", "file:///etc/passwd"}}),
              error("the opener does not open file:///etc/passwd: only mail, telephone and web addresses are allowed"));
    EXPECT_EQ(invoke("plugin:shell|open", {{"path", "https://morvane.app/download"}}), json(nullptr));
    EXPECT_EQ(desktop->opened_uris.back(), "https://morvane.app/download");
    desktop->dialog_answer = {"/videos/a.mp4"};
    EXPECT_EQ(invoke("plugin:dialog|open", {{"options", {{"directory", false}, {"multiple", false}}}}),
              json("/videos/a.mp4"));
}

TEST_F(CommandSurface, UpdateProgressReachesThePageListeners) {
    // The manifest's package URL names a path, and the installer's attempts to download it end in
    // download_failed.
    feed.respond("/latest.json", [this](auto const&) {
        json const manifest{{"version", "0.2.0"},
                            {"platforms", {{"linux-x86_64", {{"url", feed.url("/gone.tar.gz")}, {"signature", "x"}}}}}};
        return test::RangeServer::Reply{.body = manifest.dump()};
    });
    EXPECT_EQ(invoke("plugin:updater|check")["version"], "0.2.0");

    // Subscribes before invoking so that no event is missed, then polls every 20 ms for up to 10
    // seconds until six events arrive, because events may arrive after the command's answer.
    auto const seen = js(R"(
        const events = [];
        const off = window.__MORVANE__.listen('update-progress', (p) => events.push(p));
        let answer;
        try { await window.__MORVANE__.invoke('install_update'); answer = 'resolved'; } catch (e) { answer = e; }
        // The events go out in batches on the main loop and may trail the command's answer: wait for the sixth.
        for (const deadline = Date.now() + 10000; events.length < 6 && Date.now() < deadline;) {
            await new Promise((r) => setTimeout(r, 20));
        }
        off();
        return {answer, events};)");
    EXPECT_EQ(seen["answer"], "download_failed");
    std::vector<std::string> phases;
    for (auto const& e : seen["events"]) {
        phases.push_back(e["phase"]);
    }
    // Three attempts, each announced as downloading and followed by retrying. The last retrying
    // event carries zero for both received and total.
    EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "retrying", "downloading", "retrying", "downloading",
                                                "retrying"}));
    EXPECT_EQ(seen["events"].back(), (json{{"phase", "retrying"}, {"received", 0}, {"total", 0}}));
}

} // namespace
