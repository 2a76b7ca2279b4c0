// The real window and web view under Xvfb: the shell global, commands with reply, events from other threads and the
// navigation policy, driven through the page's own script context.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agent_token.h"
#include "agent/server.h"
#include "shell/app_origin.h"
#include "shell/command_dispatcher.h"
#include "shell/event_broadcast.h"
#include "shell/main_thread.h"
#include "shell/menu.h"
#include "shell/window.h"
#include "shell_gui/page_script.h"
#include "support/temp_dir.h"
#include "toolchain/fatal_error.h"

using namespace morvane;
using namespace morvane::shell;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh window on the page, with a dispatcher that has three commands: echo on
// the main thread, one on a worker that throws, and one on a worker that reports whether it ran
// off the main thread.
class WindowBridge : public ::testing::Test {
  protected:
    // The display check is made once for the suite. Without a display every test fails at this
    // point.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        broadcast = std::make_shared<EventBroadcast>(data.path());
        // post_to_main is handed to the dispatcher as its way of reaching the main thread.
        dispatcher = std::make_shared<CommandDispatcher>(broadcast, post_to_main);
        dispatcher->add("echo", CommandThread::main,
                        [](AppHandlePtr const&, CommandArgs const& args) { return CommandResult::value(args.json()); });
        dispatcher->add("missing_tool", CommandThread::worker,
                        [](AppHandlePtr const&, CommandArgs const&) -> CommandResult {
                            throw FatalError{"yt-dlp not found in the application bundle"};
                        });
        dispatcher->add("off_main", CommandThread::worker,
                        [main = std::this_thread::get_id()](AppHandlePtr const&, CommandArgs const& args) {
                            return CommandResult::value(nlohmann::json{{"off_main", std::this_thread::get_id() != main},
                                                                       {"path", args.text("path")}});
                        });
        // URIs are recorded in opened instead of being opened, so tests can check what the
        // navigation policy handed out.
        auto opener = std::make_shared<ExternalOpener>([this](std::string const& uri) { opened.push_back(uri); });
        window = open_main_window(WindowOptions{WindowConfig{}, data / "webview", dispatcher, opener});
        // The view is attached before loading is waited on, so events emitted once the page is up
        // can reach it.
        broadcast->attach_view(window.view);
        ASSERT_TRUE(test::iterate_until([&] { return !webkit_web_view_is_loading(window.view); }));
        // The bridge global must exist before any test runs. The string comes back quoted because
        // run_page_script stringifies the result.
        ASSERT_EQ(js("return typeof window.__MORVANE__.invoke + typeof window.__MORVANE__.listen;"),
                  "\"functionfunction\"");
    }

    void TearDown() override {
        // Only the window is destroyed here; dispatcher and broadcast go with the fixture's
        // members.
        if (window.window != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(window.window));
        }
    }

    // Runs an async function body in the page and returns JSON.stringify of its result.
    std::string js(std::string const& body) {
        auto const run = test::run_page_script(window.view, body);
        EXPECT_TRUE(run.done) << body;
        // Errors come back as text with a prefix, so comparisons against expected JSON fail
        // visibly instead of throwing.
        return run.error ? "script error: " + *run.error : run.text;
    }

    test::TempDir data;
    std::shared_ptr<EventBroadcast> broadcast;
    std::shared_ptr<CommandDispatcher> dispatcher;
    MainWindow window;
    std::vector<std::string> opened;
};

} // namespace

