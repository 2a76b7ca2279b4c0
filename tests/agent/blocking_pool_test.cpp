/*
 * Tests the blocking pool's two entry points. run_blocking, awaited in an asio coroutine, runs a
 * callable on a pool thread and resumes the coroutine on its own thread, with the result or with
 * the exception the callable threw. spawn_detached runs fire-and-forget jobs, on the open lane by
 * default or on Lane::Guarded when asked. stats() reports thread and idle counts, which the tests
 * use to see the open lane grow to kMaxThreads and fill up.
 */
#include "agent/blocking_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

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
    // use_future turns the coroutine's int into a future, which is read only after io.run has
    // returned.
    auto done = net::co_spawn(
        io,
        [&]() -> net::awaitable<int> {
            io_thread = std::this_thread::get_id();
            // The job runs on a pool thread, yet the coroutine resumes on the one thread running
            // io.
            auto const job_thread = co_await run_blocking([] { return std::this_thread::get_id(); });
            EXPECT_NE(job_thread, io_thread);
            EXPECT_EQ(std::this_thread::get_id(), io_thread);
            co_await run_blocking([] {});
            try {
                // An exception thrown by the job is rethrown at the co_await, as the same type
                // with the same message.
                co_await run_blocking([]() -> int { throw std::runtime_error{"boom"}; });
                ADD_FAILURE() << "no exception";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "boom");
            }
            EXPECT_EQ(std::this_thread::get_id(), io_thread);
            std::filesystem::path const path{"/dev/null"};
            // A move-only result (unique_ptr) must come back through the pool.
            auto open_null = [path] { return std::make_unique<std::string>(path.string()); };
            auto moved = co_await run_blocking(std::move(open_null));
            EXPECT_TRUE(moved && *moved == "/dev/null");
            std::string text(1000, 'x');
            // The mutable callable moves its captured text into its result; the size check shows
            // all 1000 characters arrived.
            auto echo = [text = std::move(text)]() mutable { return std::move(text); };
            auto echoed = co_await run_blocking(std::move(echo));
            EXPECT_EQ(echoed.size(), 1000u);
            co_return co_await run_blocking([] { return 42; });
        },
        net::use_future);
    // Returns once the coroutine has finished, since nothing else is queued on io.
    io.run();
    EXPECT_EQ(done.get(), 42);
}

// Jobs that wait for one another only finish when each got a thread of its own.
TEST(BlockingPool, GrowsAThreadPerWaitingJob) {
    // Each job waits until all 64 have started. If the pool ran fewer at once, no job could pass
    // its wait, and the outer 30 s wait would fail.
    constexpr int kJobs = 64;
    // Shared with the jobs, which may outlive a failed test.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        int started = 0;
        int finished = 0;
    };
    auto state = std::make_shared<State>();
    for (int i = 0; i < kJobs; ++i) {
        spawn_detached([state] {
            std::unique_lock lock{state->mutex};
            ++state->started;
            state->cv.notify_all();
            state->cv.wait_for(lock, std::chrono::seconds{30}, [&] { return state->started == kJobs; });
            ++state->finished;
            state->cv.notify_all();
        });
    }
    std::unique_lock lock{state->mutex};
    EXPECT_TRUE(state->cv.wait_for(lock, std::chrono::seconds{30}, [&] { return state->finished == kJobs; }));
    // At least one thread per job, as every job had to hold its thread at the same time.
    EXPECT_GE(stats().threads, static_cast<std::size_t>(kJobs));
}

// Whatever fills the open lane, the guarded lane still runs its work at once.
TEST(BlockingPool, TheGuardedLaneRunsWhileTheOpenLaneIsFull) {
    // kMaxThreads jobs take every open-lane thread; the remaining 8 queue.
    constexpr std::size_t kJobs = kMaxThreads + 8; // the last ones queue behind the cap
    // Shared with the jobs, which may outlive a failed test.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool release = false;
        std::size_t waiting = 0;
        std::size_t finished = 0;
    };
    auto state = std::make_shared<State>();
    for (std::size_t i = 0; i < kJobs; ++i) {
        spawn_detached([state] {
            std::unique_lock lock{state->mutex};
            ++state->waiting;
            state->cv.notify_all();
            // Each job keeps its open-lane thread until release is set.
            state->cv.wait_for(lock, std::chrono::seconds{60}, [&] { return state->release; });
            ++state->finished;
            state->cv.notify_all();
        });
    }
    {
        std::unique_lock lock{state->mutex};
        // Once kMaxThreads jobs are waiting, the open lane is at its cap with no thread free.
        EXPECT_TRUE(state->cv.wait_for(lock, std::chrono::seconds{30}, [&] { return state->waiting >= kMaxThreads; }));
    }
    EXPECT_EQ(stats(Lane::Open).threads, kMaxThreads);
    EXPECT_EQ(stats(Lane::Open).idle, 0u);

    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    // Must run within 5 s although no open-lane thread is free.
    spawn_detached([ran] { ran->set_value(); }, Lane::Guarded);
    EXPECT_EQ(done.wait_for(std::chrono::seconds{5}), std::future_status::ready);

    std::unique_lock lock{state->mutex};
    // Release lets the blocked jobs and the 8 queued behind them all finish before the test ends.
    state->release = true;
    state->cv.notify_all();
    EXPECT_TRUE(state->cv.wait_for(lock, std::chrono::seconds{60}, [&] { return state->finished == kJobs; }));
}

// Jobs that throw a std exception or a plain int leave the pool working: a job spawned after them
// still runs within 30 s.
TEST(BlockingPool, DetachedJobsMaySafelyThrow) {
    auto after = std::make_shared<std::promise<void>>();
    auto ran = after->get_future();
    spawn_detached([] { throw std::logic_error{"ignored"}; });
    spawn_detached([] { throw 7; });
    spawn_detached([after] { after->set_value(); });
    EXPECT_EQ(ran.wait_for(std::chrono::seconds{30}), std::future_status::ready);
}

} // namespace
} // namespace morvane::blocking
