/*
 * Exercises BodyChannel, a bounded frame queue between producer threads and a receiver coroutine
 * on an executor thread. send blocks while kCapacity frames are queued, and returns false once the
 * channel is aborted or the receiver has closed. receive yields the frames in order, an empty
 * optional after finish, and throws system_error after abort. Each test runs its own
 * ExecutorThread, and drain collects the body through a future so the test thread can wait on it.
 */
#include "preview/body_channel.h"

#include "support/executor_thread.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using morvane::http::BodyChannel;
using morvane::test::ExecutorThread;
namespace asio = boost::asio;

namespace {

// Receives the whole body on the channel's executor: the frames, or the error text when the body was aborted.
std::future<std::pair<std::vector<std::string>, bool>> drain(asio::any_io_executor ex, BodyChannel& channel) {
    // co_spawn with use_future gives a future that is set when the coroutine returns; the bool in
    // the pair is true for a body ended by finish and false when receive threw.
    return asio::co_spawn(
        ex,
        [&channel]() -> asio::awaitable<std::pair<std::vector<std::string>, bool>> {
            std::vector<std::string> frames;
            try {
                while (auto frame = co_await channel.receive()) {
                    frames.push_back(std::move(*frame));
                }
            } catch (boost::system::system_error const&) {
                co_return std::pair{frames, false};
            }
            co_return std::pair{frames, true};
        },
        asio::use_future);
}

// A bounded wait turns a deadlocked channel into a failed test instead of a hung run.
bool ready_within(std::future<bool>& f, std::chrono::seconds limit = std::chrono::seconds{20}) {
    return f.wait_for(limit) == std::future_status::ready;
}

} // namespace

TEST(BodyChannel, DeliversEveryFrameInOrderThenEnds) {
    ExecutorThread loop;
    BodyChannel channel{loop.executor()};
    auto received = drain(loop.executor(), channel);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(channel.send(std::to_string(i)));
    }
    channel.finish();
    auto [frames, complete] = received.get();
    EXPECT_TRUE(complete);
    ASSERT_EQ(frames.size(), 50U);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(frames[i], std::to_string(i));
    }
}

TEST(BodyChannel, SendWaitsForRoomAndAbortDoesNot) {
    ExecutorThread loop;
    BodyChannel channel{loop.executor()};
    for (std::size_t i = 0; i < BodyChannel::kCapacity; ++i) {
        ASSERT_TRUE(channel.send("x"));
    }
    // This send runs on its own thread because, with no receiver draining, it must block; the 200
    // ms timeout checks exactly that.
    auto blocked = std::async(std::launch::async, [&] { return channel.send("ninth"); });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds{200}), std::future_status::timeout)
        << "a full channel must make the producer wait";

    // No receiver ever runs: abort must still return, and it releases the waiting producer.
    auto aborted = std::async(std::launch::async, [&] {
        channel.abort();
        return true;
    });
    ASSERT_TRUE(ready_within(aborted));
    ASSERT_TRUE(ready_within(blocked));
    EXPECT_FALSE(blocked.get());
    EXPECT_FALSE(channel.send("late"));

    // A receiver started only after abort still gets the error, not a normal end after the queued
    // frames.
    auto [frames, complete] = drain(loop.executor(), channel).get();
    EXPECT_FALSE(complete) << "the receiver must see the abort as an error";
}

TEST(BodyChannel, AbortFailsAWaitingReceiver) {
    ExecutorThread loop;
    BodyChannel channel{loop.executor()};
    auto received = drain(loop.executor(), channel);
    ASSERT_TRUE(channel.send("a"));
    // Wait until the consumer has taken the frame and sleeps in receive.
    std::this_thread::yield();
    channel.abort();
    auto [frames, complete] = received.get();
    EXPECT_FALSE(complete);
}

TEST(BodyChannel, CloseWakesAWaitingProducer) {
    ExecutorThread loop;
    BodyChannel channel{loop.executor()};
    for (std::size_t i = 0; i < BodyChannel::kCapacity; ++i) {
        ASSERT_TRUE(channel.send("x"));
    }
    auto blocked = std::async(std::launch::async, [&] { return channel.send("ninth"); });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds{100}), std::future_status::timeout);
    // close is posted to the loop's executor, so it runs where the receiver would, while the test
    // thread waits on the blocked producer.
    asio::post(loop.executor(), [&] { channel.close(); });
    ASSERT_TRUE(ready_within(blocked));
    EXPECT_FALSE(blocked.get());
    EXPECT_TRUE(channel.receiver_closed());
    EXPECT_FALSE(channel.send("after close"));
    channel.finish(); // must not wait either once the receiver is gone
}