TEST_F(WindowBridge, InvokeResolvesWithTheResultAndRejectsWithThePlainErrorText) {
    EXPECT_EQ(nlohmann::json::parse(js("return await window.__MORVANE__.invoke('echo', {a: 1, s: 'caf\\u00e9'});")),
              (nlohmann::json{{"a", 1}, {"s", "caf\xC3\xA9"}}));
    EXPECT_EQ(js("return await window.__MORVANE__.invoke('echo');"), "{}");

    // The call is wrapped in try/catch returning [typeof e, e], so each check also proves the
    // rejection is a plain string and not an Error object.
    auto const rejected = [&](std::string const& call) {
        return nlohmann::json::parse(
            js("try { await " + call + "; return 'resolved'; } catch (e) { return [typeof e, e]; }"));
    };
    EXPECT_EQ(rejected("window.__MORVANE__.invoke('nope')"), (nlohmann::json{"string", "command nope not found"}));
    EXPECT_EQ(rejected("window.__MORVANE__.invoke('missing_tool')"),
              (nlohmann::json{"string", "yt-dlp not found in the application bundle"}));
    EXPECT_EQ(rejected("window.__MORVANE__.invoke('off_main', {})"),
              (nlohmann::json{"string", "invalid args `path` for command `off_main`: command off_main missing required "
                                        "key path"}));
    EXPECT_EQ(nlohmann::json::parse(js("return await window.__MORVANE__.invoke('off_main', {path: '/x'});")),
              (nlohmann::json{{"off_main", true}, {"path", "/x"}}));
}

TEST_F(WindowBridge, ManyInvocationsAtOnceEachGetTheirOwnAnswer) {
    // Even indices call off_main on a worker and odd ones call echo on the main thread. Both hand
    // path back, and Promise.all keeps call order, so answer i must carry "p" + i; with i = 3, for
    // example, echo returns {path: "p3", i: 3}.
    auto const answers = nlohmann::json::parse(js(R"(
        const calls = [];
        for (let i = 0; i < 50; i++) {
            calls.push(window.__MORVANE__.invoke(i % 2 ? 'echo' : 'off_main', {path: 'p' + i, i}));
        }
        return await Promise.all(calls);)"));
    ASSERT_EQ(answers.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(answers[i]["path"], "p" + std::to_string(i));
    }
}

TEST_F(WindowBridge, EventsFromOtherThreadsReachListenersInOrderUntilUnlistened) {
    js(R"(window.__got = []; window.__stop = window.__MORVANE__.listen('tick', p => window.__got.push(p));
          window.__MORVANE__.listen('other', p => window.__got.push('other')); return true;)");
    // 3 threads times 200 events gives 600 in total, which is the count awaited below.
    constexpr int per_thread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                broadcast->emit("tick", nlohmann::json{{"t", t}, {"i", i}}.dump());
            }
        });
    }
    // Every emit has been made before the page is polled, so 600 is the final count and not a
    // partial one.
    for (auto& thread : threads) {
        thread.join();
    }
    std::string got;
    ASSERT_TRUE(test::iterate_until([&] {
        got = js("return window.__got.length;");
        return got == std::to_string(3 * per_thread);
    })) << got;
    auto const events = nlohmann::json::parse(js("return window.__got;"));
    // next[t] is the index expected next from thread t. Threads may interleave freely, but within
    // one thread the i values must rise 0, 1, 2 and so on.
    std::vector<int> next(3, 0);
    for (auto const& e : events) {
        int const t = e["t"];
        EXPECT_EQ(e["i"], next[t]++); // each thread's events in emission order
    }

    // After unlistening, the late tick must not be counted but "other" must be: the total becomes
    // 601, and the last entry is "other".
    js("window.__stop(); return true;");
    broadcast->emit("tick", "{\"late\":true}");
    broadcast->emit("other", "1");
    ASSERT_TRUE(
        test::iterate_until([&] { return js("return window.__got.length;") == std::to_string(3 * per_thread + 1); }));
    EXPECT_EQ(js("return window.__got[window.__got.length - 1];"), "\"other\"");
}

