// The interface's update notice in the real window with the embedded page: the shell's updater finds a signed
// package behind a loopback manifest, the page offers it, follows the download and installation, and the program
// restarts into the new version. A check that cannot reach the feed says why, in the page and in the log.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "shell/fake_desktop.h"
#include "shell/update_fixtures.h"
#include "shell_gui/program_window.h"
#include "support/range_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_bundle.h"

namespace fs = std::filesystem;
using namespace morvane;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Stands in for starting the installed program in place of this process (which never returns): it records the
// program it was asked to start and what that program now is. Returning makes the command answer a failure
// afterwards, which the test no longer looks at.
struct RelaunchProbe {
    std::atomic<bool> called{false};
    std::string program_text;
    std::string version_text;
    shell::Failure relaunch(fs::path const& executable) {
        program_text = test::read_file(executable);
        version_text = test::read_file(executable.parent_path().parent_path() / "Resources" / "version.txt");
        called = true;
        return shell::fail("the test keeps this process");
    }
};

class UpdateNotice : public test::ProgramWindow {
  protected:
    void SetUp() override {
        test::update::make_tree(installed.path(), "echo 0.1.46");
        test::update::make_tree(next.path(), "echo 0.2.0");
        auto const package = packages.path() / "morvane.tar.gz";
        auto const bytes = test::update::make_package(next.path(), package);
        auto const signature = key.signature(package);
        feed.respond("/morvane.tar.gz", [bytes](auto const&) { return test::RangeServer::Reply{.body = bytes}; });
        feed.respond("/latest.json", [this, signature](auto const&) {
            json const manifest{
                {"version", "0.2.0"},
                {"notes", "Faster exports.\nFixes."},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", feed.url("/morvane.tar.gz")}, {"signature", signature}}}}}};
            return test::RangeServer::Reply{.body = manifest.dump()};
        });
        open_window(commands::CommandSetup{
            .desktop = desktop,
            .tools = bundle.resolver(),
            .updater = {.endpoint = feed.url("/latest.json"),
                        .pubkey = key.pubkey(),
                        .current_version = "0.1.46",
                        .platform = "linux-x86_64",
                        .executable = installed.path() / "Morvane.app" / "Contents" / "MacOS" / "morvane",
                        .relaunch = [probe = relaunch](fs::path const& exe) { return probe->relaunch(exe); }},
            .update_timing = {},
            .update_log = [](std::string_view) {},
            .restart = [] { return shell::fail("not in tests"); },
            .web_engine_version = "test",
        });
    }

    test::TempDir installed;
    test::TempDir next;
    test::TempDir packages;
    test::TestBundle bundle;
    test::update::SigningKey key;
    test::RangeServer feed;
    std::shared_ptr<RelaunchProbe> relaunch = std::make_shared<RelaunchProbe>();
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
};

TEST_F(UpdateNotice, OffersTheUpdateFollowsItsProgressAndRestartsIntoTheNewVersion) {
    // The page checks once at start and shows the notice.
    auto const offered = js(R"(
        const deadline = Date.now() + 30000;
        let toast = null;
        while (!toast && Date.now() < deadline) {
            toast = document.querySelector('[data-testid="update-toast"]');
            if (!toast) await new Promise((r) => setTimeout(r, 100));
        }
        return toast ? toast.innerText : null;)");
    ASSERT_TRUE(offered.is_string()) << offered;
    auto const text = offered.get<std::string>();
    EXPECT_NE(text.find("Update available"), std::string::npos) << text;
    EXPECT_NE(text.find("Version 0.2.0 is ready to install."), std::string::npos) << text;
    EXPECT_NE(text.find("Faster exports.\nFixes."), std::string::npos) << text;

    // Every state the notice passes through while installing.
    auto const started = js(R"(
        window.__seen = [];
        const toast = document.querySelector('[data-testid="update-toast"]');
        const record = () => window.__seen.push(toast.querySelector('h3').innerText + '|' +
            (toast.querySelector('.update-percent')?.innerText ?? ''));
        new MutationObserver(record).observe(toast, { subtree: true, childList: true, characterData: true });
        const button = [...toast.querySelectorAll('button')].find((b) => b.innerText === 'Download & restart');
        button.click();
        return true;)");
    ASSERT_EQ(started, json(true));
    ASSERT_TRUE(test::iterate_until([&] { return relaunch->called.load(); }, 60s)) << "no restart";
    EXPECT_EQ(relaunch->program_text, "#!/bin/sh\necho 0.2.0\n");
    auto const seen = js("return window.__seen;");
    ASSERT_TRUE(seen.is_array()) << seen;
    bool downloading = false;
    bool installing = false;
    for (auto const& entry : seen) {
        auto const s = entry.get<std::string>();
        downloading = downloading || s.starts_with("Downloading update…|");
        installing = installing || s.starts_with("Installing update…|");
    }
    EXPECT_TRUE(downloading) << seen;
    EXPECT_TRUE(installing) << seen;
    EXPECT_EQ(relaunch->version_text, "echo 0.2.0");
}

class OfflineUpdateCheck : public test::ProgramWindow {
  protected:
    void SetUp() override {
        fs::create_directories(home.path() / "Library" / "Logs" / "Velomarin");
        // A feed whose server has gone: its port refuses connections.
        std::string endpoint;
        {
            test::RangeServer gone;
            endpoint = gone.url("/latest.json");
        }
        open_window(commands::CommandSetup{
            .desktop = std::make_shared<test::FakeDesktop>(),
            .tools = bundle.resolver(),
            .updater = {.endpoint = endpoint,
                        .pubkey = key.pubkey(),
                        .current_version = "0.1.46",
                        .platform = "linux-x86_64",
                        .executable = home.path() / "morvane"},
            .restart = [] { return shell::fail("not in tests"); },
            .web_engine_version = "test",
        });
    }

    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    test::TestBundle bundle;
    test::update::SigningKey key;
};

TEST_F(OfflineUpdateCheck, SaysWhyInTheSidebarAndTheLog) {
    // The page checks once at start; the sidebar's update area shows the reason.
    auto const shown = js(R"(
        const deadline = Date.now() + 30000;
        let alert = null;
        while (!alert && Date.now() < deadline) {
            document.querySelector('button[aria-label="Expand sidebar"]')?.click();
            alert = document.querySelector('.sidebar-update [role="alert"]');
            if (!alert) await new Promise((r) => setTimeout(r, 100));
        }
        return alert ? alert.innerText : null;)");
    ASSERT_TRUE(shown.is_string()) << shown;
    auto const text = shown.get<std::string>();
    EXPECT_EQ(text.rfind("Couldn't check for updates: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string{"Couldn't check for updates: "}.size() + 5) << text;
    auto const log = test::read_file(home.path() / "Library" / "Logs" / "Velomarin" / "velomarin.log");
    EXPECT_NE(log.find("[UPDATE] check failed: "), std::string::npos) << log;
}

} // namespace
