#include "agent/blocking_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace morvane::blocking {
namespace {

namespace net = boost::asio;

TEST(BlockingPool, ResultsAndErrorsReturnToTheCoroutinesThread) {
    net::io_context io;
    std::thread::id io_thread;
    auto done = net::co_spawn(
        io,
        [&]() -> net::awaitable<int> {
            io_thread = std::this_thread::get_id();
            auto const job_thread = co_await run_blocking([] { return std::this_thread::get_id(); });
            EXPECT_NE(job_thread, io_thread);
            EXPECT_EQ(std::this_thread::get_id(), io_thread);
            co_await run_blocking([] {});
            try {
                co_await run_blocking([]() -> int { throw std::runtime_error{"boom"}; });
                ADD_FAILURE() << "no exception";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "boom");
            }
            EXPECT_EQ(std::this_thread::get_id(), io_thread);
            std::filesystem::path const path{"/dev/null"};
            auto open_null = [path] { return std::make_unique<std::string>(path.string()); };
            auto moved = co_await run_blocking(std::move(open_null));
            EXPECT_TRUE(moved && *moved == "/dev/null");
            std::string text(1000, 'x');
            auto echo = [text = std::move(text)]() mutable { return std::move(text); };
            auto echoed = co_await run_blocking(std::move(echo));
            EXPECT_EQ(echoed.size(), 1000u);
            co_return co_await run_blocking([] { return 42; });
        },
        net::use_future);
    io.run();
    EXPECT_EQ(done.get(), 42);
}

// Jobs that wait for one another only finish when each got a thread of its own.
TEST(BlockingPool, GrowsAThreadPerWaitingJob) {
    constexpr int kJobs = 64;
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < kJobs; ++i) {
        spawn_detached([&] {
            std::unique_lock lock{mutex};
            ++started;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds{30}, [&] { return started == kJobs; });
            ++finished;
        });
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (finished.load() < kJobs && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    EXPECT_EQ(finished.load(), kJobs);
    EXPECT_GE(stats().threads, static_cast<std::size_t>(kJobs));
}

// Whatever fills the open lane, the guarded lane still runs its work at once.
TEST(BlockingPool, TheGuardedLaneRunsWhileTheOpenLaneIsFull) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<std::size_t> waiting{0};
    std::atomic<std::size_t> finished{0};
    constexpr std::size_t kJobs = kMaxThreads + 8; // the last ones queue behind the cap
    for (std::size_t i = 0; i < kJobs; ++i) {
        spawn_detached([&] {
            ++waiting;
            {
                std::unique_lock lock{mutex};
                cv.wait_for(lock, std::chrono::seconds{60}, [&] { return release; });
            }
            ++finished; // the last touch of this test's locals
        });
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (waiting.load() < kMaxThreads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    EXPECT_EQ(stats(Lane::Open).threads, kMaxThreads);
    EXPECT_EQ(stats(Lane::Open).idle, 0u);

    std::promise<void> ran;
    auto done = ran.get_future();
    spawn_detached([&ran] { ran.set_value(); }, Lane::Guarded);
    EXPECT_EQ(done.wait_for(std::chrono::seconds{5}), std::future_status::ready);

    {
        std::lock_guard lock{mutex};
        release = true;
    }
    cv.notify_all();
    while (finished.load() < kJobs) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
}

TEST(BlockingPool, DetachedJobsMaySafelyThrow) {
    std::atomic<bool> after{false};
    spawn_detached([] { throw std::logic_error{"ignored"}; });
    spawn_detached([] { throw 7; });
    spawn_detached([&] { after = true; });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (!after.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    EXPECT_TRUE(after.load());
}

} // namespace
} // namespace morvane::blocking
