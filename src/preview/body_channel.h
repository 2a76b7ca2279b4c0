// A bounded channel of body frames between a blocking producer (an upstream fetch or cache read on the
// blocking pool) and the connection task that writes the answer. Capacity 8 frames: send waits for room;
// abort never waits, so a producer can always end the body with an error (the connection is then cut).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvane::http {

class BodyChannel {
  public:
    static constexpr std::size_t kCapacity = 8;

    explicit BodyChannel(boost::asio::any_io_executor executor, std::size_t capacity = kCapacity);
    BodyChannel(BodyChannel const&) = delete;
    BodyChannel& operator=(BodyChannel const&) = delete;

    // Producer (any thread but the channel's executor): waits for room. False once the receiver is gone or the
    // channel was aborted; the producer should then stop.
    [[nodiscard]] bool send(std::string frame);
    // Producer: the body is complete.
    void finish();
    // Producer: the body failed; the receiver sees an error and cuts the connection. Never waits.
    void abort();

    // Consumer (a coroutine on the channel's executor): the next frame; nullopt at the end of a complete body.
    // Throws boost::system::system_error when the producer aborted.
    boost::asio::awaitable<std::optional<std::string>> receive();
    // Consumer: stop receiving (client gone); a waiting producer wakes up and its send returns false.
    void close();

    [[nodiscard]] bool receiver_closed() const noexcept { return closed_.load(); }

    // Keeps a resource alive as long as the channel, that is until both its producer and its receiver are done.
    // Call before the receiver gets the channel.
    void hold(std::shared_ptr<void const> resource) noexcept { held_ = std::move(resource); }

  private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
    // Starts a send unless the channel is shut; an invalid future means it was.
    std::future<void> start_send(boost::system::error_code ec, std::string frame);
    void shut(std::atomic<bool>& flag);

    Channel channel_;
    // Held only while a send is started or the channel is shut, never while a producer waits.
    std::mutex send_mutex_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> aborted_{false};
    std::shared_ptr<void const> held_;
};

} // namespace morvane::http
