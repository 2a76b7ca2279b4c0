#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "shell/command_dispatcher.h"
#include "support/recording_app.h"
#include "toolchain/fatal_error.h"

using namespace morvane;
using namespace morvane::shell;

namespace {

// Stands in for the GTK main thread: posted tasks run when the test drains them.
class FakeMainThread {
  public:
    MainThreadPoster poster() {
        return [this](std::function<void()> task) {
            std::lock_guard lock{mutex_};
            tasks_.push_back(std::move(task));
            changed_.notify_all();
        };
    }
    // Runs posted tasks until `done` holds or the deadline passes.
    bool run_until(std::function<bool()> const& done, std::chrono::seconds limit = std::chrono::seconds{30}) {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock{mutex_};
                if (!changed_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
                    return false;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
};

struct DispatcherTest : ::testing::Test {
    std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
    FakeMainThread main_thread;
    CommandDispatcher dispatcher{app, main_thread.poster()};
};

} // namespace

TEST_F(DispatcherTest, UnknownNamesAndCaseDifferencesAreNotFound) {
    dispatcher.add("agent_token", CommandThread::main,
                   [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value("t"); });
    for (std::string name : {"nope", "Agent_Token", "agent_token ", ""}) {
        auto const result = dispatcher.run(name, nlohmann::json::object());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error_text(), "command " + name + " not found");
    }
    EXPECT_EQ(dispatcher.run("agent_token", {}).json(), "t");
}

TEST_F(DispatcherTest, EveryExceptionBecomesTheCommandsErrorText) {
    struct Case {
        std::string name;
        std::function<void()> raise;
        std::string text;
    };
    std::vector<Case> const cases{
        {"fatal", [] { throw FatalError{"yt-dlp not found in the application bundle"}; },
         "yt-dlp not found in the application bundle"},
        {"runtime", [] { throw std::runtime_error{"disk full"}; }, "disk full"},
        {"odd", [] { throw 42; }, "command odd failed"},
    };
    for (auto const& c : cases) {
        dispatcher.add(c.name, CommandThread::main, [raise = c.raise](AppHandlePtr const&, CommandArgs const&) {
            raise();
            return CommandResult::value();
        });
        auto const result = dispatcher.run(c.name, {});
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error_text(), c.text);
    }
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommand) {
    dispatcher.add("set_export_path", CommandThread::main, [](AppHandlePtr const&, CommandArgs const& args) {
        return CommandResult::value(args.text("path"));
    });
    dispatcher.add("open_support_email", CommandThread::main, [](AppHandlePtr const&, CommandArgs const& args) {
        auto const subject = args.optional_text("subject");
        return CommandResult::value(subject ? nlohmann::json(*subject) : nlohmann::json(nullptr));
    });
    EXPECT_EQ(dispatcher.run("set_export_path", {{"path", "/x"}}).json(), "/x");
    EXPECT_EQ(dispatcher.run("set_export_path", nlohmann::json::object()).error_text(),
              "invalid args `path` for command `set_export_path`: command set_export_path missing required key path");
    EXPECT_EQ(dispatcher.run("set_export_path", {{"path", 3}}).error_text(),
              "invalid args `path` for command `set_export_path`: invalid type: number, expected a string");
    EXPECT_TRUE(dispatcher.run("open_support_email", {{"subject", nullptr}}).json().is_null());
    EXPECT_TRUE(dispatcher.run("open_support_email", nlohmann::json::object()).json().is_null());
    EXPECT_EQ(dispatcher.run("open_support_email", {{"subject", "Hi"}}).json(), "Hi");
    EXPECT_FALSE(dispatcher.run("open_support_email", {{"subject", true}}).ok());
}

TEST_F(DispatcherTest, MainThreadBodiesAnswerInlineWorkerBodiesAnswerThroughTheMainThread) {
    auto const caller = std::this_thread::get_id();
    dispatcher.add("inline", CommandThread::main, [caller](AppHandlePtr const&, CommandArgs const&) {
        return CommandResult::value(std::this_thread::get_id() == caller);
    });
    dispatcher.add("slow", CommandThread::worker, [caller](AppHandlePtr const& app, CommandArgs const& args) {
        app->emit("ran", args.json().dump());
        return CommandResult::value(std::this_thread::get_id() != caller);
    });

    std::optional<CommandResult> inline_result;
    dispatcher.invoke("inline", {}, [&](CommandResult r) { inline_result = std::move(r); });
    ASSERT_TRUE(inline_result); // answered before invoke returned
    EXPECT_EQ(inline_result->json(), true);

    std::vector<std::pair<int, std::thread::id>> replies;
    for (int i = 0; i < 20; ++i) {
        dispatcher.invoke("slow", {{"i", i}}, [&, i](CommandResult r) {
            EXPECT_EQ(r.json(), true); // the body ran off the caller's thread
            replies.emplace_back(i, std::this_thread::get_id());
        });
    }
    ASSERT_TRUE(main_thread.run_until([&] { return replies.size() == 20; }));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(replies[i].first, i);       // in invocation order
        EXPECT_EQ(replies[i].second, caller); // replies arrive on the main thread
    }
    // One worker runs the bodies one at a time, in order.
    auto const ran = app->events_named("ran");
    ASSERT_EQ(ran.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ran[i].json()["i"], i);
    }
}

TEST_F(DispatcherTest, AFailingWorkerBodyStillRepliesAndTheWorkerGoesOn) {
    dispatcher.add("boom", CommandThread::worker, [](AppHandlePtr const&, CommandArgs const&) -> CommandResult {
        throw FatalError{"ffprobe not found in the application bundle"};
    });
    dispatcher.add("fine", CommandThread::worker,
                   [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value("ok"); });
    std::vector<CommandResult> replies;
    dispatcher.invoke("boom", {}, [&](CommandResult r) { replies.push_back(std::move(r)); });
    dispatcher.invoke("fine", {}, [&](CommandResult r) { replies.push_back(std::move(r)); });
    ASSERT_TRUE(main_thread.run_until([&] { return replies.size() == 2; }));
    EXPECT_EQ(replies[0].error_text(), "ffprobe not found in the application bundle");
    EXPECT_EQ(replies[1].json(), "ok");
}

TEST_F(DispatcherTest, OwnThreadBodiesDoNotHoldUpTheWorker) {
    std::mutex gate;
    std::unique_lock held{gate};
    dispatcher.add("long", CommandThread::own_thread, [&gate](AppHandlePtr const&, CommandArgs const&) {
        std::lock_guard wait_for_test{gate};
        return CommandResult::value("long done");
    });
    dispatcher.add("quick", CommandThread::worker,
                   [](AppHandlePtr const&, CommandArgs const&) { return CommandResult::value("quick done"); });
    std::vector<std::string> replies;
    dispatcher.invoke("long", {}, [&](CommandResult r) { replies.push_back(r.json()); });
    dispatcher.invoke("quick", {}, [&](CommandResult r) { replies.push_back(r.json()); });
    ASSERT_TRUE(main_thread.run_until([&] { return replies.size() == 1; }));
    EXPECT_EQ(replies[0], "quick done");
    held.unlock();
    ASSERT_TRUE(main_thread.run_until([&] { return replies.size() == 2; }));
    EXPECT_EQ(replies[1], "long done");
}