TEST_F(WindowBridge, ExternalAddressesGoToTheOpenerAndThePageStays) {
    // A link with target _blank to a non-app scheme must be handed to the opener.
    js(R"(const a = document.createElement('a'); a.href = 'mailto:help@example.com'; a.target = '_blank';
          document.body.appendChild(a); a.click(); return true;)");
    ASSERT_TRUE(test::iterate_until([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.back(), "mailto:help@example.com");

    js("window.location.href = 'https://example.com/help'; return true;");
    ASSERT_TRUE(test::iterate_until([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened.back(), "https://example.com/help");

    js("window.location.href = 'file:///etc/hostname'; return true;");
    // A refused address never reaches the opener and the page stays on the app origin.
    EXPECT_EQ(opened.size(), 2u);
    // The result is quoted JSON, so the origin starts at index 1, right after the opening quote.
    EXPECT_EQ(js("return window.location.origin;").find("morvane://morvane.localhost"), 1u);
    EXPECT_EQ(std::string{webkit_web_view_get_uri(window.view)}.rfind(std::string{kAppStartUrl}, 0), 0u);
}

TEST_F(WindowBridge, TheAppOriginServesEveryEmbeddedFileAndFallsBackToTheStartPage) {
    // An unknown route gets the same body as index.html, which shows the start-page fallback.
    auto const answer = nlohmann::json::parse(js(R"(
        const a = await fetch('/index.html'); const b = await fetch('/no/such/route');
        return [a.status, a.headers.get('content-type'), (await a.text()) === (await b.text())];)"));
    EXPECT_EQ(answer[0], 200);
    EXPECT_EQ(answer[1], "text/html");
    EXPECT_EQ(answer[2], true);
}

TEST_F(WindowBridge, ThePageReachesTheAgentOnLoopbackWithItsOrigin) {
    // Port 0 lets the server pick a free port, which server.port() then reports.
    agent::Server server{broadcast, agent::ServerOptions{.port = 0}};
    auto const base = "http://localhost:" + std::to_string(server.port());
    auto const answer =
        nlohmann::json::parse(js("const r = await fetch('" + base + "/ping'); return [r.status, await r.text()];"));
    EXPECT_EQ(answer[0], 200);
    EXPECT_EQ(answer[1], R"({"status":"ok"})");

    // A guarded route with the token from the shell's own command: the Origin passes, the token is accepted (so the
    // answer is not 401 or 403).
    dispatcher->add("agent_token", CommandThread::main,
                    [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value(agent_token::token()); });
    auto const guarded = nlohmann::json::parse(js(R"(
        const token = await window.__MORVANE__.invoke('agent_token');
        const r = await fetch(')" + base + R"(/yt-preview-cache', {headers: {'X-Morvane-Token': token}});
        const bare = await fetch(')" + base + R"(/yt-preview-cache');
        return [r.status, token.length, bare.status];)"));
    EXPECT_NE(guarded[0], 401);
    EXPECT_NE(guarded[0], 403);
    EXPECT_EQ(guarded[1], 48);
    EXPECT_EQ(guarded[2], 401); // the same request without the token is refused
}

// The page's keydown handler prevents Ctrl+V but not Ctrl+M, so only the latter should fall
// through to the menu's accelerators.
TEST_F(WindowBridge, KeysReachThePageFirstAndUnhandledOnesTheMenu) {
    std::vector<std::string> activated;
    GtkWidget* bar = build_menu_bar(default_menu("Morvane"), window.window, window.view, {"Morvane", "0.1.46"},
                                    [&](std::string_view id) { activated.emplace_back(id); });
    gtk_box_pack_start(window.box, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
    js(R"(window.__keys = [];
          document.addEventListener('keydown', e => {
              window.__keys.push(e.key + (e.ctrlKey ? '+ctrl' : ''));
              if (e.key === 'v') { e.preventDefault(); }
          });
          return true;)");

    // The page takes Ctrl+V itself: the menu's Paste never runs.
    ASSERT_TRUE(gtk_test_widget_send_key(GTK_WIDGET(window.window), GDK_KEY_v, GDK_CONTROL_MASK));
    // The first key must be counted before the second is sent, so their order in __keys is fixed.
    ASSERT_TRUE(test::iterate_until([&] { return js("return window.__keys.length;") == "1"; }));
    // Ctrl+M is left alone by the page: it comes back to the window and runs the menu's Minimize.
    ASSERT_TRUE(gtk_test_widget_send_key(GTK_WIDGET(window.window), GDK_KEY_m, GDK_CONTROL_MASK));
    ASSERT_TRUE(test::iterate_until([&] { return !activated.empty(); }));
    EXPECT_EQ(activated, (std::vector<std::string>{"minimize"}));
    // The page sees both keys, including Ctrl+M, which then also ran the menu's action.
    EXPECT_EQ(nlohmann::json::parse(js("return window.__keys;")), (nlohmann::json{"v+ctrl", "m+ctrl"}));
}
